/*
 * Implements HOTP over an OpenSSL HMAC and builds TOTP on it by dividing unix time into
 * period-long steps. Verification tries each step in the skew window and refuses steps at or
 * before the last one used. totp_uri packs a secret into the otpauth link that authenticator apps
 * scan.
 */
#include "auth/totp.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace tarnel::auth {

std::string hotp(const Bytes &secret, std::uint64_t counter, int digits, TotpHash hash)
{
    unsigned char msg[8];
    // The counter goes in as 8 big-endian bytes, as HOTP requires.
    for (int i = 7; i >= 0; --i) {
        msg[i] = static_cast<unsigned char>(counter & 0xff);
        counter >>= 8;
    }
    const EVP_MD *md = hash == TotpHash::Sha1 ? EVP_sha1() : hash == TotpHash::Sha256 ? EVP_sha256() : EVP_sha512();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    if (!HMAC(md, secret.data(), static_cast<int>(secret.size()), msg, sizeof msg, mac, &mac_len))
        throw std::runtime_error("HMAC failed");
    // Dynamic truncation: the low nibble of the last MAC byte picks 4 bytes, and the top bit is
    // masked so the value fits in 31 bits.
    const int offset = mac[mac_len - 1] & 0x0f;
    const std::uint32_t bin =
        (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) | (static_cast<std::uint32_t>(mac[offset + 1]) << 16)
        | (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | static_cast<std::uint32_t>(mac[offset + 3]);
    std::uint32_t mod = 1;
    for (int i = 0; i < digits; ++i)
        mod *= 10;
    std::string code = std::to_string(bin % mod);
    // A remainder of 4821 with 6 digits is padded to "004821".
    if (static_cast<int>(code.size()) < digits)
        code.insert(0, static_cast<std::size_t>(digits) - code.size(), '0');
    return code;
}

std::string totp_at(const Bytes &secret, std::int64_t unix_seconds, const TotpParams &p)
{
    return hotp(secret, static_cast<std::uint64_t>(unix_seconds / p.period), p.digits, p.hash);
}

std::optional<std::int64_t> totp_verify(const Bytes &secret, std::string_view code, std::int64_t unix_seconds,
                                        std::optional<std::int64_t> last_used_step, const TotpParams &p)
{
    if (static_cast<int>(code.size()) != p.digits)
        return std::nullopt;
    for (char c : code)
        if (c < '0' || c > '9')
            return std::nullopt;
    // With period 30, unix time 1000 is step 33, so a skew of 1 checks steps 32 to 34.
    const std::int64_t now_step = unix_seconds / p.period;
    std::optional<std::int64_t> found;
    // Compare against every step in the window so the time taken does not depend on which matched.
    for (std::int64_t s = now_step - p.skew; s <= now_step + p.skew; ++s) {
        if (s < 0)
            continue;
        const auto expected = hotp(secret, static_cast<std::uint64_t>(s), p.digits, p.hash);
        // The earliest matching step is kept.
        if (equal_ct(expected, code) && !found)
            found = s;
    }
    // If steps up to 33 were used, a code matching step 33 is refused, but one for step 34 passes.
    if (found && last_used_step && *found <= *last_used_step)
        return std::nullopt;
    return found;
}

Bytes totp_new_secret()
{
    return random_bytes(20);
}

static std::string percent_encode(std::string_view s)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Unreserved characters and '@' pass through; every other byte becomes an uppercase %XX,
        // so a ':' in the issuer turns into %3A and cannot split the label.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~' || c == '@') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string totp_uri(std::string_view issuer, std::string_view account, const Bytes &secret)
{
    // The fixed SHA1, 6 digits and 30 seconds match the TotpParams defaults.
    return "otpauth://totp/" + percent_encode(issuer) + ":" + percent_encode(account) + "?secret="
           + base32_encode(secret) + "&issuer=" + percent_encode(issuer) + "&algorithm=SHA1&digits=6&period=30";
}

} // namespace tarnel::auth
