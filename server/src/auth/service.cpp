/*
 * Implements the /auth/v1 endpoints. handle() dispatches on path and method to one coroutine per
 * endpoint, and converts a thrown Refusal or a database error into an error reply. Endpoints read
 * JSON through parse_body and str_field, throttle through limit and limit_mail, and do all
 * database work through run_privileged. Password hashing, verification and mail delivery run on
 * the workers_ pool via http::offload. A successful sign-in ends in open_session, which stores a
 * refresh-token hash and builds the token reply in session_reply; sessions that end are reported
 * to the shared SessionGuard.
 */
#include "auth/service.hpp"
#include "core/text.hpp"

#include "auth/codec.hpp"
#include "auth/errors.hpp"
#include "auth/password.hpp"
#include "auth/qr.hpp"
#include "auth/totp.hpp"
#include "core/caller.hpp"
#include "core/jwt.hpp"
#include "core/log.hpp"
#include "http/offload.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <cctype>
#include <cstdlib>

namespace tarnel::auth {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// Thrown inside handlers; handle() turns it into the reply.
struct Refusal {
    // The error reply to send.
    AuthError error;
};

[[noreturn]] void refuse(AuthError e)
{
    // Throws rather than returns, so a helper at any depth can stop the request; handle() catches
    // it and builds the reply.
    throw Refusal{std::move(e)};
}

json::object parse_body(const std::string &body)
{
    // An empty body reads as an empty object, so a missing body shows up as missing fields rather
    // than a JSON error.
    if (body.empty())
        return {};
    boost::system::error_code ec;
    auto v = json::parse(body, ec);
    if (ec || !v.is_object())
        refuse(AuthError{400, "bad_json", "Die Anfrage enthält kein gültiges JSON-Objekt.", std::nullopt});
    return std::move(v.as_object());
}

std::optional<std::string> str_field(const json::object &o, std::string_view key)
{
    // Missing and null both mean absent; any other non-string value is refused with
    // validation_failed.
    auto *v = o.if_contains(key);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_string())
        refuse(err::validation_failed("Das Feld \"" + std::string(key) + "\" muss ein Text sein."));
    return std::string(v->as_string());
}

