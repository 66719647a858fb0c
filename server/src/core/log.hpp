#pragma once
// One-line log records on stderr. Never pass tokens, keys or passwords here.
#include <string_view>

namespace tarnel::log {
void info(std::string_view msg);
void warn(std::string_view msg);
void error(std::string_view msg);
} // namespace tarnel::log
