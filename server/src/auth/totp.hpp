#pragma once
// Time-based one-time passwords (HOTP/TOTP as used by authenticator apps).
#include "auth/codec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::auth {

enum class TotpHash { Sha1, Sha256, Sha512 };

struct TotpParams {
    TotpHash hash = TotpHash::Sha1;
    int digits = 6;
    std::int64_t period = 30; // seconds
    int skew = 1;             // steps accepted either side of now
};

// The HOTP value for `counter`, zero-padded to `digits`.
std::string hotp(const Bytes &secret, std::uint64_t counter, int digits, TotpHash hash = TotpHash::Sha1);

// The TOTP code at unix time `unix_seconds`.
std::string totp_at(const Bytes &secret, std::int64_t unix_seconds, const TotpParams &p = {});

// Checks `code` at `unix_seconds` within the allowed skew and returns the matching time step.
// A step not greater than `last_used_step` is refused, so each code is accepted only once.
// The code must be exactly `digits` ASCII digits (no spaces).
std::optional<std::int64_t> totp_verify(const Bytes &secret, std::string_view code, std::int64_t unix_seconds,
                                        std::optional<std::int64_t> last_used_step, const TotpParams &p = {});

// A fresh random secret (20 bytes, the size of a SHA-1 block output).
Bytes totp_new_secret();

// otpauth://totp/<issuer>:<account>?secret=...&issuer=...  (labels percent-encoded)
std::string totp_uri(std::string_view issuer, std::string_view account, const Bytes &secret);

} // namespace tarnel::auth
