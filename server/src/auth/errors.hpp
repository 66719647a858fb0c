#pragma once
// Errors of /auth/v1: a stable code the app's translation matches, an English message that also
// matches its patterns, and the HTTP status.
#include <optional>
#include <string>

namespace tarnel::auth {

struct AuthError {
    int status = 400;
    std::string code;
    std::string message;
    std::optional<int> retry_after; // seconds, for 429

    // {"code": ..., "error_code": ..., "msg": ..., "message": ...}
    std::string body() const;
};

namespace err {
AuthError invalid_credentials();
AuthError email_not_confirmed();
AuthError user_already_exists();
AuthError invalid_email();
AuthError validation_failed(std::string message);
AuthError weak_password();
AuthError same_password();
AuthError mfa_verification_failed();
AuthError mfa_factor_not_found();
AuthError mfa_challenge_expired();
AuthError too_many_factors();
AuthError otp_expired();
AuthError insufficient_aal(bool unenroll);
AuthError session_not_found();
AuthError no_authorization();
AuthError bad_jwt();
AuthError refresh_token_not_found();
AuthError refresh_token_reused();
AuthError request_rate_limit(int retry_after_seconds);
AuthError email_rate_limit(int retry_after_seconds);
AuthError email_send_failed();
AuthError not_found();
AuthError method_not_allowed();
AuthError unexpected_failure();
AuthError service_unavailable();
} // namespace err

} // namespace tarnel::auth
