#pragma once
// /auth/v1: sign-up, confirmation, sign-in, refresh, recovery, user, sign-out and the TOTP
// second factor. Transport-neutral: the HTTP layer hands in a Call and writes back the Reply.
#include "auth/mailer.hpp"
#include "auth/server_key.hpp"
#include "auth/session_guard.hpp"
#include "auth/settings.hpp"
#include "core/config.hpp"
#include "db/pg.hpp"

#include <boost/asio/thread_pool.hpp>
#include <boost/json/object.hpp>

#include <map>
#include <optional>
#include <string>

namespace tarnel::auth {

struct Call {
    std::string method;                       // "GET", "POST", ...
    std::string path;                         // below /auth/v1, e.g. "/token"
    std::map<std::string, std::string> query; // decoded query parameters
    std::optional<std::string> authorization; // the Authorization header
    std::string user_agent;
    std::string ip; // peer address
    std::string body;
};

struct Reply {
    int status = 200;
    std::string body;               // JSON (empty for 204 and redirects)
    std::string location;           // for redirects
    std::optional<int> retry_after; // for 429
};

class AuthService {
public:
    AuthService(db::Database &db, const Config &cfg, Settings settings, Mailer mailer, ServerKey key,
                SessionGuard &guard);
    ~AuthService();

    // Builds the service from the server configuration. Throws std::runtime_error with a German
    // message when no key can be derived (neither TARNEL_AUTH_KEY nor TARNEL_JWT_SECRET).
    static std::unique_ptr<AuthService> create(db::Database &db, const Config &cfg, SessionGuard &guard);

    db::Task<Reply> handle(Call call);

    const Settings &settings() const { return settings_; }

private:
    struct Session {
        std::string user_id;
        std::string session_id;
        std::string aal;
    };

    db::Task<Reply> signup(const Call &c);
    db::Task<Reply> resend(const Call &c);
    db::Task<Reply> verify_post(const Call &c);
    db::Task<Reply> verify_link(const Call &c);
    db::Task<Reply> token(const Call &c);
    db::Task<Reply> password_grant(const Call &c, const boost::json::object &body);
    db::Task<Reply> refresh_grant(const Call &c, const boost::json::object &body);
    db::Task<Reply> recover(const Call &c);
    db::Task<Reply> get_user(const Call &c);
    db::Task<Reply> put_user(const Call &c);
    db::Task<Reply> logout(const Call &c);
    db::Task<Reply> enroll(const Call &c);
    db::Task<Reply> challenge(const Call &c, const std::string &factor_id);
    db::Task<Reply> verify_factor(const Call &c, const std::string &factor_id);
    db::Task<Reply> unenroll(const Call &c, const std::string &factor_id);

    // The signed-in caller from the bearer token, checked against the live session.
    db::Task<Session> require_session(const Call &c);
    // Counts a request against the per-address and per-account limits; throws the 429 error.
    db::Task<void> limit(std::string_view kind, const std::string &ip, const std::string &account);
    db::Task<void> limit_mail(std::string_view kind, const std::string &email);
    // Opens a session and answers with its tokens.
    db::Task<Reply> open_session(const Call &c, const std::string &user_id, const std::string &method);
    // Access token and reply body for a session whose fresh refresh token is `refresh_token`.
    db::Task<Reply> session_reply(const std::string &user_id, const std::string &session_id,
                                  const std::string &refresh_token);
    db::Task<void> send_code_mail(const std::string &user_id, const std::string &email, const std::string &kind,
                                  const std::string &redirect_to);
    db::Task<void> report_password(const std::string &user_id, std::string_view password);
    db::Task<std::string> hash_password_async(std::string password);
    db::Task<bool> verify_password_async(std::string password, std::string stored);
    db::Task<void> send_mail_async(Mail mail);

    db::Database &db_;
    const Config &cfg_;
    Settings settings_;
    Mailer mailer_;
    ServerKey key_;
    SessionGuard &guard_;
    // Password hashing and mail delivery block; they run here, off the I/O threads.
    boost::asio::thread_pool workers_{2};
};

} // namespace tarnel::auth
