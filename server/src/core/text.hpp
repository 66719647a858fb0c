#pragma once
// Small text helpers shared by every part of the server. Header-only: the query parser is also
// built on its own for fuzzing.
#include <cctype>
#include <string>
#include <string_view>

namespace tarnel::text {

// Every character std::isspace takes for white space in the C locale.
inline constexpr std::string_view kWhitespace = " \t\n\v\f\r";

// `s` without leading and trailing characters from `chars`. Callers whose input format allows
// only some of them (the query syntax: blanks only) name those.
inline std::string trim(std::string_view s, std::string_view chars = kWhitespace)
{
    const auto b = s.find_first_not_of(chars);
    if (b == std::string_view::npos)
        return {};
    return std::string(s.substr(b, s.find_last_not_of(chars) - b + 1));
}

// 8-4-4-4-12 hex digits, the text form PostgreSQL casts to uuid.
inline bool is_uuid(std::string_view s)
{
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

} // namespace tarnel::text
