#pragma once
// Request limits counted in the database (auth.rate_limit_hit), shared by every part that
// answers callers who could otherwise try without end.
#include <string>

#include "db/pg.hpp"

namespace tarnel::db {

struct RateLimit {
    int count = 10;
    int window_seconds = 300;
};

// Reads a "count/seconds" setting; throws std::runtime_error naming `key` when malformed.
RateLimit parse_rate_limit(const std::string &key, const std::string &value);

// Counts one request against `key`; the result's single cell is 0 when allowed, else the
// seconds to wait.
Statement rate_limit_hit(const std::string &key, const RateLimit &limit);

} // namespace tarnel::db
