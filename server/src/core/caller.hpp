#pragma once
// Who is calling: resolved once per request from `apikey` and `Authorization`.
#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.hpp"
#include "core/config.hpp"

namespace tarnel {

struct Caller {
    std::string role = "anon";                      // anon | authenticated | service_role
    std::string claims_json = R"({"role":"anon"})"; // set as request.jwt.claims
    boost::json::object claims;                     // parsed claims
    std::optional<std::string> user_id;             // `sub` of a verified token
    bool has_token = false;                         // a user token (JWT) was presented
    std::int64_t expires_at = INT64_MAX;            // `exp` of a verified token; API-key roles do not expire
};

// Checks the API key (header or `apikey` query parameter) and the bearer token.
// Throws ApiError (401) for a missing/unknown API key, a forged or expired token or a role
// outside anon/authenticated/service_role.
Caller resolve_caller(const Config &cfg, std::optional<std::string_view> apikey,
                      std::optional<std::string_view> authorization);

// The same without the cache of verified callers (resolve_caller uses it on a miss).
Caller resolve_caller_uncached(const Config &cfg, std::optional<std::string_view> apikey,
                               std::optional<std::string_view> authorization);

// Set by the accounts part: returns true when the session a token names (claim
// `session_id`) has ended, so its tokens are refused before they expire.
void set_session_ended_check(std::function<bool(std::string_view session_id)> fn);

// Only the token (no API key check): for endpoints reached with a token alone.
Caller caller_from_bearer(const Config &cfg, std::optional<std::string_view> authorization);

} // namespace tarnel
