// /auth/v1 over real HTTP against the real server on a fresh PostgreSQL database.
#include "auth_support.hpp"

#include "auth/totp.hpp"

#include <ctime>

using namespace auth_test;
using tarnel::auth::Bytes;

namespace {

// Shared password for most flows. It must pass the server's password policy: the weak-mark test
// changes to it and expects the mark to clear.
const std::string kPassword = "Sicheres-Passwort-7";

// Builds a JSON object from a brace list, so request bodies (including nested ones such as "data")
// can be written inline at each call.
json::object obj(std::initializer_list<std::pair<json::string_view, json::value_ref>> l)
{
    return json::object(l);
}

// Reads a string member of a JSON object. at() on a missing key throws instead of yielding an
// empty string, so a missing field shows up as an error rather than a silent mismatch.
std::string str(const json::value &v, std::string_view key)
{
    return std::string(v.at(key).as_string());
}

// Next TOTP code that the server will accept for a factor: a step after the last one used,
// no earlier than now (the server takes one step of skew either way).
std::string next_code(const Bytes &secret, std::int64_t &last_step)
{
    // step is the current 30-second window. s is the earliest step that is both after the last
    // used one and not in the past. The server allows one step ahead, so s is only usable while s
    // <= step + 1. Example: last_step 100 and step 100 give s 101, which is used. A second call in
    // the same window gives s 102 > 101, so the loop waits until step is 101. Because last_step is
    // updated in place, each factor needs its own counter.
    for (;;) {
        const std::int64_t step = std::time(nullptr) / 30;
        const std::int64_t s = std::max(last_step + 1, step);
        if (s <= step + 1) {
            last_step = s;
            return tarnel::auth::hotp(secret, static_cast<std::uint64_t>(s), 6);
        }
        // Waits half a second and re-reads the clock until the window moves on.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

class AuthFlow : public ::testing::Test {
protected:
    // One server serves every AuthFlow test. The account limit of 50 per 300 s is high enough for
    // tests that sign in many times. A reuse window of 0 s makes a replayed refresh token count as
    // a leak at once. AuthDefaults below checks the default window.
    static void SetUpTestSuite()
    {
        server_ = new ServerInstance;
        if (!server_->start({{"TARNEL_AUTH_RATE_LIMIT_ACCOUNT", "50/300"},
                             {"TARNEL_AUTH_RATE_LIMIT_IP", "5000/300"},
                             {"TARNEL_AUTH_REFRESH_REUSE_SECONDS", "0"}})) {
            // A server that failed to start is dropped, so SetUp skips every test instead of using
            // a dead instance.
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        // Runs before each test and skips it when the suite has no server. The message names the
        // two environment variables it needs.
        if (!server_)
            GTEST_SKIP() << "TARNEL_TEST_PG or TARNEL_SERVER_BIN not set";
    }

    // A random address on every call keeps tests apart on the shared database. The duplicate and
    // enumeration checks depend on addresses never repeating.
    static std::string new_email() { return "nutzer." + random_hex(5) + "@example.de"; }

    // Signs up and confirms with the mailed code; returns the first session.
    static json::value confirmed_user(const std::string &email, const std::string &password = kPassword)
    {
        // This uses EXPECT rather than ASSERT because a fatal assertion cannot return from a
        // function that returns a value. A failure is recorded and the test goes on with whatever
        // reply came back.
        auto r = server_->post("/auth/v1/signup", obj({{"email", email}, {"password", password}}));
        EXPECT_EQ(r.status, 200) << r.body;
        // Reads the six-digit code the server mailed for the address. The verify call with type
        // "signup" below uses it to confirm the account.
        const auto code = server_->code_for(email);
        EXPECT_EQ(code.size(), 6u);
        auto v = server_->post("/auth/v1/verify", obj({{"type", "signup"}, {"email", email}, {"token", code}}));
        EXPECT_EQ(v.status, 200) << v.body;
        return v.json();
    }

    // Returns the raw reply so callers can check refusal codes. session() below is the variant
    // that expects success.
    static HttpReply sign_in(const std::string &email, const std::string &password = kPassword)
    {
        return server_->post("/auth/v1/token?grant_type=password", obj({{"email", email}, {"password", password}}));
    }

    static json::value session(const std::string &email, const std::string &password = kPassword)
    {
        auto r = sign_in(email, password);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }

    static HttpReply get_user(const std::string &token) { return server_->request("GET", "/auth/v1/user", "", token); }

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite, or cleared
    // at once if start failed.
    static ServerInstance *server_;
};

ServerInstance *AuthFlow::server_ = nullptr;

TEST_F(AuthFlow, SignUpConfirmWithCodeThenSignIn)
{
    const auto email = new_email();
    auto r = server_->post("/auth/v1/signup",
                           obj({{"email", email}, {"password", kPassword}, {"data", obj({{"name", "Anna"}})}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(str(r.json(), "email"), email);
    // A fresh signup is unconfirmed: email_confirmed_at is null until the mailed code is used.
    EXPECT_TRUE(r.json().at("email_confirmed_at").is_null());
    EXPECT_EQ(str(r.json().at("user_metadata"), "name"), "Anna");

    // Not yet confirmed: the right password is refused with its own code.
    auto early = sign_in(email);
    EXPECT_EQ(early.status, 400);
    EXPECT_EQ(early.code(), "email_not_confirmed");

    const auto mail = server_->last_mail_to(email);
    ASSERT_FALSE(mail.empty());
    // The subject line is sent as a MIME encoded word in base64, and the body carries a link as
    // well as the code.
    EXPECT_NE(mail.find("Subject: =?UTF-8?B?"), std::string::npos);
    EXPECT_NE(mail.find("/auth/v1/verify?token="), std::string::npos);
    const auto code = server_->code_for(email);
    ASSERT_EQ(code.size(), 6u);

    // Wrong, spaced and mistyped-type codes are refused without using up the code.
    const std::string wrong = code == "000000" ? "111111" : "000000";
    // The same digits with a space after the third, which must not be accepted as the code.
    const std::string spaced = code.substr(0, 3) + " " + code.substr(3);
    // Three refused tries: a wrong code, the spaced code, and the right code under the wrong type.
    // All three return 403 otp_expired, like an expired code, and the successful verify after them
    // shows none of them used up the code.
    for (const auto &[type, token] :
         std::vector<std::pair<std::string, std::string>>{{"signup", wrong}, {"signup", spaced}, {"recovery", code}}) {
        auto v = server_->post("/auth/v1/verify", obj({{"type", type}, {"email", email}, {"token", token}}));
        EXPECT_EQ(v.status, 403) << token;
        EXPECT_EQ(v.code(), "otp_expired") << token;
    }
    auto ok = server_->post("/auth/v1/verify", obj({{"type", "signup"}, {"email", email}, {"token", code}}));
    ASSERT_EQ(ok.status, 200) << ok.body;
    auto s = ok.json();
    EXPECT_EQ(str(s, "token_type"), "bearer");
    // Lifetime in seconds; it matches exp minus iat in the access token below.
    EXPECT_EQ(s.at("expires_in").as_int64(), 3600);
    EXPECT_FALSE(s.at("user").at("email_confirmed_at").is_null());
    // Used once.
    auto again = server_->post("/auth/v1/verify", obj({{"type", "signup"}, {"email", email}, {"token", code}}));
    EXPECT_EQ(again.code(), "otp_expired");

    // Decodes the access token's payload. sub must be the user id, and amr lists "otp" because the
    // session came from a mailed code.
    const auto claims = claims_of(str(s, "access_token"));
    EXPECT_EQ(str(claims, "sub"), str(s.at("user"), "id"));
    EXPECT_EQ(str(claims, "role"), "authenticated");
    EXPECT_EQ(str(claims, "aud"), "authenticated");
    EXPECT_EQ(str(claims, "aal"), "aal1");
    EXPECT_EQ(str(claims, "email"), email);
    EXPECT_EQ(str(claims.at("amr").at(0), "method"), "otp");
    EXPECT_EQ(claims.at("exp").as_int64() - claims.at("iat").as_int64(), 3600);
    EXPECT_EQ(str(claims.at("user_metadata"), "name"), "Anna");

    // Now the password works, in any case of the address; the address is taken only once.
    auto in = sign_in("  " + std::string(email.begin(), email.end()) + " ");
    EXPECT_EQ(in.status, 200) << in.body;
    std::string upper = email;
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (auto &ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(sign_in(upper).status, 200);
    // Signup with the upper-case form is refused with 422, so addresses are compared without
    // regard to case.
    auto dup = server_->post("/auth/v1/signup", obj({{"email", upper}, {"password", kPassword}}));
    EXPECT_EQ(dup.status, 422);
    EXPECT_EQ(dup.code(), "user_already_exists");

    // The token from the password sign-in belongs to the same user as the code session, and no MFA
    // factors exist yet.
    auto me = get_user(str(in.json(), "access_token"));
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(str(me.json(), "id"), str(s.at("user"), "id"));
    EXPECT_TRUE(me.json().at("factors").as_array().empty());
}

TEST_F(AuthFlow, SignUpInputIsChecked)
{
    // One case per bad body, with the expected HTTP status and error code.
    struct Case {
        json::object body;
        long status;
        const char *code;
    };
    // Malformed addresses fail validation with 400. A short password and a missing password both
    // count as weak (422), not as a malformed request.
    const std::vector<Case> cases = {
        {obj({{"email", "kein-at-zeichen"}, {"password", kPassword}}), 400, "validation_failed"},
        {obj({{"email", "a b@example.de"}, {"password", kPassword}}), 400, "validation_failed"},
        {obj({{"email", new_email()}, {"password", "kurz1A"}}), 422, "weak_password"},
        {obj({{"email", new_email()}}), 422, "weak_password"},
    };
    for (const auto &c : cases) {
        auto r = server_->post("/auth/v1/signup", c.body);
        EXPECT_EQ(r.status, c.status) << json::serialize(c.body);
        EXPECT_EQ(r.code(), c.code) << r.body;
    }
    // A body that is not JSON is a 400 as well.
    auto bad = server_->request("POST", "/auth/v1/signup", "{nicht json");
    EXPECT_EQ(bad.status, 400);
    // The exact message text for a bad address is part of the contract.
    EXPECT_EQ(
        server_->post("/auth/v1/signup", obj({{"email", "kein-at-zeichen"}, {"password", kPassword}})).json().at("msg"),
        "Unable to validate email address: invalid format");
}

// The wrong password for a real account and any password for an unknown address must give the same
// status and body, so the reply does not reveal whether the address exists.
TEST_F(AuthFlow, WrongPasswordAndUnknownAddressLookAlike)
{
    const auto email = new_email();
    confirmed_user(email);
    auto wrong = sign_in(email, "Falsches-Passwort-1");
    auto unknown = sign_in(new_email(), "Falsches-Passwort-1");
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.code(), "invalid_credentials");
    EXPECT_EQ(unknown.status, wrong.status);
    EXPECT_EQ(unknown.body, wrong.body);
}

TEST_F(AuthFlow, ExpiredAndOverguessedCodesAreRefused)
{
    const auto email = new_email();
    ASSERT_EQ(server_->post("/auth/v1/signup", obj({{"email", email}, {"password", kPassword}})).status, 200);
    const auto code = server_->code_for(email);
    const std::string wrong = code == "999999" ? "888888" : "999999";
    // Five wrong guesses use up the code: the right code is refused afterwards as if it had
    // expired.
    for (int i = 0; i < 5; ++i)
        server_->post("/auth/v1/verify", obj({{"type", "signup"}, {"email", email}, {"token", wrong}}));
    auto late = server_->post("/auth/v1/verify", obj({{"type", "signup"}, {"email", email}, {"token", code}}));
    EXPECT_EQ(late.code(), "otp_expired");

    const auto email2 = new_email();
    ASSERT_EQ(server_->post("/auth/v1/signup", obj({{"email", email2}, {"password", kPassword}})).status, 200);
    const auto code2 = server_->code_for(email2);
    // Moves the token's expiry one second into the past directly in the database, so the test
    // needs no waiting.
    server_->sql("update auth.one_time_tokens set expires_at = now() - interval '1 second' where user_id = "
                 "(select id from auth.users where email = $1)",
                 {email2});
    auto expired = server_->post("/auth/v1/verify", obj({{"type", "signup"}, {"email", email2}, {"token", code2}}));
    EXPECT_EQ(expired.status, 403);
    EXPECT_EQ(expired.code(), "otp_expired");
}

// Every refresh issues a new refresh token within the same session, which the equal session_id
// claims show. rt1 and rt2 are rotated away after use.
TEST_F(AuthFlow, RefreshRotatesAndReuseEndsTheSession)
{
    const auto email = new_email();
    confirmed_user(email);
    auto s1 = session(email);
    const auto rt1 = str(s1, "refresh_token");
    auto r2 = server_->post("/auth/v1/token?grant_type=refresh_token", obj({{"refresh_token", rt1}}));
    ASSERT_EQ(r2.status, 200) << r2.body;
    const auto rt2 = str(r2.json(), "refresh_token");
    EXPECT_NE(rt2, rt1);
    EXPECT_EQ(claims_of(str(r2.json(), "access_token")).at("session_id"),
              claims_of(str(s1, "access_token")).at("session_id"));
    auto r3 = server_->post("/auth/v1/token?grant_type=refresh_token", obj({{"refresh_token", rt2}}));
    ASSERT_EQ(r3.status, 200);
    const auto rt3 = str(r3.json(), "refresh_token");

    // An unrelated session of the same user must survive what follows.
    auto other = session(email);

    // rt1 was rotated away: presenting it again means it leaked; the whole session ends.
    auto reuse = server_->post("/auth/v1/token?grant_type=refresh_token", obj({{"refresh_token", rt1}}));
    EXPECT_EQ(reuse.status, 400);
    EXPECT_EQ(reuse.code(), "refresh_token_already_used");
    auto after = server_->post("/auth/v1/token?grant_type=refresh_token", obj({{"refresh_token", rt3}}));
    EXPECT_EQ(after.status, 400);
    EXPECT_EQ(after.code(), "refresh_token_not_found");
    // The access token of the ended session is refused with 403 although its signature and expiry
    // are still valid, so /user checks session state.
    auto me = get_user(str(r3.json(), "access_token"));
    EXPECT_EQ(me.status, 403);
    EXPECT_EQ(me.code(), "session_not_found");
    EXPECT_EQ(get_user(str(other, "access_token")).status, 200);

    // A token the server never issued reads as not found.
    auto unknown = server_->post("/auth/v1/token?grant_type=refresh_token", obj({{"refresh_token", "erfunden"}}));
    EXPECT_EQ(unknown.code(), "refresh_token_not_found");
}

TEST_F(AuthFlow, LogoutScopes)
{
    const auto email = new_email();
    confirmed_user(email);
    // Three separate sessions of one user, each with its own access and refresh token.
    auto a = session(email), b = session(email), c = session(email);
    auto tok = [](const json::value &s) { return str(s, "access_token"); };

    // "others": this device stays signed in, the others end.
    auto r = server_->request("POST", "/auth/v1/logout?scope=others", "", tok(a));
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(get_user(tok(a)).status, 200);
    EXPECT_EQ(get_user(tok(b)).code(), "session_not_found");
    EXPECT_EQ(get_user(tok(c)).code(), "session_not_found");
    // Ending b also invalidates its refresh token, not only its access token.
    EXPECT_EQ(
        server_->post("/auth/v1/token?grant_type=refresh_token", obj({{"refresh_token", str(b, "refresh_token")}}))
            .status,
        400);

    // "local": only this one.
    auto d = session(email);
    EXPECT_EQ(server_->request("POST", "/auth/v1/logout?scope=local", "", tok(a)).status, 204);
    EXPECT_EQ(get_user(tok(a)).code(), "session_not_found");
    EXPECT_EQ(get_user(tok(d)).status, 200);
    // Signing out of an ended session is no error.
    EXPECT_EQ(server_->request("POST", "/auth/v1/logout?scope=local", "", tok(a)).status, 204);

    // "global" (the default): all of them.
    auto e = session(email);
    EXPECT_EQ(server_->request("POST", "/auth/v1/logout", "", tok(d)).status, 204);
    EXPECT_EQ(get_user(tok(d)).code(), "session_not_found");
    EXPECT_EQ(get_user(tok(e)).code(), "session_not_found");

    // An unknown scope value is a 400, and logging out with no bearer token is a 401.
    EXPECT_EQ(server_->request("POST", "/auth/v1/logout?scope=alle", "", tok(session(email))).status, 400);
    EXPECT_EQ(server_->request("POST", "/auth/v1/logout").status, 401);
}

TEST_F(AuthFlow, RecoveryCodeAndPasswordPolicyHook)
{
    // Record what the password hook is told.
    server_->sql("create table if not exists public.pw_checks (user_id uuid, weak boolean, at timestamptz default "
                 "clock_timestamp())");
    // The hook is called with the user and whether the password missed the policy.
    server_->sql(
        "create or replace function auth.on_password_checked(user_id uuid, weak boolean) returns void "
        "language sql security definer as $$ insert into public.pw_checks (user_id, weak) values (user_id, weak) $$");

    const auto email = new_email();
    // Long enough to pass signup, but still reported as weak to the hook.
    const std::string weak_pw = "abcdefghijk"; // long enough for the API, but misses the policy
    auto first = confirmed_user(email, weak_pw);
    const auto user_id = str(first.at("user"), "id");
    ASSERT_EQ(sign_in(email, weak_pw).status, 200);

    // The recover call for an unknown address still returns 200, yet no mail is sent. The count
    // rises by exactly one, for the real address.
    const std::size_t before = server_->mail_count();
    EXPECT_EQ(server_->post("/auth/v1/recover", obj({{"email", new_email()}})).status, 200);
    EXPECT_EQ(server_->post("/auth/v1/recover", obj({{"email", email}})).status, 200);
    const auto code = server_->code_for(email, 2);
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(server_->mail_count(), before + 1); // nothing went to the unknown address

    auto v = server_->post("/auth/v1/verify", obj({{"type", "recovery"}, {"email", email}, {"token", code}}));
    ASSERT_EQ(v.status, 200) << v.body;
    const auto token = str(v.json(), "access_token");
    // A session started from a recovery code carries amr "recovery".
    EXPECT_EQ(str(claims_of(token).at("amr").at(0), "method"), "recovery");

    // Setting the current password again is refused with same_password. A too-short one is refused
    // as weak.
    auto same = server_->request("PUT", "/auth/v1/user", json::serialize(obj({{"password", weak_pw}})), token);
    EXPECT_EQ(same.status, 422);
    EXPECT_EQ(same.code(), "same_password");
    auto shortpw = server_->request("PUT", "/auth/v1/user", json::serialize(obj({{"password", "Kurz1"}})), token);
    EXPECT_EQ(shortpw.code(), "weak_password");
    const std::string strong = "Neues-Passwort-2024";
    // The password change and the metadata update go through one PUT.
    auto changed = server_->request(
        "PUT", "/auth/v1/user", json::serialize(obj({{"password", strong}, {"data", obj({{"name", "Bea"}})}})), token);
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(str(changed.json().at("user_metadata"), "name"), "Bea");
    // After the change only the new password signs in.
    EXPECT_EQ(sign_in(email, weak_pw).code(), "invalid_credentials");
    ASSERT_EQ(sign_in(email, strong).status, 200);

    // Metadata keys given as null are removed, others kept.
    auto cleared =
        server_->request("PUT", "/auth/v1/user", json::serialize(obj({{"data", obj({{"name", nullptr}})}})), token);
    EXPECT_FALSE(cleared.json().at("user_metadata").as_object().contains("name"));

    // Sign-in with the weak password, change to the strong one, sign-in with it.
    auto checks = server_->sql("select weak from public.pw_checks where user_id = $1 order by at", {user_id});
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[0][0], "t");
    EXPECT_EQ(checks[1][0], "f");
    EXPECT_EQ(checks[2][0], "f");
}

// The accounts part's hook keeps profiles.password_weak_since; here it runs as the server's login role.
TEST(AuthAccounts, WeakPasswordMarkFollowsSignInAndChange)
{
    // Its own server with default settings, skipped like the suite when the environment is
    // incomplete.
    ServerInstance server;
    if (!server.start())
        GTEST_SKIP() << "TARNEL_TEST_PG or TARNEL_SERVER_BIN not set";
    const std::string email = "schwach." + random_hex() + "@example.de";
    // Only lower-case letters, so the password policy marks it as weak.
    const std::string weak_pw = "nurkleinbuchstaben";
    ASSERT_EQ(server.post("/auth/v1/signup", obj({{"email", email}, {"password", weak_pw}})).status, 200);
    auto v =
        server.post("/auth/v1/verify", obj({{"type", "signup"}, {"email", email}, {"token", server.code_for(email)}}));
    ASSERT_EQ(v.status, 200) << v.body;
    const auto uid = str(v.json().at("user"), "id");
    // NULL becomes the empty string, so "" means the profile is not marked.
    auto weak_since = [&] {
        return server.sql("select coalesce(password_weak_since::text, '') from public.profiles where id = $1", {uid});
    };
    // The profile row exists after confirmation and is unmarked even though signup used the weak
    // password. Only a sign-in sets the mark.
    ASSERT_EQ(weak_since().size(), 1u);
    EXPECT_EQ(weak_since()[0][0], "");
    auto s = server.post("/auth/v1/token?grant_type=password", obj({{"email", email}, {"password", weak_pw}}));
    ASSERT_EQ(s.status, 200);
    const auto first = weak_since()[0][0];
    EXPECT_NE(first, "");
    ASSERT_EQ(server.post("/auth/v1/token?grant_type=password", obj({{"email", email}, {"password", weak_pw}})).status,
              200);
    // A second weak sign-in keeps the first timestamp.
    EXPECT_EQ(weak_since()[0][0], first); // the first weak time is kept
    // Changing to kPassword through the session's token clears the mark.
    auto changed = server.request("PUT", "/auth/v1/user", json::serialize(obj({{"password", kPassword}})),
                                  str(s.json(), "access_token"));
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(weak_since()[0][0], "");
}

TEST_F(AuthFlow, ConfirmationLinkRedirectsOnlyToAllowedAddresses)
{
    // Pulls the link token from the last mail to the address. If the regex finds nothing, the
    // failure is recorded and m[1] yields an empty string.
    auto link_token = [](const std::string &email) {
        std::smatch m;
        const auto mail = server_->last_mail_to(email);
        static const std::regex re("/auth/v1/verify\\?token=([A-Za-z0-9_-]+)&type=signup");
        EXPECT_TRUE(std::regex_search(mail, m, re));
        return std::string(m[1]);
    };
    const auto e1 = new_email(), e2 = new_email();
    ASSERT_EQ(server_->post("/auth/v1/signup", obj({{"email", e1}, {"password", kPassword}})).status, 200);
    ASSERT_EQ(server_->post("/auth/v1/signup", obj({{"email", e2}, {"password", kPassword}})).status, 200);
    const auto t1 = link_token(e1), t2 = link_token(e2);

    // The 303 itself is checked, so the redirect target is inspected rather than followed.
    auto ok = server_->request(
        "GET", "/auth/v1/verify?token=" + t1 + "&type=signup&redirect_to=tarnel%3A%2F%2Fwillkommen", "", "", false);
    EXPECT_EQ(ok.status, 303);
    // rfind(prefix, 0) == 0 is a starts-with test. An allowed target receives the session tokens
    // in the URL fragment.
    EXPECT_EQ(ok.headers["location"].rfind("tarnel://willkommen#access_token=", 0), 0u) << ok.headers["location"];
    EXPECT_NE(ok.headers["location"].find("&refresh_token="), std::string::npos);
    EXPECT_EQ(sign_in(e1).status, 200);

    // A used link still redirects, but with error_code=otp_expired in the location.
    auto used = server_->request("GET", "/auth/v1/verify?token=" + t1 + "&type=signup", "", "", false);
    EXPECT_EQ(used.status, 303);
    EXPECT_NE(used.headers["location"].find("error_code=otp_expired"), std::string::npos);

    // A redirect_to outside the allowed set is ignored. The session goes to the default app
    // address instead.
    auto evil = server_->request(
        "GET", "/auth/v1/verify?token=" + t2 + "&type=signup&redirect_to=https%3A%2F%2Fevil.example%2F", "", "", false);
    EXPECT_EQ(evil.status, 303);
    EXPECT_EQ(evil.headers["location"].rfind("tarnel://#access_token=", 0), 0u) << evil.headers["location"];
}

TEST_F(AuthFlow, TotpEnrolChallengeVerifyAndAssuranceLevels)
{
    const auto email = new_email();
    confirmed_user(email);
    auto tok = [](const json::value &s) { return str(s, "access_token"); };
    // Enrols a TOTP factor for the session that owns the token.
    auto enroll = [&](const std::string &token, const std::string &name) {
        return server_->post("/auth/v1/factors",
                             obj({{"factor_type", "totp"}, {"friendly_name", name}, {"issuer", "Tarnel"}}), token);
    };
    // Returns the challenge id, or an empty string when the challenge fails.
    auto challenge = [&](const std::string &token, const std::string &factor) {
        auto r = server_->post("/auth/v1/factors/" + factor + "/challenge", obj({}), token);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? str(r.json(), "id") : std::string();
    };
    // Each verify opens its own fresh challenge, so one call is one attempt.
    auto verify = [&](const std::string &token, const std::string &factor, const std::string &code) {
        const auto ch = challenge(token, factor);
        return server_->post("/auth/v1/factors/" + factor + "/verify", obj({{"challenge_id", ch}, {"code", code}}),
                             token);
    };

    auto a = session(email);
    auto e1 = enroll(tok(a), "Handy");
    ASSERT_EQ(e1.status, 200) << e1.body;
    const auto f1 = str(e1.json(), "id");
    const auto totp = e1.json().at("totp");
    EXPECT_EQ(str(totp, "qr_code").rfind("data:image/svg+xml;utf-8,<svg", 0), 0u);
    // The secret comes back in base32. The decoded bytes are what the test uses to compute codes.
    const auto secret = tarnel::auth::base32_decode(str(totp, "secret"));
    ASSERT_TRUE(secret);
    EXPECT_EQ(str(totp, "uri").rfind("otpauth://totp/Tarnel:", 0), 0u);
    EXPECT_NE(str(totp, "uri").find("secret=" + str(totp, "secret")), std::string::npos);
    // The secret is stored sealed, not in clear.
    auto stored = server_->sql("select encode(secret, 'hex') from auth.mfa_factors where id = $1", {f1});
    EXPECT_EQ(stored[0][0].find(tarnel::auth::hex_encode(*secret)), std::string::npos);
    auto listed = get_user(tok(a)).json().at("factors").as_array();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(str(listed[0], "status"), "unverified");
    EXPECT_EQ(str(listed[0], "friendly_name"), "Handy");

    // A second draft, enrolled while no way was verified yet (as someone knowing only the password could).
    auto draft = enroll(tok(a), "Fremd");
    ASSERT_EQ(draft.status, 200);
    const auto fx = str(draft.json(), "id");
    const auto secret_x = *tarnel::auth::base32_decode(str(draft.json().at("totp"), "secret"));

    // One step counter per factor for next_code, so a step used on one factor does not delay
    // another.
    std::int64_t last1 = 0, last2 = 0, last_x = 0;
    const std::int64_t now_step = std::time(nullptr) / 30;
    // A code for five steps ahead lies outside the one-step window, so it must fail. The
    // space-split form and a five-digit string must fail too.
    const auto wrong = tarnel::auth::hotp(*secret, static_cast<std::uint64_t>(now_step + 5), 6);
    for (const auto &bad : {wrong, wrong.substr(0, 3) + " " + wrong.substr(3), std::string("12345")}) {
        auto r = verify(tok(a), f1, bad);
        EXPECT_EQ(r.status, 422) << bad;
        EXPECT_EQ(r.code(), "mfa_verification_failed");
    }
    // May wait up to a window for the next unused step.
    const auto code1 = next_code(*secret, last1);
    auto raised = verify(tok(a), f1, code1);
    ASSERT_EQ(raised.status, 200) << raised.body;
    auto c = claims_of(tok(raised.json()));
    // The same session is raised to aal2 with amr "totp"; session_id does not change.
    EXPECT_EQ(str(c, "aal"), "aal2");
    EXPECT_EQ(str(c.at("amr").at(0), "method"), "totp");
    EXPECT_EQ(c.at("session_id"), claims_of(tok(a)).at("session_id"));
    // A code is accepted once.
    EXPECT_EQ(verify(tok(a), f1, code1).code(), "mfa_verification_failed");

    // Password sign-in with a verified factor: aal1, and the factor shows so the app asks for a code.
    auto b = session(email);
    EXPECT_EQ(str(claims_of(tok(b)), "aal"), "aal1");
    // That draft cannot lift a password-only session past the verified way.
    auto sneaky = verify(tok(b), fx, next_code(secret_x, last_x));
    EXPECT_EQ(sneaky.status, 403);
    EXPECT_EQ(sneaky.code(), "insufficient_aal");
    EXPECT_EQ(server_->request("DELETE", "/auth/v1/factors/" + fx, "", tok(b)).status, 200);
    listed = get_user(tok(b)).json().at("factors").as_array();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(str(listed[0], "status"), "verified");
    // A further way needs the second level first.
    auto denied = enroll(tok(b), "Tablet");
    EXPECT_EQ(denied.status, 403);
    EXPECT_EQ(denied.code(), "insufficient_aal");
    EXPECT_NE(str(denied.json(), "msg").find("AAL2 required"), std::string::npos);
    // Raises b with the first factor, then enrols and verifies a second factor with that token.
    auto b2 = verify(tok(b), f1, next_code(*secret, last1));
    ASSERT_EQ(b2.status, 200) << b2.body;
    auto e2 = enroll(tok(b2.json()), "Tablet");
    ASSERT_EQ(e2.status, 200) << e2.body;
    const auto f2 = str(e2.json(), "id");
    const auto secret2 = *tarnel::auth::base32_decode(str(e2.json().at("totp"), "secret"));
    ASSERT_EQ(verify(tok(b2.json()), f2, next_code(secret2, last2)).status, 200);

    // Two ways: a code of the second one signs in too.
    auto cs = session(email);
    // Any verified factor can raise a new session to aal2.
    auto c2 = verify(tok(cs), f2, next_code(secret2, last2));
    ASSERT_EQ(c2.status, 200) << c2.body;
    EXPECT_EQ(str(claims_of(tok(c2.json())), "aal"), "aal2");

    // Removing a verified way needs aal2.
    auto d = session(email);
    // Deleting a verified factor from an aal1 session is refused. The aal2 session c2 may do it.
    auto del = server_->request("DELETE", "/auth/v1/factors/" + f1, "", tok(d));
    EXPECT_EQ(del.status, 403);
    EXPECT_EQ(del.code(), "insufficient_aal");
    EXPECT_EQ(server_->request("DELETE", "/auth/v1/factors/" + f1, "", tok(c2.json())).status, 200);
    listed = get_user(tok(d)).json().at("factors").as_array();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(str(listed[0], "id"), f2);

    // An abandoned enrolment can be discarded at aal1.
    auto e3 = enroll(tok(c2.json()), "Entwurf");
    ASSERT_EQ(e3.status, 200);
    EXPECT_EQ(server_->request("DELETE", "/auth/v1/factors/" + str(e3.json(), "id"), "", tok(d)).status, 200);

    // Another user's factor does not exist for this user.
    const auto other = new_email();
    confirmed_user(other);
    auto o = session(other);
    // Another user's factor id reads as not found on challenge, delete and verify, so the reply
    // does not reveal that it exists. The challenge_id sent with verify is arbitrary.
    auto foreign = server_->post("/auth/v1/factors/" + f2 + "/challenge", obj({}), tok(o));
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(foreign.code(), "mfa_factor_not_found");
    EXPECT_EQ(server_->request("DELETE", "/auth/v1/factors/" + f2, "", tok(o)).code(), "mfa_factor_not_found");
    EXPECT_EQ(
        server_->post("/auth/v1/factors/" + f2 + "/verify", obj({{"challenge_id", f2}, {"code", "123456"}}), tok(o))
            .code(),
        "mfa_factor_not_found");
}

TEST_F(AuthFlow, AtMostTenFactors)
{
    const auto email = new_email();
    confirmed_user(email);
    const auto token = str(session(email), "access_token");
    // Ten TOTP enrolments succeed from an aal1 session with no verified factors; the eleventh is
    // refused with 422.
    for (int i = 1; i <= 10; ++i)
        ASSERT_EQ(server_
                      ->post("/auth/v1/factors",
                             obj({{"factor_type", "totp"}, {"friendly_name", "Weg " + std::to_string(i)}}), token)
                      .status,
                  200);
    auto r = server_->post("/auth/v1/factors", obj({{"factor_type", "totp"}, {"friendly_name", "Weg 11"}}), token);
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.code(), "too_many_enrolled_mfa_factors");
}

TEST_F(AuthFlow, ClaimsReachSqlAndEndedSessionsAreRefusedEverywhere)
{
    // An SQL function that returns the user id and aal as read from the request's JWT.
    server_->sql("create or replace function public.wer_bin_ich() returns json language sql stable as "
                 "$$ select json_build_object('uid', auth.uid(), 'aal', auth.jwt()->>'aal') $$");
    server_->sql("grant execute on function public.wer_bin_ich() to authenticated");
    // Asks the REST layer to reload its schema cache so the new function becomes callable.
    server_->sql("notify pgrst, 'reload schema'");

    const auto email = new_email();
    auto first = confirmed_user(email);
    const auto uid = str(first.at("user"), "id");
    auto a = session(email), b = session(email);
    auto rpc = [&](const json::value &s) {
        return server_->request("POST", "/rest/v1/rpc/wer_bin_ich", "{}", str(s, "access_token"));
    };
    HttpReply r;
    // Polls up to 50 times at 100 ms intervals, about 5 s in all, until the reload has taken
    // effect.
    for (int i = 0; i < 50; ++i) { // until the schema cache has the function
        r = rpc(b);
        if (r.status == 200)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(str(r.json(), "uid"), uid);
    EXPECT_EQ(str(r.json(), "aal"), "aal1");

    // Polls the RPC for up to 5 s until it returns 401, since the REST path may not refuse an
    // ended session at once.
    auto refused_within = [&](const json::value &s) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
            if (rpc(s).status == 401)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    // Signed out from another device.
    ASSERT_EQ(server_->request("POST", "/auth/v1/logout?scope=others", "", str(a, "access_token")).status, 204);
    EXPECT_TRUE(refused_within(b));
    EXPECT_EQ(rpc(a).status, 200);

    // Ended in SQL, as the function that signs a member out does.
    server_->sql("select auth.end_sessions($1::uuid)", {uid});
    EXPECT_TRUE(refused_within(a));
    EXPECT_EQ(get_user(str(a, "access_token")).code(), "session_not_found");
}

TEST_F(AuthFlow, ForgedAndExpiredTokensAreRefused)
{
    const auto email = new_email();
    confirmed_user(email);
    const auto good = str(session(email), "access_token");
    ASSERT_EQ(get_user(good).status, 200);
    auto claims = claims_of(good);
    // Builds an HS256 JWT: base64url header and payload joined by a dot, then the HMAC-SHA256 of
    // that string under the key, also base64url, appended after a second dot.
    auto sign = [](const std::string &header, const json::object &payload, const std::string &key) {
        const auto h = tarnel::auth::base64url_encode(header);
        const auto p = tarnel::auth::base64url_encode(json::serialize(payload));
        const auto mac = tarnel::auth::hmac_sha256(key, h + "." + p);
        return h + "." + p + "." + tarnel::auth::base64url_encode(tarnel::auth::as_view(mac));
    };
    const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";
    // Copies of the real claims: one raised to aal2, one whose exp lies 10 s in the past.
    auto raised = claims;
    raised["aal"] = "aal2";
    auto expired = claims;
    expired["exp"] = std::time(nullptr) - 10;
    const auto h = tarnel::auth::base64url_encode(R"({"alg":"none","typ":"JWT"})");
    // Five tokens to refuse: alg "none" with no signature, the raised claims signed with another
    // key, the real header and signature around the raised payload, claims signed with the real
    // key but expired (so expiry alone rejects it), and a token that is not a JWT at all.
    const std::vector<std::pair<std::string, std::string>> forged = {
        {"alg none", h + "." + tarnel::auth::base64url_encode(json::serialize(claims)) + "."},
        {"other key", sign(hs256, raised, "ein-anderer-schluessel-0123456789")},
        {"changed claims", good.substr(0, good.find('.')) + "."
                               + tarnel::auth::base64url_encode(json::serialize(raised))
                               + good.substr(good.rfind('.'))},
        {"expired", sign(hs256, expired, server_->jwt_secret())},
        {"garbage", "a.b.c"},
    };
    for (const auto &[what, token] : forged) {
        auto r = get_user(token);
        EXPECT_EQ(r.status, 401) << what;
        EXPECT_EQ(r.code(), "bad_jwt") << what;
        // Enrolling a factor with a forged token is refused with 401 as well.
        EXPECT_EQ(server_->post("/auth/v1/factors", obj({{"factor_type", "totp"}}), token).status, 401) << what;
    }
    // No token at all gives a different code than a bad one.
    EXPECT_EQ(get_user("").code(), "no_authorization");
}

// Two windows refreshing with the same token at once: within the grace period (default 10 s)
// the second one gets a token of its own and the session lives on; after it, the same reuse
// ends the session.
TEST(AuthDefaults, RefreshGraceForConcurrentWindows)
{
    ServerInstance server;
    if (!server.start())
        GTEST_SKIP() << "TARNEL_TEST_PG or TARNEL_SERVER_BIN not set";
    const std::string email = "fenster." + random_hex() + "@example.de";
    ASSERT_EQ(server.post("/auth/v1/signup", obj({{"email", email}, {"password", kPassword}})).status, 200);
    auto v =
        server.post("/auth/v1/verify", obj({{"type", "signup"}, {"email", email}, {"token", server.code_for(email)}}));
    ASSERT_EQ(v.status, 200) << v.body;
    const auto rt = str(v.json(), "refresh_token");
    // Two refreshes with the same token in quick succession, inside the default grace window. Both
    // succeed with different new tokens, and both access tokens stay valid.
    auto first = server.post("/auth/v1/token?grant_type=refresh_token", obj({{"refresh_token", rt}}));
    auto second = server.post("/auth/v1/token?grant_type=refresh_token", obj({{"refresh_token", rt}}));
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_NE(str(first.json(), "refresh_token"), str(second.json(), "refresh_token"));
    for (const auto &r : {first, second})
        EXPECT_EQ(server.request("GET", "/auth/v1/user", "", str(r.json(), "access_token")).status, 200);
    // The second window's token refreshes again, so the session survived the double use.
    auto third = server.post("/auth/v1/token?grant_type=refresh_token",
                             obj({{"refresh_token", str(second.json(), "refresh_token")}}));
    EXPECT_EQ(third.status, 200);

    // Past the grace period the rotated token coming back means it leaked: the session ends.
    server.sql("update auth.refresh_tokens set revoked_at = now() - interval '1 minute' "
               "where revoked and user_id = (select id from auth.users where email = $1)",
               {email});
    // rt coming back now counts as a leak. The session ends, so even the newest token from third
    // reads as not found.
    auto late = server.post("/auth/v1/token?grant_type=refresh_token", obj({{"refresh_token", rt}}));
    EXPECT_EQ(late.status, 400) << late.body;
    EXPECT_EQ(late.code(), "refresh_token_already_used");
    auto newest = server.post("/auth/v1/token?grant_type=refresh_token",
                              obj({{"refresh_token", str(third.json(), "refresh_token")}}));
    EXPECT_EQ(newest.code(), "refresh_token_not_found");
}

// Limits in an instance of their own, so they do not disturb the flows above.
TEST(AuthRateLimit, SignInAndMailLimits)
{
    ServerInstance server;
    // Three attempts per account per 300 s. The high IP limit keeps only the per-account limit in
    // play.
    if (!server.start({{"TARNEL_AUTH_RATE_LIMIT_ACCOUNT", "3/300"}, {"TARNEL_AUTH_RATE_LIMIT_IP", "5000/300"}}))
        GTEST_SKIP() << "TARNEL_TEST_PG or TARNEL_SERVER_BIN not set";
    const std::string email = "limit." + random_hex() + "@example.de";
    auto attempt = [&](const std::string &address) {
        return server.post("/auth/v1/token?grant_type=password",
                           obj({{"email", address}, {"password", "Falsches-Passwort-1"}}));
    };
    // The first three wrong passwords are ordinary refusals; the fourth gets 429.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(attempt(email).code(), "invalid_credentials");
    auto limited = attempt(email);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.code(), "over_request_rate_limit");
    std::smatch m;
    const std::string msg = str(limited.json(), "msg");
    // The wait in the message must match the Retry-After header. Example: three slots in 300 s
    // means one frees within 100 s.
    ASSERT_TRUE(std::regex_search(msg, m, std::regex("after ([0-9]+) seconds")));
    const int wait = std::stoi(m[1]);
    EXPECT_GE(wait, 1);
    EXPECT_LE(wait, 100); // one of 3 slots in 300 s frees after at most 100 s
    EXPECT_EQ(limited.headers["retry-after"], std::string(m[1]));
    // Per account: another address is not affected.
    EXPECT_EQ(attempt("andere." + random_hex() + "@example.de").code(), "invalid_credentials");

    // One mail per address and kind per minute.
    const std::string fresh = "mail." + random_hex() + "@example.de";
    // Signup sends one mail, and an immediate resend of the same kind is refused. Only one mail
    // reaches the address.
    ASSERT_EQ(server.post("/auth/v1/signup", obj({{"email", fresh}, {"password", kPassword}})).status, 200);
    auto resend = server.post("/auth/v1/resend", obj({{"type", "signup"}, {"email", fresh}}));
    EXPECT_EQ(resend.status, 429);
    EXPECT_EQ(resend.code(), "over_email_send_rate_limit");
    EXPECT_EQ(server.count_mails_to(fresh), 1u);
}

} // namespace
