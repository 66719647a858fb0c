/*
 * Hashes and checks passwords in libsodium's argon2id string format, and measures passwords
 * against the product's policy. verify_password_dummy spends the cost of one real check against a
 * fixed hash, built once. utf8_length supplies the character count for both the policy check and
 * the service's length rules.
 */
#include "auth/password.hpp"

#include "auth/codec.hpp"

#include <sodium.h>

#include <stdexcept>

namespace tarnel::auth {

namespace {
// Interactive limits: about 64 MiB and a fraction of a second per sign-in.
constexpr unsigned long long kOps = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::size_t kMem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
} // namespace

std::string hash_password(std::string_view password)
{
    ensure_sodium();
    char out[crypto_pwhash_STRBYTES];
    // On success, out holds a NUL-terminated hash string, which the return copies into a
    // std::string.
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), kOps, kMem, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool verify_password(std::string_view password, std::string_view stored)
{
    ensure_sodium();
    // A value as long as the buffer or longer cannot come from hash_password. The copy into s
    // supplies the NUL terminator the C function needs.
    if (stored.empty() || stored.size() >= crypto_pwhash_STRBYTES)
        return false;
    std::string s(stored);
    return crypto_pwhash_str_verify(s.c_str(), password.data(), password.size()) == 0;
}

void verify_password_dummy(std::string_view password)
{
    // Built on first use; the service posts a warm-up call at start so no request pays for
    // building it.
    static const std::string dummy = hash_password("tarnel-dummy-password-for-timing");
    (void)verify_password(password, dummy);
}

std::size_t utf8_length(std::string_view s)
{
    std::size_t n = 0;
    // Counts each byte that is not a continuation byte (10xxxxxx): "ä" is two bytes but one
    // character, so "Passwörter" is 11 bytes and 10 characters.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

PasswordCheck check_password_policy(std::string_view pw)
{
    PasswordCheck r;
    // Length counts characters, so umlauts count once each toward the 10.
    r.length = utf8_length(pw) >= kMinPasswordLength;
    for (std::size_t i = 0; i < pw.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(pw[i]);
        // Each flag is set independently of the others; characters outside the listed letters and
        // digits count only toward length. "Abcdefghi1" meets all four rules.
        if (c >= 'a' && c <= 'z')
            r.lower = true;
        else if (c >= 'A' && c <= 'Z')
            r.upper = true;
        else if (c >= '0' && c <= '9')
            r.digit = true;
        else if (c == 0xC3 && i + 1 < pw.size()) {
            // ä ö ü ß and Ä Ö Ü in UTF-8 (U+00E4 U+00F6 U+00FC U+00DF / U+00C4 U+00D6 U+00DC)
            const unsigned char d = static_cast<unsigned char>(pw[i + 1]);
            if (d == 0xA4 || d == 0xB6 || d == 0xBC || d == 0x9F)
                r.lower = true;
            else if (d == 0x84 || d == 0x96 || d == 0x9C)
                r.upper = true;
        }
    }
    return r;
}

} // namespace tarnel::auth