std::string lower_ascii(std::string s)
{
    // Lower-cases byte by byte. It builds rate-limit keys and the address comparison in put_user,
    // where letter case must not matter.
    for (auto &ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

using text::trim;

// Address as typed for display and mails, checked; lookup is case-insensitive in SQL.
std::string require_email(const json::object &body)
{
    // A missing, null or blank address gets the same code and message as a malformed one.
    auto e = str_field(body, "email");
    if (!e || trim(*e).empty())
        refuse(AuthError{400, "validation_failed", "Unable to validate email address: invalid format", std::nullopt});
    // The trimmed address, with its case as typed, is what gets stored and mailed.
    auto email = trim(*e);
    if (!plausible_email(email))
        refuse(err::invalid_email());
    return email;
}

void check_new_password(const std::string &pw)
{
    // The lower bound counts characters and the upper bound counts bytes: 1024 bytes of "ä" are
    // only 512 characters. Only length is enforced here; the full policy result is recorded later
    // by report_password.
    if (utf8_length(pw) < kMinPasswordLength)
        refuse(err::weak_password());
    if (pw.size() > 1024)
        refuse(err::validation_failed("Das Passwort ist zu lang (höchstens 1024 Zeichen)."));
}

using text::is_uuid;

std::string refresh_hash(std::string_view token)
{
    // Refresh and link tokens are stored only as SHA-256 hex, and lookups use the digest of the
    // token presented.
    return hex_encode(sha256(token));
}

int rows(const db::Result &r)
{
    // Row count of a libpq result.
    return PQntuples(r.get());
}

std::string text(const db::Result &r, int row, int col)
{
    return std::string(db::cell(r, row, col));
}

json::value parse_json_cell(const db::Result &r, int row, int col)
{
    // SQL NULL becomes JSON null. Other cells must hold valid JSON, or json::parse throws and
    // handle() answers unexpected_failure.
    if (db::is_null(r, row, col))
        return nullptr;
    return json::parse(db::cell(r, row, col));
}

std::string url_encode(std::string_view s)
{
    // Percent-encodes every byte outside the unreserved set in upper-case hex: "a b/ä" gives
    // "a%20b%2F%C3%A4".
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

Reply json_reply(int status, const json::value &v)
{
    Reply r;
    r.status = status;
    r.body = json::serialize(v);
    return r;
}

Reply error_reply(const AuthError &e)
{
    Reply r;
    r.status = e.status;
    r.body = e.body();
    r.retry_after = e.retry_after;
    return r;
}

// Any kind other than "recovery" is logged as "signup".
const char *kind_label(const std::string &kind)
{
    return kind == "recovery" ? "recovery" : "signup";
}

} // namespace

AuthService::AuthService(db::Database &db, const Config &cfg, Settings settings, Mailer mailer, ServerKey key,
                         SessionGuard &guard)
    : db_(db), cfg_(cfg), settings_(std::move(settings)), mailer_(std::move(mailer)), key_(std::move(key)),
      guard_(guard)
{
    // The first dummy verification builds its hash; do that now, not in someone's sign-in.
    asio::post(workers_, [] { verify_password_dummy("warm-up"); });
}

AuthService::~AuthService()
{
    // Waits for work already queued on the pool, including the warm-up, before the members it uses
    // are destroyed.
    workers_.join();
}

std::unique_ptr<AuthService> AuthService::create(db::Database &db, const Config &cfg, SessionGuard &guard)
{
    auto get = [&cfg](const std::string &k) { return cfg.get(k); };
    auto settings = Settings::load(get);
    if (settings.jwt_secret.empty())
        settings.jwt_secret = cfg.jwt_secret;
    if (settings.public_url.empty())
        settings.public_url = cfg.public_url;
    if (settings.public_url.empty()) // links in mails need an absolute address
        settings.public_url = "http://" + cfg.listen_host + ":" + std::to_string(cfg.listen_port);
    // Without either secret, creation throws, so the service does not start without a key for
    // factor secrets and code digests.
    auto key = ServerKey::from_secrets(cfg.get("TARNEL_AUTH_KEY").value_or(""), settings.jwt_secret);
    if (!key)
        throw std::runtime_error("Kein Schlüssel für die Anmeldung: TARNEL_AUTH_KEY oder TARNEL_JWT_SECRET setzen");
    std::string data_dir = cfg.data_dir.empty() ? "data" : cfg.data_dir;
    // The config field takes precedence; the TARNEL_SMTP_URL key is only the fallback.
    std::string smtp = cfg.smtp_url.empty() ? cfg.get("TARNEL_SMTP_URL").value_or("") : cfg.smtp_url;
    std::string from = cfg.get("TARNEL_MAIL_FROM").value_or("");
    Mailer mailer(data_dir, smtp, from.empty() ? "Tarnel <no-reply@tarnel.invalid>" : from);
    if (!mailer.uses_smtp())
        log::info("[Auth] Keine TARNEL_SMTP_URL: E-Mails werden abgelegt in " + mailer.outbox().string());
    return std::make_unique<AuthService>(db, cfg, std::move(settings), std::move(mailer), std::move(*key), guard);
}

// ------------------------------------------------------------------ dispatch

db::Task<Reply> AuthService::handle(Call c)
{
    try {
        const auto &p = c.path;
        const bool get = c.method == "GET", post = c.method == "POST";
        if (p == "/signup" && post)
            co_return co_await signup(c);
        if (p == "/resend" && post)
            co_return co_await resend(c);
        if (p == "/verify" && post)
            co_return co_await verify_post(c);
        if (p == "/verify" && get)
            co_return co_await verify_link(c);
        if (p == "/token" && post)
            co_return co_await token(c);
        if (p == "/recover" && post)
            co_return co_await recover(c);
        if (p == "/user" && get)
            co_return co_await get_user(c);
        if (p == "/user" && c.method == "PUT")
            co_return co_await put_user(c);
        if (p == "/logout" && post)
            co_return co_await logout(c);
        if (p == "/factors" && post)
            co_return co_await enroll(c);
        // Splits "/factors/<id>[/tail]": "/factors/<uuid>/verify" gives tail "/verify", and
        // "/factors/<uuid>" gives an empty tail. A non-UUID id is refused as factor-not-found
        // before the method is examined.
        if (p.rfind("/factors/", 0) == 0) {
            std::string rest = p.substr(9);
            std::string id = rest.substr(0, rest.find('/'));
            std::string tail = rest.size() > id.size() ? rest.substr(id.size()) : "";
            if (!is_uuid(id))
                refuse(err::mfa_factor_not_found());
            if (tail == "/challenge" && post)
                co_return co_await challenge(c, id);
            if (tail == "/verify" && post)
                co_return co_await verify_factor(c, id);
            if (tail.empty() && c.method == "DELETE")
                co_return co_await unenroll(c, id);
        }
        if (p == "/settings" && get)
            co_return json_reply(200, json::object{{"external", json::object{{"email", true}}},
                                                   {"disable_signup", false},
                                                   {"mailer_autoconfirm", false}});
        // A known path with an unmatched method gives 405, anything else 404. "/settings" is not
        // in this list, so a POST to it gets 404.
        const bool known = p == "/signup" || p == "/resend" || p == "/verify" || p == "/token" || p == "/recover"
                           || p == "/user" || p == "/logout" || p == "/factors" || p.rfind("/factors/", 0) == 0;
        co_return error_reply(known ? err::method_not_allowed() : err::not_found());
    } catch (const Refusal &r) {
        co_return error_reply(r.error);
    } catch (const db::DbUnavailable &) {
        // An unreachable database gives 503; other database errors log only the SQLSTATE and give
        // 500.
        co_return error_reply(err::service_unavailable());
    } catch (const db::DbError &e) {
        log::error(std::string("[Auth] Datenbankfehler: ") + e.sqlstate);
        co_return error_reply(err::unexpected_failure());
    } catch (const std::exception &e) {
        log::error("[Auth] Anfrage fehlgeschlagen: " + std::string(e.what()));
        co_return error_reply(err::unexpected_failure());
    }
}

// ------------------------------------------------------------------ helpers

// The work is a named local: GCC 12 mishandles lambda temporaries inside co_await expressions.
db::Task<std::string> AuthService::hash_password_async(std::string password)
{
    // The password moves into the worker closure; the hash comes back to this coroutine once the
    // worker finishes.
    auto work = [pw = std::move(password)] { return hash_password(pw); };
    std::string out = co_await http::offload(std::move(work), &workers_);
    co_return out;
}

db::Task<bool> AuthService::verify_password_async(std::string password, std::string stored)
{
    auto work = [pw = std::move(password), h = std::move(stored)] {
        // An empty stored hash, for an unknown account or one without a password, still costs a
        // dummy verification and then fails.
        if (h.empty()) {
            verify_password_dummy(pw);
            return false;
        }
        return verify_password(pw, h);
    };
    const bool ok = co_await http::offload(std::move(work), &workers_);
    co_return ok;
}

db::Task<void> AuthService::send_mail_async(Mail mail)
{
    const Mailer *mailer = &mailer_;
    // The closure holds a pointer to mailer_ and its own copy of the mail; send throws on failure.
    auto work = [mailer, m = std::move(mail)] {
        mailer->send(m);
        return true;
    };
    co_await http::offload(std::move(work), &workers_);
}

// Up to two counters per kind: "<kind>:ip:<address>" and "<kind>:account:<lower-cased account>".
// An empty ip or account skips its counter. Each hit returns a wait in seconds; the larger wait
// decides, and any wait above zero refuses with 429 and that wait.
db::Task<void> AuthService::limit(std::string_view kind, const std::string &ip, const std::string &account)
{
    std::vector<db::Statement> st;
    const std::string k(kind);
    if (!ip.empty())
        st.push_back(db::rate_limit_hit(k + ":ip:" + ip, settings_.per_address));
    if (!account.empty())
        st.push_back(db::rate_limit_hit(k + ":account:" + lower_ascii(account), settings_.per_account));
    if (st.empty())
        co_return;
    auto res = co_await db_.run_privileged(st);
    int wait = 0;
    for (const auto &r : res)
        wait = std::max(wait, std::atoi(text(r, 0, 0).c_str()));
    if (wait > 0)
        refuse(err::request_rate_limit(wait));
}

db::Task<void> AuthService::limit_mail(std::string_view kind, const std::string &email)
{
    // A zero or negative interval switches the mail limit off.
    if (settings_.email_interval_seconds <= 0)
        co_return;
    // One mail per interval for each key "mail:<kind>:<address>". signup and resend both use kind
    // "signup", so a resend right after sign-up waits out the interval.
    std::vector<db::Statement> q1{
        {"select auth.rate_limit_hit($1, 1, $2::float8)",
         {"mail:" + std::string(kind) + ":" + lower_ascii(email), std::to_string(settings_.email_interval_seconds)}}};
    auto res = co_await db_.run_privileged(q1);
    const int wait = std::atoi(text(res.at(0), 0, 0).c_str());
    if (wait > 0)
        refuse(err::email_rate_limit(wait));
}

db::Task<AuthService::Session> AuthService::require_session(const Call &c)
{
    if (!c.authorization || c.authorization->empty())
        refuse(err::no_authorization());
    // Verified here rather than through the shared caller check, so that a token of an ended
    // session gets "session_not_found" from the session lookup below.
    std::string_view header = *c.authorization;
    // Only the exact prefixes "Bearer " and "bearer " are accepted; extra spaces after the prefix
    // are skipped.
    if (header.size() < 7 || (header.substr(0, 7) != "Bearer " && header.substr(0, 7) != "bearer "))
        refuse(err::bad_jwt());
    std::string_view token = header.substr(7);
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    // Checked against the configured secret and audience at the current time.
    auto verified = jwt::verify_hs256(token, settings_.jwt_secret, settings_.jwt_aud, jwt::now_seconds());
    if (!verified.ok)
        refuse(err::bad_jwt());
    const auto &claims = verified.ok->claims;
    const auto *sid = claims.if_contains("session_id");
    const auto *sub = claims.if_contains("sub");
    const auto *role = claims.if_contains("role");
    // Accepts only role "authenticated" with UUID sub and session_id; anything else counts as a
    // bad token.
    if (!role || !role->is_string() || role->as_string() != "authenticated" || !sub || !sub->is_string()
        || !is_uuid(sub->as_string()) || !sid || !sid->is_string() || !is_uuid(sid->as_string()))
        refuse(err::bad_jwt());
    Session s{std::string(sub->as_string()), std::string(sid->as_string()), ""};
    std::vector<db::Statement> q2{
        {"select aal from auth.sessions where id = $1::uuid and user_id = $2::uuid", {s.session_id, s.user_id}}};
    auto res = co_await db_.run_privileged(q2, {.read_only = true});
    // The session must still exist and belong to the token's user. The aal stored with the
    // session, not the one in the token, is what later checks use.
    if (rows(res.at(0)) != 1)
        refuse(err::session_not_found());
    s.aal = text(res.at(0), 0, 0);
    co_return s;
}

db::Task<Reply> AuthService::session_reply(const std::string &user_id, const std::string &session_id,
                                           const std::string &refresh_token)
{
    std::vector<db::Statement> q3{
        {"select auth.user_json(s.user_id), s.aal, s.amr from auth.sessions s where s.id = $1::uuid and s.user_id = "
         "$2::uuid",
         {session_id, user_id}}};
    auto res = co_await db_.run_privileged(q3, {.read_only = true});
    if (rows(res.at(0)) != 1)
        refuse(err::session_not_found());
    json::value user = parse_json_cell(res[0], 0, 0);
    const std::string aal = text(res[0], 0, 1);
    json::value amr = parse_json_cell(res[0], 0, 2);
    const std::int64_t now = jwt::now_seconds();
    // expires_in and expires_at in the reply carry the same numbers: a TTL of 3600 at now = 1000
    // gives exp 4600.
    const std::int64_t exp = now + settings_.access_ttl_seconds;
    // user_json must return an object with email, app_metadata and user_metadata, or at() throws.
    const auto &u = user.as_object();
    // aal and amr come from the session row, so a token built after a factor check carries the
    // raised level.
    json::object claims{
        {"iss", settings_.public_url + "/auth/v1"},
        {"sub", user_id},
        {"aud", settings_.jwt_aud},
        {"exp", exp},
        {"iat", now},
        {"email", u.at("email")},
        {"phone", ""},
        {"app_metadata", u.at("app_metadata")},
        {"user_metadata", u.at("user_metadata")},
        {"role", "authenticated"},
        {"aal", aal},
        {"amr", amr},
        {"session_id", session_id},
        {"is_anonymous", false},
    };
    json::object out{
        {"access_token", jwt::sign_hs256(claims, settings_.jwt_secret)},
        {"token_type", "bearer"},
        {"expires_in", settings_.access_ttl_seconds},
        {"expires_at", exp},
        {"refresh_token", refresh_token},
        {"user", user},
    };
    co_return json_reply(200, out);
}

db::Task<Reply> AuthService::open_session(const Call &c, const std::string &user_id, const std::string &method)
{
    // The raw refresh token goes only to the client and the database keeps its hash; every new
    // session starts at aal1.
    const std::string refresh = random_token(32);
    std::vector<db::Statement> q4{{"select auth.open_session($1::uuid, 'aal1', null, $2, $3, $4, $5)",
                                   {user_id, method, refresh_hash(refresh), c.user_agent, c.ip}}};
    auto res = co_await db_.run_privileged(q4);
    co_return co_await session_reply(user_id, text(res.at(0), 0, 0), refresh);
}

db::Task<void> AuthService::send_code_mail(const std::string &user_id, const std::string &email,
                                           const std::string &kind, const std::string &redirect_to)
{
    // Issues a six-digit code for typing and a random token for the link. The code digest is keyed
    // with kind and user id, so the same digits give a different digest for each user and purpose.
    const std::string code = random_digits(6);
    const std::string link_token = random_token(32);
    const int ttl = kind == "recovery" ? settings_.recovery_code_ttl_seconds : settings_.signup_code_ttl_seconds;
    std::vector<db::Statement> q5{
        {"select auth.issue_one_time_token($1::uuid, $2, $3, $4, $5::int)",
         {user_id, kind, key_.code_digest(kind + ":" + user_id, code), refresh_hash(link_token), std::to_string(ttl)}}};
    co_await db_.run_privileged(q5);
    // The link carries the raw token and the kind; redirect_to is percent-encoded and added only
    // when given.
    std::string link = settings_.public_url + "/auth/v1/verify?token=" + link_token + "&type=" + kind;
    if (!redirect_to.empty())
        link += "&redirect_to=" + url_encode(redirect_to);
    Mail m;
    m.to = email;
    if (kind == "recovery") {
        m.subject = "Dein Code zum Zurücksetzen des Passworts";
        m.body = "Hallo,\n\n"
                 "du möchtest dein Passwort für Tarnel zurücksetzen. Dein Bestätigungscode lautet:\n\n"
                 "    "
                 + code
                 + "\n\n"
                   "Gib ihn in der App ein oder öffne diesen Link:\n"
                 + link
                 + "\n\n"
                   "Der Code ist eine Stunde lang gültig. Wenn du das nicht angefordert hast, kannst du diese "
                   "E-Mail ignorieren – dein Passwort bleibt unverändert.\n\n"
                   "Dein Tarnel-Team\n";
    } else {
        m.subject = "Bestätige deine E-Mail-Adresse für Tarnel";
        m.body = "Hallo,\n\n"
                 "willkommen bei Tarnel! Dein Bestätigungscode lautet:\n\n"
                 "    "
                 + code
                 + "\n\n"
                   "Oder bestätige deine Adresse über diesen Link:\n"
                 + link
                 + "\n\n"
                   "Der Code ist 24 Stunden lang gültig. Wenn du dich nicht bei Tarnel registriert hast, kannst du "
                   "diese E-Mail ignorieren.\n\n"
                   "Dein Tarnel-Team\n";
    }
    // A failed send is logged and refused with email_send_failed; the token issued above stays in
    // the database.
    try {
        co_await send_mail_async(std::move(m));
    } catch (const std::exception &) {
        log::error(std::string("[Auth] E-Mail (") + kind_label(kind) + ") nicht versendet:");
        refuse(err::email_send_failed());
    }
}

db::Task<void> AuthService::report_password(const std::string &user_id, std::string_view password)
{
    // Only the outcome, weak or not, reaches the database; the plain password does not.
    const bool weak = !check_password_policy(password).ok();
    try {
        std::vector<db::Statement> q6{
            {"select auth.on_password_checked($1::uuid, $2::boolean)", {user_id, weak ? "true" : "false"}}};
        // A database error here is logged and swallowed, so the sign-in or password change still
        // succeeds.
        co_await db_.run_privileged(q6);
    } catch (const db::DbError &e) {
        // The sign-in stands; the weak-password mark is the accounts part's business.
        log::warn("[Auth] auth.on_password_checked fehlgeschlagen: " + e.sqlstate);
    }
}

// ------------------------------------------------------------------ sign-up and codes

db::Task<Reply> AuthService::signup(const Call &c)
{
    auto body = parse_body(c.body);
    const std::string email = require_email(body);
    // A missing password becomes "" and is then refused as weak.
    const auto password = str_field(body, "password").value_or("");
    check_new_password(password);
    json::object data;
    if (auto *d = body.if_contains("data"); d && !d->is_null()) {
        if (!d->is_object())
            refuse(err::validation_failed("Das Feld \"data\" muss ein Objekt sein."));
        data = d->as_object();
    }
    // options.data, when it is an object, replaces a top-level data entirely.
    if (auto *o = body.if_contains("options"); o && o->is_object()) {
        if (auto *d = o->as_object().if_contains("data"); d && d->is_object())
            data = d->as_object();
    }
    // Throttled before any lookup, so probing addresses counts against the limit too.
    co_await limit("signup", c.ip, email);
    std::string redirect;
    // redirect_to is taken only from the query and only when allowed; otherwise the mail link has
    // none.
    if (auto it = c.query.find("redirect_to"); it != c.query.end() && settings_.redirect_allowed(it->second))
        redirect = it->second;

    std::vector<db::Statement> q7{
        {"select id, email_confirmed_at is not null from auth.users where lower(email) = lower($1)", {email}}};
    auto found = co_await db_.run_privileged(q7, {.read_only = true});
    // Only a confirmed account blocks sign-up; "t" is PostgreSQL's text form of true. An
    // unconfirmed account is overwritten below with the new password and data.
    if (rows(found[0]) == 1 && text(found[0], 0, 1) == "t")
        refuse(err::user_already_exists());
    co_await limit_mail("signup", email);
    const std::string hash = co_await hash_password_async(password);
    std::string user_id;
    try {
        // The upsert's where clause leaves a confirmed row untouched, which then returns no row;
        // an unconfirmed row with the same address is replaced.
        std::vector<db::Statement> q8{
            {"insert into auth.users (email, encrypted_password, raw_user_meta_data) values ($1, $2, $3::jsonb) "
             "on conflict (lower(email)) do update set encrypted_password = excluded.encrypted_password, "
             "raw_user_meta_data = excluded.raw_user_meta_data, email = excluded.email "
             "where auth.users.email_confirmed_at is null returning id",
             {email, hash, json::serialize(data)}}};
        auto res = co_await db_.run_privileged(q8);
        if (rows(res[0]) != 1)
            refuse(err::user_already_exists()); // confirmed meanwhile
        user_id = text(res[0], 0, 0);
    } catch (const db::DbError &e) {
        // 23505 is PostgreSQL's unique_violation, reported here as an already registered user.
        if (e.sqlstate == "23505")
            refuse(err::user_already_exists());
        throw;
    }
    // The mail is sent after the row is written, so a mail failure refuses the request even though
    // the account row exists.
    co_await send_code_mail(user_id, email, "signup", redirect);
    std::vector<db::Statement> q9{{"select auth.user_json($1::uuid)", {user_id}}};
    auto user = co_await db_.run_privileged(q9, {.read_only = true});
    log::info("[Auth] Registrierung: Nutzer " + user_id);
    // Replies with the user object and no session; a session first needs the confirmed address.
    co_return json_reply(200, parse_json_cell(user[0], 0, 0));
}

db::Task<Reply> AuthService::resend(const Call &c)
{
    auto body = parse_body(c.body);
    const auto type = str_field(body, "type").value_or("");
    if (type != "signup")
        refuse(err::validation_failed("Nur \"signup\" kann erneut gesendet werden."));
    const std::string email = require_email(body);
    co_await limit("resend", c.ip, email);
    co_await limit_mail("signup", email);
    std::vector<db::Statement> q10{
        {"select id from auth.users where lower(email) = lower($1) and email_confirmed_at is null", {email}}};
    auto found = co_await db_.run_privileged(q10, {.read_only = true});
    // Unknown and already confirmed addresses get the same reply, without a mail.
    if (rows(found[0]) == 1) {
        std::string redirect;
        if (auto it = c.query.find("redirect_to"); it != c.query.end() && settings_.redirect_allowed(it->second))
            redirect = it->second;
        co_await send_code_mail(text(found[0], 0, 0), email, "signup", redirect);
    }
    co_return json_reply(200, json::object{{"message_id", nullptr}});
}

db::Task<Reply> AuthService::verify_post(const Call &c)
{
    auto body = parse_body(c.body);
    const auto type = str_field(body, "type").value_or("");
    std::string kind;
    // "email" is accepted as another name for "signup".
    if (type == "signup" || type == "email")
        kind = "signup";
    else if (type == "recovery")
        kind = "recovery";
    else
        refuse(err::validation_failed("Unbekannter Typ für die Bestätigung."));
    const std::string email = require_email(body);
    const std::string code = str_field(body, "token").value_or("");
    co_await limit("verify", c.ip, email);
    std::vector<db::Statement> q11{{"select id from auth.users where lower(email) = lower($1)", {email}}};
    auto found = co_await db_.run_privileged(q11, {.read_only = true});
    // An unknown address gets the same otp_expired as a wrong code.
    if (rows(found[0]) != 1)
        refuse(err::otp_expired());
    const std::string user_id = text(found[0], 0, 0);
    // Codes are compared as sent: the app removes blanks, the server does not guess.
    std::vector<db::Statement> q12{
        {"select result from auth.consume_code($1::uuid, array[$2], $3, $4::int)",
         {user_id, kind, key_.code_digest(kind + ":" + user_id, code), std::to_string(settings_.max_code_attempts)}}};
    // consume_code receives the attempt limit; any result other than "ok" is answered as expired
    // or invalid.
    auto res = co_await db_.run_privileged(q12);
    if (text(res[0], 0, 0) != "ok")
        refuse(err::otp_expired());
    // A mailed code proves the mailbox, so it confirms the address as well.
    std::vector<db::Statement> q13{{"update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()) "
                                    "where id = $1::uuid",
                                    {user_id}}};
    co_await db_.run_privileged(q13);
    log::info("[Auth] Code (" + std::string(kind_label(kind)) + ") angenommen: Nutzer " + user_id);
    // The session method is "recovery" for a recovery code and "otp" for a sign-up code.
    co_return co_await open_session(c, user_id, kind == "recovery" ? "recovery" : "otp");
}

db::Task<Reply> AuthService::verify_link(const Call &c)
{
    // Missing query keys read as empty strings.
    auto param = [&](const char *k) {
        auto it = c.query.find(k);
        return it == c.query.end() ? std::string() : it->second;
    };
    const std::string type = param("type");
    std::string redirect = param("redirect_to");
    // A missing or disallowed redirect_to falls back to the first allowed address, or to the
    // public URL when none is configured.
    if (redirect.empty() || !settings_.redirect_allowed(redirect))
        redirect = settings_.redirect_urls.empty() ? settings_.public_url : settings_.redirect_urls.front();
    // Errors also go back to the redirect target, as a 303 with the code and the percent-encoded
    // message in the fragment.
    auto fail = [&](const AuthError &e) {
        Reply r;
        r.status = 303;
        r.location =
            redirect + "#error=access_denied&error_code=" + e.code + "&error_description=" + url_encode(e.message);
        return r;
    };
    std::string kind = type == "recovery" ? "recovery" : (type == "signup" || type == "email") ? "signup" : "";
    const std::string token = param("token");
    if (kind.empty() || token.empty())
        co_return fail(err::otp_expired());
    // Throttled per client address only, since the link carries no address.
    co_await limit("verify", c.ip, "");
    std::vector<db::Statement> q14{
        {"select result, user_id from auth.consume_link($1, array[$2])", {refresh_hash(token), kind}}};
    auto res = co_await db_.run_privileged(q14);
    if (text(res[0], 0, 0) != "ok")
        co_return fail(err::otp_expired());
    const std::string user_id = text(res[0], 0, 1);
    std::vector<db::Statement> q15{{"update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()) "
                                    "where id = $1::uuid",
                                    {user_id}}};
    co_await db_.run_privileged(q15);
    Reply session = co_await open_session(c, user_id, kind == "recovery" ? "recovery" : "otp");
    // Parses the JSON that session_reply built, to move the tokens into the redirect fragment.
    auto s = json::parse(session.body).as_object();
    Reply r;
    r.status = 303;
    r.location = redirect + "#access_token=" + std::string(s["access_token"].as_string())
                 + "&expires_at=" + std::to_string(s["expires_at"].as_int64())
                 + "&expires_in=" + std::to_string(s["expires_in"].as_int64())
                 + "&refresh_token=" + std::string(s["refresh_token"].as_string()) + "&token_type=bearer&type=" + kind;
    co_return r;
}

db::Task<Reply> AuthService::recover(const Call &c)
{
    auto body = parse_body(c.body);
    const std::string email = require_email(body);
    co_await limit("recover", c.ip, email);
    co_await limit_mail("recovery", email);
    std::vector<db::Statement> q16{{"select id, email from auth.users where lower(email) = lower($1)", {email}}};
    auto found = co_await db_.run_privileged(q16, {.read_only = true});
    // Unknown addresses get the same empty reply, without a mail.
    if (rows(found[0]) == 1) {
        std::string redirect;
        // The query's redirect_to takes precedence and the body field is the fallback; each must
        // be allowed.
        if (auto it = c.query.find("redirect_to"); it != c.query.end() && settings_.redirect_allowed(it->second))
            redirect = it->second;
        else if (auto r = body.if_contains("redirect_to");
                 r && r->is_string() && settings_.redirect_allowed(std::string(r->as_string())))
            redirect = std::string(r->as_string());
        // Sent in the background: the answer must not take longer for a known address.
        auto ex = co_await asio::this_coro::executor;
        // The detached coroutine captures this and copies of the id, address and redirect; the
        // reply does not wait for it, so failures are only logged.
        asio::co_spawn(
            ex,
            [this, user_id = text(found[0], 0, 0), addr = text(found[0], 0, 1), redirect]() -> db::Task<void> {
                try {
                    co_await send_code_mail(user_id, addr, "recovery", redirect);
                } catch (...) {
                    log::error("[Auth] E-Mail (recovery) nicht versendet:");
                }
            },
            asio::detached);
    }
    co_return json_reply(200, json::object{});
}

// ------------------------------------------------------------------ tokens

db::Task<Reply> AuthService::token(const Call &c)
{
    auto body = parse_body(c.body);
    auto it = c.query.find("grant_type");
    // grant_type is read from the query, not the body.
    const std::string grant = it == c.query.end() ? "" : it->second;
    if (grant == "password")
        co_return co_await password_grant(c, body);
    if (grant == "refresh_token")
        co_return co_await refresh_grant(c, body);
    // refuse throws, so control does not reach the end of the coroutine.
    refuse(AuthError{400, "unsupported_grant_type", "Unbekannter grant_type.", std::nullopt});
}

db::Task<Reply> AuthService::password_grant(const Call &c, const json::object &body)
{
    const auto email_raw = str_field(body, "email").value_or("");
    const auto password = str_field(body, "password").value_or("");
    // Only the address is trimmed, never the password.
    const std::string email = trim(email_raw);
    if (email.empty() || password.empty())
        refuse(err::invalid_credentials());
    co_await limit("signin", c.ip, email);
    std::vector<db::Statement> q17{
        {"select id, coalesce(encrypted_password, ''), email_confirmed_at is not null from auth.users "
         "where lower(email) = lower($1)",
         {email}}};
    auto found = co_await db_.run_privileged(q17, {.read_only = true});
    const bool exists = rows(found[0]) == 1;
    // An empty stored value, for an unknown or passwordless account, selects the dummy
    // verification in verify_password_async.
    const std::string stored = exists ? text(found[0], 0, 1) : "";
    // Unknown addresses cost one dummy verification, so both cases take the same time.
    const bool ok = co_await verify_password_async(password, stored);
    if (!exists || !ok)
        refuse(err::invalid_credentials());
    // Confirmation is checked only after a correct password, so without the password an
    // unconfirmed address looks like a wrong one.
    if (text(found[0], 0, 2) != "t")
        refuse(err::email_not_confirmed());
    const std::string user_id = text(found[0], 0, 0);
    // The policy result is recorded on each successful password sign-in.
    co_await report_password(user_id, password);
    log::info("[Auth] Anmeldung mit Passwort: Nutzer " + user_id);
    co_return co_await open_session(c, user_id, "password");
}

db::Task<Reply> AuthService::refresh_grant(const Call &c, const json::object &body)
{
    const auto token = str_field(body, "refresh_token").value_or("");
    if (token.empty())
        refuse(err::refresh_token_not_found());
    // The new token is made first; rotation receives both hashes and the reuse window in seconds.
    const std::string fresh = random_token(32);
    std::vector<db::Statement> q18{
        {"select result, session_id, user_id from auth.rotate_refresh_token($1, $2, $3::int)",
         {refresh_hash(token), refresh_hash(fresh), std::to_string(settings_.refresh_reuse_seconds)}}};
    auto res = co_await db_.run_privileged(q18);
    const std::string result = text(res[0], 0, 0);
    // A spent token presented again ends its session in the guard at once, so that session's
    // access tokens are refused before they expire.
    if (result == "reused") {
        guard_.mark_ended(text(res[0], 0, 1));
        log::warn("[Auth] Verbrauchtes Refresh-Token erneut vorgelegt, Sitzung beendet: " + text(res[0], 0, 1));
        refuse(err::refresh_token_reused());
    }
    if (result != "ok")
        refuse(err::refresh_token_not_found());
    // Result columns are result, session_id, user_id, while session_reply takes the user id first.
    co_return co_await session_reply(text(res[0], 0, 2), text(res[0], 0, 1), fresh);
}

// ------------------------------------------------------------------ user and sign-out

db::Task<Reply> AuthService::get_user(const Call &c)
{
    auto s = co_await require_session(c);
    std::vector<db::Statement> q19{{"select auth.user_json($1::uuid)", {s.user_id}}};
    auto res = co_await db_.run_privileged(q19, {.read_only = true});
    // A NULL from user_json counts as a missing user too.
    if (rows(res[0]) != 1 || db::is_null(res[0], 0, 0))
        refuse(AuthError{404, "user_not_found", "User not found", std::nullopt});
    co_return json_reply(200, parse_json_cell(res[0], 0, 0));
}

db::Task<Reply> AuthService::put_user(const Call &c)
{
    auto s = co_await require_session(c);
    auto body = parse_body(c.body);
    std::vector<db::Statement> q20{
        {"select email, coalesce(encrypted_password, '') from auth.users where id = $1::uuid", {s.user_id}}};
    auto cur = co_await db_.run_privileged(q20, {.read_only = true});
    if (rows(cur[0]) != 1)
        refuse(err::session_not_found());
    // email may be sent only if it equals the current address, compared case-insensitively after
    // trimming.
    if (auto email = str_field(body, "email"); email && lower_ascii(trim(*email)) != lower_ascii(text(cur[0], 0, 0)))
        refuse(err::validation_failed("Die E-Mail-Adresse kann hier nicht geändert werden."));
    std::vector<db::Statement> st;
    std::optional<std::string> new_password = str_field(body, "password");
    if (new_password) {
        check_new_password(*new_password);
        // Reusing the current password is refused. For an account without a password, the empty
        // stored value makes the check fail, so any new password is accepted.
        if (co_await verify_password_async(*new_password, text(cur[0], 0, 1)))
            refuse(err::same_password());
        const std::string hash = co_await hash_password_async(*new_password);
        // The password and data updates are collected and handed to run_privileged in one call.
        st.push_back({"update auth.users set encrypted_password = $2 where id = $1::uuid", {s.user_id, hash}});
    }
    // Example: stored {"a":1,"b":2} with data {"b":null,"c":3} gives {"a":1,"c":3}; removing every
    // key leaves {}.
    if (auto *d = body.if_contains("data"); d && !d->is_null()) {
        if (!d->is_object())
            refuse(err::validation_failed("Das Feld \"data\" muss ein Objekt sein."));
        // Keys given are set, keys given as null are removed, others stay.
        st.push_back({"update auth.users set raw_user_meta_data = coalesce((select jsonb_object_agg(key, value) "
                      "from jsonb_each(raw_user_meta_data || $2::jsonb) where value <> 'null'::jsonb), '{}'::jsonb) "
                      "where id = $1::uuid",
                      {s.user_id, json::serialize(d->as_object())}});
    }
    if (!st.empty())
        co_await db_.run_privileged(st);
    if (new_password) {
        co_await report_password(s.user_id, *new_password);
        log::info("[Auth] Passwort geändert: Nutzer " + s.user_id);
    }
    std::vector<db::Statement> q21{{"select auth.user_json($1::uuid)", {s.user_id}}};
    auto res = co_await db_.run_privileged(q21, {.read_only = true});
    co_return json_reply(200, parse_json_cell(res[0], 0, 0));
}

db::Task<Reply> AuthService::logout(const Call &c)
{
    auto it = c.query.find("scope");
    // A missing or empty scope means global.
    const std::string scope = it == c.query.end() || it->second.empty() ? "global" : it->second;
    if (scope != "global" && scope != "local" && scope != "others")
        refuse(err::validation_failed("scope muss global, local oder others sein."));
    Session s;
    try {
        s = co_await require_session(c);
    } catch (const Refusal &r) {
        // Signing out of a session that has already ended is done.
        if (r.error.code == "session_not_found")
            co_return Reply{204, "", "", std::nullopt};
        throw;
    }
    // local deletes the current session, others every other session of the user, and global all of
    // them. The "$2 is not null" term makes the global statement reference both parameters it is
    // given.
    std::string sql = scope == "local" ? "delete from auth.sessions where id = $2::uuid and user_id = $1::uuid "
                                         "returning id::text"
                      : scope == "others"
                          ? "delete from auth.sessions where user_id = $1::uuid and id <> $2::uuid "
                            "returning id::text"
                          : "delete from auth.sessions where user_id = $1::uuid and $2::uuid is not null "
                            "returning id::text";
    std::vector<db::Statement> q22{{sql, {s.user_id, s.session_id}}};
    auto res = co_await db_.run_privileged(q22);
    // Each deleted session id goes to the guard, so its access tokens stop working now rather than
    // at expiry.
    for (int i = 0; i < rows(res[0]); ++i)
        guard_.mark_ended(text(res[0], i, 0));
    co_return Reply{204, "", "", std::nullopt};
}

// ------------------------------------------------------------------ second factor

db::Task<Reply> AuthService::enroll(const Call &c)
{
    auto s = co_await require_session(c);
    auto body = parse_body(c.body);
    if (str_field(body, "factor_type").value_or("") != "totp")
        refuse(err::validation_failed("Nur der Faktortyp \"totp\" wird unterstützt."));
    std::string name = trim(str_field(body, "friendly_name").value_or(""));
    std::string issuer = trim(str_field(body, "issuer").value_or(""));
    if (issuer.empty())
        issuer = "Tarnel";
    // Name and issuer lengths are counted in characters, at most 100 each.
    if (utf8_length(name) > 100 || utf8_length(issuer) > 100)
        refuse(err::validation_failed("Name oder Aussteller ist zu lang."));
    // The left join counts 0 factors for a user without any; no row at all means the user is gone.
    std::vector<db::Statement> q23{
        {"select u.email, count(f.id), count(f.id) filter (where f.status = 'verified') "
         "from auth.users u left join auth.mfa_factors f on f.user_id = u.id where u.id = $1::uuid group by u.email",
         {s.user_id}}};
    auto info = co_await db_.run_privileged(q23, {.read_only = true});
    if (rows(info[0]) != 1)
        refuse(err::session_not_found());
    const std::string email = text(info[0], 0, 0);
    const int total = std::atoi(text(info[0], 0, 1).c_str());
    const int verified = std::atoi(text(info[0], 0, 2).c_str());
    // Once a verified factor exists, adding another needs an aal2 session.
    if (verified > 0 && s.aal != "aal2")
        refuse(err::insufficient_aal(false));
    // The limit counts unverified factors as well.
    if (total >= settings_.max_factors)
        refuse(err::too_many_factors());
    const Bytes secret = totp_new_secret();
    // Only the sealed secret is stored; it is passed as hex and decoded to bytes in SQL.
    const Bytes sealed = key_.seal(secret);
    std::string id;
    try {
        std::vector<db::Statement> q24{
            {"insert into auth.mfa_factors (user_id, friendly_name, secret) values ($1::uuid, $2, decode($3, 'hex')) "
             "returning id",
             {s.user_id, name, hex_encode(sealed)}}};
        auto res = co_await db_.run_privileged(q24);
        id = text(res[0], 0, 0);
    } catch (const db::DbError &e) {
        // A unique violation here is reported as a friendly name already used by this user.
        if (e.sqlstate == "23505")
            refuse(AuthError{422, "mfa_factor_name_conflict",
                             "A factor with the friendly name \"" + name + "\" for this user already exists",
                             std::nullopt});
        throw;
    }
    // The raw secret goes back once, as base32, URI and QR code, for the authenticator app.
    const std::string uri = totp_uri(issuer, email, secret);
    json::object out{
        {"id", id},
        {"type", "totp"},
        {"friendly_name", name},
        {"totp", json::object{{"qr_code", qr_svg_data_url(uri)}, {"secret", base32_encode(secret)}, {"uri", uri}}},
    };
    log::info("[Auth] Faktor " + id + " angelegt: Nutzer " + s.user_id);
    co_return json_reply(200, out);
}

db::Task<Reply> AuthService::challenge(const Call &c, const std::string &factor_id)
{
    auto s = co_await require_session(c);
    // A challenge is created only when the factor belongs to the session's user; its expiry comes
    // back as whole epoch seconds.
    std::vector<db::Statement> q25{{"insert into auth.mfa_challenges (factor_id, expires_at, ip) "
                                    "select f.id, now() + make_interval(secs => $3::int), $4 from auth.mfa_factors f "
                                    "where f.id = $1::uuid and f.user_id = $2::uuid "
                                    "returning id, floor(extract(epoch from expires_at))::bigint",
                                    {factor_id, s.user_id, std::to_string(settings_.challenge_ttl_seconds), c.ip}}};
    auto res = co_await db_.run_privileged(q25);
    if (rows(res[0]) != 1)
        refuse(err::mfa_factor_not_found());
    co_return json_reply(200, json::object{{"id", text(res[0], 0, 0)},
                                           {"type", "totp"},
                                           {"expires_at", std::atoll(text(res[0], 0, 1).c_str())}});
}

db::Task<Reply> AuthService::verify_factor(const Call &c, const std::string &factor_id)
{
    auto s = co_await require_session(c);
    auto body = parse_body(c.body);
    const std::string challenge_id = str_field(body, "challenge_id").value_or("");
    const std::string code = str_field(body, "code").value_or("");
    // Code attempts are limited per client address and per user.
    co_await limit("factor_verify", c.ip, s.user_id);
    std::vector<db::Statement> q26{
        {"select encode(f.secret, 'hex'), f.last_used_step, f.status, exists (select 1 from auth.mfa_factors v "
         "where v.user_id = f.user_id and v.status = 'verified' and v.id <> f.id) "
         "from auth.mfa_factors f where f.id = $1::uuid and f.user_id = $2::uuid",
         {factor_id, s.user_id}}};
    auto f = co_await db_.run_privileged(q26, {.read_only = true});
    if (rows(f[0]) != 1)
        refuse(err::mfa_factor_not_found());
    // Confirming a new way while other ways exist needs the second level already; otherwise a way
    // enrolled earlier by someone who only knew the password would lift them past the others.
    if (text(f[0], 0, 2) != "verified" && text(f[0], 0, 3) == "t" && s.aal != "aal2")
        refuse(err::insufficient_aal(false));
    // Checked after the factor lookup, so an unknown factor reports factor-not-found first.
    if (!is_uuid(challenge_id))
        refuse(AuthError{404, "mfa_challenge_not_found", "Challenge not found", std::nullopt});
    // The challenge is used up by this attempt whatever the code: a new attempt needs a new one.
    std::vector<db::Statement> q27{
        {"delete from auth.mfa_challenges where id = $1::uuid and factor_id = $2::uuid and verified_at is null "
         "returning expires_at > now()",
         {challenge_id, factor_id}}};
    auto ch = co_await db_.run_privileged(q27);
    if (rows(ch[0]) != 1)
        refuse(AuthError{404, "mfa_challenge_not_found", "Challenge not found", std::nullopt});
    if (text(ch[0], 0, 0) != "t")
        refuse(err::mfa_challenge_expired());
    Bytes sealed;
    {
        const std::string hex = text(f[0], 0, 0);
        // Decodes the hex from SQL back into bytes, two characters per byte.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            sealed.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    // A secret sealed under a different key cannot be opened; this is logged and shown to the
    // client as a wrong code.
    auto secret = key_.open(sealed);
    if (!secret) {
        log::error("[Auth] Faktor-Geheimnis lässt sich mit dem aktuellen Schlüssel nicht öffnen: " + factor_id);
        refuse(err::mfa_verification_failed());
    }
    std::optional<std::int64_t> last;
    if (!db::is_null(f[0], 0, 1))
        last = std::atoll(text(f[0], 0, 1).c_str());
    // Receives the last used step, if any, and returns the matched time step or nothing.
    const auto step = totp_verify(*secret, code, jwt::now_seconds(), last);
    if (!step)
        refuse(err::mfa_verification_failed());
    // Compare-and-set, so two requests with the same code cannot both pass.
    const std::string refresh = random_token(32);
    // raise_session runs only when the update matched, that is, when this step is newer than the
    // last one used; it receives the new refresh hash.
    std::vector<db::Statement> q28{
        {"with upd as (update auth.mfa_factors set last_used_step = $4::bigint, status = 'verified' "
         "where id = $2::uuid and (last_used_step is null or last_used_step < $4::bigint) returning id) "
         "select auth.raise_session($1::uuid, upd.id, $3) from upd",
         {s.session_id, factor_id, refresh_hash(refresh), std::to_string(*step)}}};
    auto upd = co_await db_.run_privileged(q28);
    // No row means another request already used this step or a later one.
    if (rows(upd[0]) != 1 || text(upd[0], 0, 0) != "t")
        refuse(err::mfa_verification_failed());
    log::info("[Auth] Faktor " + factor_id + " bestätigt: Sitzung " + s.session_id);
    // Replies for the same session with a fresh refresh token; the raised aal comes from the
    // session row.
    co_return co_await session_reply(s.user_id, s.session_id, refresh);
}

db::Task<Reply> AuthService::unenroll(const Call &c, const std::string &factor_id)
{
    auto s = co_await require_session(c);
    std::vector<db::Statement> q29{
        {"select status from auth.mfa_factors where id = $1::uuid and user_id = $2::uuid", {factor_id, s.user_id}}};
    auto f = co_await db_.run_privileged(q29, {.read_only = true});
    if (rows(f[0]) != 1)
        refuse(err::mfa_factor_not_found());
    // Removing a verified factor needs aal2; an unverified one can be removed at aal1.
    if (text(f[0], 0, 0) == "verified" && s.aal != "aal2")
        refuse(err::insufficient_aal(true));
    std::vector<db::Statement> q30{
        {"delete from auth.mfa_factors where id = $1::uuid and user_id = $2::uuid", {factor_id, s.user_id}}};
    co_await db_.run_privileged(q30);
    log::info("[Auth] Faktor " + factor_id + " entfernt: Nutzer " + s.user_id);
    co_return json_reply(200, json::object{{"id", factor_id}});
}

} // namespace tarnel::auth
