/*
 * Parses "count/seconds" limit settings into a RateLimit and builds the parameterised statement
 * that counts one hit in the database. Parsing throws on malformed input.
 */
#include "db/rate_limit.hpp"

#include <charconv>
#include <stdexcept>

namespace tarnel::db {
namespace {
int positive(const std::string &key, std::string_view v)
{
    int out = 0;
    // from_chars must consume the whole piece and yield at least 1, so "", "5x", "0" and "-3" all
    // throw.
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || p != v.data() + v.size() || out < 1)
        throw std::runtime_error(key + ": ganze Zahl ab 1 erwartet");
    return out;
}
} // namespace

RateLimit parse_rate_limit(const std::string &key, const std::string &value)
{
    auto slash = value.find('/');
    if (slash == std::string::npos)
        throw std::runtime_error(key + ": \"Anzahl/Sekunden\" erwartet, z. B. 10/300");
    std::string_view v(value);
    // Splits at the first slash: "10/300" gives count 10 and window 300, while "10/3/0" throws
    // because "3/0" is not wholly numeric.
    return {positive(key, v.substr(0, slash)), positive(key, v.substr(slash + 1))};
}

Statement rate_limit_hit(const std::string &key, const RateLimit &limit)
{
    return {"select auth.rate_limit_hit($1, $2::int, $3::float8)",
            {key, std::to_string(limit.count), std::to_string(limit.window_seconds)}};
}

} // namespace tarnel::db
