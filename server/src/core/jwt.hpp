#pragma once
// HS256 JSON Web Tokens and the primitives around them (base64url, HMAC-SHA256).
#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::jwt {

std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);
std::string hmac_sha256(std::string_view key, std::string_view data);
// Constant-time comparison of two secrets.
bool equal_secret(std::string_view a, std::string_view b);

std::string sign_hs256(const boost::json::object &claims, std::string_view secret);

enum class Failure { malformed, unsupported_alg, bad_signature, expired, not_yet_valid, wrong_audience, missing_exp };

struct Verified {
    boost::json::object claims;
    std::string payload_json; // the claims exactly as signed
    std::int64_t exp = 0;     // seconds since the epoch
};

struct Result {
    std::optional<Verified> ok;
    Failure failure = Failure::malformed;
};

// Checks structure, alg == HS256, signature, exp (required), nbf, and aud when `audience` is
// non-empty and the token carries one. `now` is seconds since the epoch.
Result verify_hs256(std::string_view token, std::string_view secret, std::string_view audience, std::int64_t now);

std::int64_t now_seconds();

} // namespace tarnel::jwt
