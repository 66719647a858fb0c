/*
 * Derives a 32-byte key from one of two secrets and uses it for two jobs: secretbox sealing of
 * stored factor secrets, and HMAC digests of one-time codes. seal writes nonce, MAC and ciphertext
 * in one buffer, and open expects exactly that layout.
 */
#include "auth/server_key.hpp"

#include <sodium.h>

#include <cstdlib>

namespace tarnel::auth {

std::optional<ServerKey> ServerKey::from_secrets(std::string_view auth_key, std::string_view jwt_secret)
{
    std::string_view source;
    std::string_view label;
    // The auth key takes precedence over the JWT secret. The two labels differ, so the two sources
    // give different keys even for equal secret text.
    if (!auth_key.empty()) {
        source = auth_key;
        label = "tarnel-auth/server-key/v1";
    } else if (!jwt_secret.empty()) {
        source = jwt_secret;
        label = "tarnel-auth/server-key-from-jwt-secret/v1";
    } else {
        return std::nullopt;
    }
    // HMAC-SHA256 gives 32 bytes, which matches the secretbox key length pinned by the
    // static_assert.
    auto key = hmac_sha256(source, label);
    static_assert(crypto_secretbox_KEYBYTES == 32);
    return ServerKey(std::move(key));
}

std::optional<ServerKey> ServerKey::from_env()
{
    const char *a = std::getenv("TARNEL_AUTH_KEY");
    const char *j = std::getenv("TARNEL_JWT_SECRET");
    return from_secrets(a ? a : "", j ? j : "");
}

Bytes ServerKey::seal(const Bytes &plain) const
{
    ensure_sodium();
    // Layout is nonce, then MAC plus ciphertext, written by crypto_secretbox_easy after the nonce;
    // a 20-byte secret seals to 24 + 16 + 20 = 60 bytes.
    Bytes out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    randombytes_buf(out.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out.data() + crypto_secretbox_NONCEBYTES, plain.data(), plain.size(), out.data(),
                          key_.data());
    return out;
}

std::optional<Bytes> ServerKey::open(const Bytes &sealed) const
{
    ensure_sodium();
    // Anything shorter than nonce plus MAC cannot be a sealed value. A failed MAC check, from a
    // wrong key or altered bytes, also returns nothing.
    if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    Bytes out(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES);
    if (crypto_secretbox_open_easy(out.data(), sealed.data() + crypto_secretbox_NONCEBYTES,
                                   sealed.size() - crypto_secretbox_NONCEBYTES, sealed.data(), key_.data())
        != 0)
        return std::nullopt;
    return out;
}

std::string ServerKey::code_digest(std::string_view purpose, std::string_view code) const
{
    // The NUL byte separates purpose from code, so ("ab", "c") and ("a", "bc") give different
    // digests.
    std::string msg(purpose);
    msg.push_back('\0');
    msg.append(code);
    return hex_encode(hmac_sha256(as_view(key_), msg));
}

} // namespace tarnel::auth
