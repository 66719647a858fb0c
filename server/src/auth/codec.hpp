#pragma once
// Small encoding and hashing helpers shared by the auth pieces (libsodium/OpenSSL underneath).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jwt.hpp"

namespace tarnel::auth {

using Bytes = std::vector<std::uint8_t>;

// Initialises libsodium once; every helper below calls it. Throws if libsodium cannot start.
void ensure_sodium();

Bytes random_bytes(std::size_t n);
// Uniform random decimal code of `digits` digits (leading zeros kept).
std::string random_digits(int digits);
// URL-safe random token (base64url without padding) of `n` random bytes.
std::string random_token(std::size_t n = 32);

std::string base32_encode(const Bytes &data);              // RFC 4648, upper case, no padding
std::optional<Bytes> base32_decode(std::string_view text); // accepts lower case and padding
// base64url (no padding) is the one of core/jwt.hpp.
using jwt::base64url_decode;
using jwt::base64url_encode;
std::string base64_encode(std::string_view data); // standard alphabet, padded
std::string hex_encode(const Bytes &data);

Bytes sha256(std::string_view data);
Bytes hmac_sha256(std::string_view key, std::string_view data);
// Constant-time equality of two byte strings (different lengths compare unequal).
bool equal_ct(std::string_view a, std::string_view b);

inline std::string_view as_view(const Bytes &b)
{
    return {reinterpret_cast<const char *>(b.data()), b.size()};
}

} // namespace tarnel::auth
