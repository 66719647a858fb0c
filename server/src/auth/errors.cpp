/*
 * Builds the error values and JSON error bodies of the auth endpoints. Each function in err calls
 * make with a fixed HTTP status, machine code and message. Only the two rate-limit errors also set
 * retry_after, which callers pass on as a Retry-After header. body() writes the code and the
 * message twice each, under two key names.
 */
#include "auth/errors.hpp"

#include <boost/json.hpp>

namespace tarnel::auth {

// Only code and message go into the body; status and retry_after travel as the HTTP status and
// header of the reply.
std::string AuthError::body() const
{
    boost::json::object o;
    // "code" carries the same text as "error_code" so a client that reads either finds it.
    o["code"] = code;
    o["error_code"] = code;
    // "msg" and "message" likewise carry the same text.
    o["msg"] = message;
    o["message"] = message;
    return boost::json::serialize(o);
}

namespace err {

namespace {
// Shared constructor for every error here; retry_after stays empty unless the caller sets it
// afterwards.
AuthError make(int status, std::string code, std::string message)
{
    return AuthError{status, std::move(code), std::move(message), std::nullopt};
}
// Clamps the wait to at least 1 second, so a zero or negative wait from the limiter still reads
// "after 1 seconds".
std::string wait_text(int s)
{
    return "For security purposes, you can only request this after " + std::to_string(s < 1 ? 1 : s) + " seconds.";
}
} // namespace

AuthError invalid_credentials()
{
    return make(400, "invalid_credentials", "Invalid login credentials");
}
AuthError email_not_confirmed()
{
    return make(400, "email_not_confirmed", "Email not confirmed");
}
AuthError user_already_exists()
{
    return make(422, "user_already_exists", "User already registered");
}
// Uses the validation_failed code with a fixed message, so clients that match either the code or
// the message text recognise it.
AuthError invalid_email()
{
    return make(400, "validation_failed", "Unable to validate email address: invalid format");
}
AuthError validation_failed(std::string message)
{
    return make(400, "validation_failed", std::move(message));
}
AuthError weak_password()
{
    return make(422, "weak_password", "Password should be at least 10 characters.");
}
AuthError same_password()
{
    return make(422, "same_password", "New password should be different from the old password.");
}
AuthError mfa_verification_failed()
{
    return make(422, "mfa_verification_failed", "Invalid TOTP code entered");
}
AuthError mfa_factor_not_found()
{
    return make(404, "mfa_factor_not_found", "Factor not found");
}
AuthError mfa_challenge_expired()
{
    return make(422, "mfa_challenge_expired", "MFA challenge has expired, create a new challenge");
}
AuthError too_many_factors()
{
    return make(422, "too_many_enrolled_mfa_factors", "Too many enrolled MFA factors, unenroll one first");
}
AuthError otp_expired()
{
    return make(403, "otp_expired", "Token has expired or is invalid");
}
// One code for both cases; only the message tells enrolling and unenrolling apart.
AuthError insufficient_aal(bool unenroll)
{
    return make(403, "insufficient_aal",
                unenroll ? "AAL2 required to unenroll a verified factor" : "AAL2 required to enroll a new factor");
}
AuthError session_not_found()
{
    return make(403, "session_not_found", "Session not found");
}
AuthError no_authorization()
{
    return make(401, "no_authorization", "This endpoint requires a Bearer token");
}
AuthError bad_jwt()
{
    return make(401, "bad_jwt", "Invalid JWT");
}
AuthError refresh_token_not_found()
{
    return make(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
}
AuthError refresh_token_reused()
{
    return make(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
}
// The clamp matches wait_text, so header and message show the same number: s = 0 gives retry_after
// 1 and "after 1 seconds".
AuthError request_rate_limit(int s)
{
    auto e = make(429, "over_request_rate_limit", wait_text(s));
    e.retry_after = s < 1 ? 1 : s;
    return e;
}
AuthError email_rate_limit(int s)
{
    auto e = make(429, "over_email_send_rate_limit", wait_text(s));
    e.retry_after = s < 1 ? 1 : s;
    return e;
}
// Shares the code unexpected_failure with a general server fault, but with its own user-facing
// message.
AuthError email_send_failed()
{
    return make(500, "unexpected_failure",
                "Die E-Mail konnte nicht versendet werden. Bitte versuche es später noch einmal.");
}
AuthError not_found()
{
    return make(404, "not_found", "Unbekannte Adresse");
}
AuthError method_not_allowed()
{
    return make(405, "method_not_allowed", "Methode nicht erlaubt");
}
AuthError unexpected_failure()
{
    return make(500, "unexpected_failure", "Interner Fehler des Servers. Bitte versuche es später noch einmal.");
}
// Also uses code unexpected_failure, so clients tell an unreachable server from other faults only
// by status 503.
AuthError service_unavailable()
{
    return make(503, "unexpected_failure",
                "Der Server ist gerade nicht erreichbar. Bitte versuche es gleich noch einmal.");
}

} // namespace err
} // namespace tarnel::auth
