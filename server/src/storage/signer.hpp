#pragma once
// Tokens of signed file addresses: base64url(JSON grant) "." base64url(HMAC-SHA256), bound to
// method, bucket, path and expiry (and, for uploads, the owner and a one-time nonce).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::storage {

struct Grant {
    std::string method; // "GET" or "PUT"
    std::string bucket;
    std::string path;
    std::int64_t expires = 0; // seconds since the epoch
    std::string owner;        // user id of the uploader ("" for none)
    std::string nonce;        // uploads: claimed once
};

enum class Check { ok, malformed, bad_signature, expired, wrong_target };

class Signer {
public:
    // `key`: at least 32 bytes.
    explicit Signer(std::string key);
    std::string sign(const Grant &g) const;
    // Verifies signature first (nothing of an unsigned token is trusted), then expiry, then
    // that the token was made for this method, bucket and path. Fills `out` on success.
    Check verify(std::string_view token, std::string_view method, std::string_view bucket, std::string_view path,
                 std::int64_t now, Grant *out = nullptr) const;

private:
    std::string key_;
};

// The signing key from the settings: TARNEL_STORAGE_SECRET when set (at least 32 characters),
// else derived from TARNEL_JWT_SECRET (never a built-in value). Throws std::runtime_error.
std::string signing_key(const std::optional<std::string> &storage_secret, const std::string &jwt_secret);

} // namespace tarnel::storage
