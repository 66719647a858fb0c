#pragma once
#include <QStringList>

namespace tarnel::host {

inline constexpr auto kIconFontFamily = "Material Design Icons";

// Registers the fonts packaged in the executable; returns the families that were added.
QStringList registerPackagedFonts();

} // namespace tarnel::host
