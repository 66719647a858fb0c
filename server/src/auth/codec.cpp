/*
 * Wraps libsodium for randomness, SHA-256, HMAC-SHA256, base64 and constant-time comparison; each
 * of these wrappers first calls ensure_sodium. Base32 and hex are coded by hand, with no libsodium
 * call.
 */
#include "auth/codec.hpp"

#include <sodium.h>

#include <mutex>
#include <stdexcept>

namespace tarnel::auth {

// call_once runs sodium_init a single time and caches the outcome; after a failed start, every
// later call throws again.
void ensure_sodium()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = sodium_init() >= 0; });
    if (!ok)
        throw std::runtime_error("libsodium could not be initialised");
}

Bytes random_bytes(std::size_t n)
{
    ensure_sodium();
    Bytes out(n);
    randombytes_buf(out.data(), n);
    return out;
}

// randombytes_uniform(10) gives each digit an equal chance. Zero digits give an empty string.
std::string random_digits(int digits)
{
    ensure_sodium();
    std::string out;
    out.reserve(static_cast<std::size_t>(digits));
    for (int i = 0; i < digits; ++i)
        out.push_back(static_cast<char>('0' + randombytes_uniform(10)));
    return out;
}

std::string random_token(std::size_t n)
{
    auto b = random_bytes(n);
    return base64url_encode(as_view(b));
}

static constexpr char kB32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Bits queue in buffer and each group of five becomes one character; stale high bits are masked
// off by & 31. Example: the single byte 0xFF gives one character from its top five bits, then the
// three leftover bits shifted left by two form a second character, so one byte yields two
// characters and no '='.
std::string base32_encode(const Bytes &data)
{
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (auto byte : data) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            out.push_back(kB32[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    if (bits > 0)
        out.push_back(kB32[(buffer << (5 - bits)) & 31]);
    return out;
}

// Decoding stops at the first '=' and ignores what follows. Any other character outside the
// alphabet gives nullopt. Leftover bits short of a byte are dropped, e.g. two characters (10 bits)
// give one byte.
std::optional<Bytes> base32_decode(std::string_view text)
{
    Bytes out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a';
        else if (c >= '2' && c <= '7')
            v = c - '2' + 26;
        else
            return std::nullopt;
        buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
        bits += 5;
        if (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>((buffer >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    return out;
}

static std::string b64(std::string_view data, int variant)
{
    ensure_sodium();
    // The encoded length from libsodium includes a terminating NUL; the resize below trims the
    // string to the text before it.
    std::string out(sodium_base64_encoded_len(data.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(data.data()), data.size(),
                      variant);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::string base64_encode(std::string_view data)
{
    return b64(data, sodium_base64_VARIANT_ORIGINAL);
}

std::string hex_encode(const Bytes &data)
{
    // Lower case, two characters per byte, high nibble first.
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

Bytes sha256(std::string_view data)
{
    ensure_sodium();
    Bytes out(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char *>(data.data()), data.size());
    return out;
}

Bytes hmac_sha256(std::string_view key, std::string_view data)
{
    ensure_sodium();
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char *>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    Bytes out(crypto_auth_hmacsha256_BYTES);
    crypto_auth_hmacsha256_final(&st, out.data());
    return out;
}

bool equal_ct(std::string_view a, std::string_view b)
{
    ensure_sodium();
    // Lengths are compared first. Two empty strings are equal without calling sodium_memcmp.
    if (a.size() != b.size())
        return false;
    if (a.empty())
        return true;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace tarnel::auth
