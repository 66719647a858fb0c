#pragma once
// The server's auth key: encrypts TOTP secrets at rest and keys the hashes of one-time codes.
#include "auth/codec.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tarnel::auth {

class ServerKey {
public:
    // Derives the key from TARNEL_AUTH_KEY when given, else from TARNEL_JWT_SECRET; both through a
    // keyed hash with a fixed purpose label, so the JWT secret itself is never used as the key.
    // Returns nothing when neither secret is set (there is no built-in key).
    static std::optional<ServerKey> from_secrets(std::string_view auth_key, std::string_view jwt_secret);
    static std::optional<ServerKey> from_env();

    // nonce || secretbox(plain); opens only with the same key.
    Bytes seal(const Bytes &plain) const;
    std::optional<Bytes> open(const Bytes &sealed) const;

    // Keyed digest for one-time codes, so a copy of the database alone does not reveal them.
    std::string code_digest(std::string_view purpose, std::string_view code) const;

private:
    explicit ServerKey(Bytes key) : key_(std::move(key)) { }
    Bytes key_;
};

} // namespace tarnel::auth
