#pragma once
#include <string>
#include <string_view>

namespace tarnel::auth {

// The QR code of `text` as an SVG document (black modules on white, 4-module quiet zone).
// Throws std::runtime_error if the text does not fit into a QR code.
std::string qr_svg(std::string_view text);
// The same as a data address "data:image/svg+xml;utf-8,<svg ...>". The SVG uses no '%', '#'
// or non-ASCII characters, so it reads the same whether or not the reader percent-decodes it.
std::string qr_svg_data_url(std::string_view text);

} // namespace tarnel::auth
