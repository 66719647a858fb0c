/*
 * Draws a QR code as an SVG: libqrencode builds the module grid, and each dark module becomes a
 * one-unit square in a single path drawn over a white background. The data-URL variant only
 * prefixes the SVG text.
 */
#include "auth/qr.hpp"

#include <qrencode.h>

#include <memory>
#include <stdexcept>

namespace tarnel::auth {

std::string qr_svg(std::string_view text)
{
    std::string input(text);
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code)
        throw std::runtime_error("QR encoding failed");
    const int w = code->width;
    const int quiet = 4;
    const int size = w + 2 * quiet;
    std::string path;
    for (int y = 0; y < w; ++y) {
        for (int x = 0; x < w; ++x) {
            // Bit 0 of each module byte marks a dark module. Each square is shifted by the quiet
            // zone, so a 21-module code sits in a 29-unit view box.
            if (code->data[y * w + x] & 1) {
                path += 'M' + std::to_string(x + quiet) + ' ' + std::to_string(y + quiet) + "h1v1h-1z";
            }
        }
    }
    const std::string s = std::to_string(size);
    return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " + s + ' ' + s + "' width='" + s + "' height='" + s
           + "' shape-rendering='crispEdges'><rect width='" + s + "' height='" + s
           + "' fill='white'/><path fill='black' d='" + path + "'/></svg>";
}

std::string qr_svg_data_url(std::string_view text)
{
    return "data:image/svg+xml;utf-8," + qr_svg(text);
}

} // namespace tarnel::auth
