#pragma once
// Password hashing (argon2id) and the product's password policy.
#include <string>
#include <string_view>

namespace tarnel::auth {

inline constexpr std::size_t kMinPasswordLength = 10;

// argon2id hash in the usual "$argon2id$v=19$m=...,t=...,p=..." form with a random salt.
std::string hash_password(std::string_view password);
// True when `password` matches `stored`. A malformed or empty `stored` never matches.
bool verify_password(std::string_view password, std::string_view stored);
// Spends the same time as a verify against a real hash; used for unknown accounts so the
// caller cannot tell them apart by timing.
void verify_password_dummy(std::string_view password);

// The policy every password is measured against at sign-in and change: at least 10 characters,
// a lower-case letter (a–z, ä, ö, ü, ß), an upper-case letter (A–Z, Ä, Ö, Ü) and a digit.
struct PasswordCheck {
    bool length = false;
    bool lower = false;
    bool upper = false;
    bool digit = false;
    bool ok() const { return length && lower && upper && digit; }
};
PasswordCheck check_password_policy(std::string_view password);

// Number of Unicode code points in a UTF-8 string (malformed bytes count one each).
std::size_t utf8_length(std::string_view s);

} // namespace tarnel::auth
