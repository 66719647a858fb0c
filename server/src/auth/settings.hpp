#pragma once
// Settings of /auth/v1, read from the server configuration (file or environment).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/rate_limit.hpp"

namespace tarnel::auth {

using RateLimit = db::RateLimit;

struct Settings {
    std::string jwt_secret;                // TARNEL_JWT_SECRET
    std::string jwt_aud = "authenticated"; // TARNEL_JWT_AUD
    std::string public_url;                // TARNEL_PUBLIC_URL (links in mails, token issuer)
    int access_ttl_seconds = 3600;         // TARNEL_JWT_EXPIRY
    int refresh_reuse_seconds = 10;        // TARNEL_AUTH_REFRESH_REUSE_SECONDS
    // Allowed targets of the mail links' redirect (exact, or as a prefix ending in '/').
    std::vector<std::string> redirect_urls{"tarnel://"}; // TARNEL_AUTH_REDIRECT_URLS (comma-separated)
    RateLimit per_account{10, 300};                      // TARNEL_AUTH_RATE_LIMIT_ACCOUNT "count/seconds"
    RateLimit per_address{30, 300};                      // TARNEL_AUTH_RATE_LIMIT_IP
    int email_interval_seconds = 60;                     // TARNEL_AUTH_EMAIL_INTERVAL: one mail per address and kind
    int signup_code_ttl_seconds = 86400;
    int recovery_code_ttl_seconds = 3600;
    int challenge_ttl_seconds = 300;
    int max_code_attempts = 5;
    int max_factors = 10;

    // `get` looks a key up in the configuration (file and environment). Throws
    // std::runtime_error with a German message on malformed values.
    static Settings load(const std::function<std::optional<std::string>(const std::string &)> &get);

    // True when `url` may be used as a redirect target.
    bool redirect_allowed(const std::string &url) const;
};

} // namespace tarnel::auth
