// HS256 tokens: what is accepted and why others are refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/json.hpp>
#include <fstream>

#include "core/caller.hpp"
#include "core/jwt.hpp"

namespace tarnel {
namespace {

// Thirty-two characters; every token in this file is signed and verified with it unless a test
// swaps in another secret.
const std::string kSecret = "0123456789abcdef0123456789abcdef";

TEST(Jwt, Base64UrlRoundTrip)
{
    // Lengths zero to four cover each padding remainder; the four-byte string needs its explicit
    // length because it contains a NUL byte.
    for (std::string s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\xff\xfe\x00\x01", 4)})
        EXPECT_EQ(jwt::base64url_decode(jwt::base64url_encode(s)).value(), s);
    // Plus and slash belong to standard base64, not to the URL-safe alphabet, so decoding them
    // fails.
    EXPECT_FALSE(jwt::base64url_decode("a+b/").has_value());
}

TEST(Jwt, VerifyChecksSignatureExpiryAndAudience)
{
    auto now = jwt::now_seconds();
    boost::json::object c{{"sub", "u1"}, {"role", "authenticated"}, {"aud", "authenticated"}, {"exp", now + 60}};
    auto t = jwt::sign_hs256(c, kSecret);
    auto ok = jwt::verify_hs256(t, kSecret, "authenticated", now);
    ASSERT_TRUE(ok.ok);
    EXPECT_EQ(ok.ok->claims.at("sub").as_string(), "u1");
    EXPECT_EQ(jwt::verify_hs256(t, "other-secret-other-secret-other!", "authenticated", now).failure,
              jwt::Failure::bad_signature);
    // At a time equal to exp the token already counts as expired.
    EXPECT_EQ(jwt::verify_hs256(t, kSecret, "authenticated", now + 60).failure, jwt::Failure::expired);
    EXPECT_EQ(jwt::verify_hs256(t, kSecret, "other", now).failure, jwt::Failure::wrong_audience);
    boost::json::object no_exp{{"sub", "u1"}};
    // With an empty audience argument, a token that has no exp still fails, as missing_exp.
    EXPECT_EQ(jwt::verify_hs256(jwt::sign_hs256(no_exp, kSecret), kSecret, "", now).failure, jwt::Failure::missing_exp);
    // An empty string, two or four segments, and segments outside the base64url alphabet are all
    // refused.
    for (std::string bad : std::vector<std::string>{"", "a.b", "a.b.c.d", "!!.??.**"})
        EXPECT_FALSE(jwt::verify_hs256(bad, kSecret, "", now).ok);
}

TEST(Caller, RolesFromKeysAndTokens)
{
    Config cfg;
    cfg.jwt_secret = kSecret;
    cfg.anon_key = "anon-key";
    cfg.service_key = "service-key";
    std::string_view anon = "anon-key";
    // Without an Authorization header the apikey alone decides the role; a Bearer equal to one of
    // the keys takes that key's role, so the service key in the header wins over the anon apikey.
    EXPECT_EQ(resolve_caller(cfg, anon, std::nullopt).role, "anon");
    EXPECT_EQ(resolve_caller(cfg, anon, "Bearer anon-key").role, "anon");
    EXPECT_EQ(resolve_caller(cfg, anon, "Bearer service-key").role, "service_role");
    EXPECT_EQ(resolve_caller(cfg, std::string_view("service-key"), std::nullopt).role, "service_role");
    // An apikey that matches neither key, or no apikey at all, is refused with ApiError.
    EXPECT_THROW(resolve_caller(cfg, std::string_view("wrong"), std::nullopt), ApiError);
    EXPECT_THROW(resolve_caller(cfg, std::nullopt, std::nullopt), ApiError);
    boost::json::object c{
        {"sub", "u1"}, {"role", "authenticated"}, {"exp", jwt::now_seconds() + 60}, {"session_id", "s1"}};
    // A signed token gives the authenticated role, with the user id taken from sub and has_token
    // set.
    std::string bearer = "Bearer " + jwt::sign_hs256(c, kSecret);
    auto who = resolve_caller(cfg, anon, std::string_view(bearer));
    EXPECT_EQ(who.role, "authenticated");
    EXPECT_EQ(who.user_id, "u1");
    EXPECT_TRUE(who.has_token);
    // The check is process-wide: once session s1 is reported as ended, the same still-valid token
    // fails; it is cleared again so later tests are not affected.
    set_session_ended_check([](std::string_view id) { return id == "s1"; });
    EXPECT_THROW(resolve_caller(cfg, anon, std::string_view(bearer)), ApiError);
    set_session_ended_check(nullptr);
    // A validly signed token that claims the postgres role is refused.
    c["role"] = "postgres";
    std::string bad = "Bearer " + jwt::sign_hs256(c, kSecret);
    EXPECT_THROW(resolve_caller(cfg, anon, std::string_view(bad)), ApiError);
}

// Verified callers are remembered, but never past the token's expiry and never for another
// server configuration.
TEST(Caller, RememberedCallersExpireAndStayWithTheirKeys)
{
    Config cfg;
    cfg.jwt_secret = kSecret;
    cfg.anon_key = "anon-key";
    std::string_view anon = "anon-key";
    // Two seconds of validity keeps the wait at the end short.
    const auto exp = jwt::now_seconds() + 2;
    boost::json::object c{{"sub", "u2"}, {"role", "authenticated"}, {"exp", exp}};
    const std::string bearer = "Bearer " + jwt::sign_hs256(c, kSecret);
    EXPECT_EQ(resolve_caller(cfg, anon, std::string_view(bearer)).user_id, "u2");
    // The second call with the same token resolves to the same caller.
    EXPECT_EQ(resolve_caller(cfg, anon, std::string_view(bearer)).user_id, "u2");

    Config other = cfg;
    other.jwt_secret = "another-secret-another-secret-00";
    // A different secret refuses the token even though it was accepted just before.
    EXPECT_THROW(resolve_caller(other, anon, std::string_view(bearer)), ApiError);
    Config other_key = cfg;
    other_key.anon_key = "new-anon-key";
    // With another anon key configured, the same call is refused as well.
    EXPECT_THROW(resolve_caller(other_key, anon, std::string_view(bearer)), ApiError);

    // Polls every 100 ms until the clock reaches exp, the moment from which the token counts as
    // expired.
    while (jwt::now_seconds() < exp)
        usleep(100 * 1000);
    try {
        resolve_caller(cfg, anon, std::string_view(bearer));
        ADD_FAILURE() << "an expired token was accepted";
    } catch (const ApiError &e) {
        // An expired token is reported with this error code.
        EXPECT_EQ(e.code, "PGRST303");
    }
}

TEST(Config, FileThenEnvironment)
{
    char path[] = "/tmp/tarnel-config-XXXXXX";
    int fd = mkstemp(path);
    // The text covers a comment line, spaces around the equals sign, a quoted value and a key the
    // configuration does not know.
    std::string text = "# comment\nTARNEL_LISTEN = "
                       "0.0.0.0:8080\nTARNEL_ANON_KEY=\"from-file\"\nTARNEL_DB_POOL_SIZE=3\nTARNEL_EXTRA=x\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // Set before loading, so the environment value overrides the file's value, as the check below
    // shows.
    setenv("TARNEL_ANON_KEY", "from-env", 1);
    auto c = Config::load(std::string(path));
    unsetenv("TARNEL_ANON_KEY");
    // The listen value is split into host and port.
    EXPECT_EQ(c.listen_host, "0.0.0.0");
    EXPECT_EQ(c.listen_port, 8080);
    EXPECT_EQ(c.anon_key, "from-env");
    EXPECT_EQ(c.db_pool_size, 3);
    // Unknown keys stay readable through get.
    EXPECT_EQ(c.get("TARNEL_EXTRA"), "x");
    // Not empty: this configuration still lacks something needed to serve.
    EXPECT_NE(c.missing_for_serving(), "");
    // Each ofstream truncates the file, so it then holds only one bad line: first a pool size that
    // is not a number, then a line without an equals sign.
    std::ofstream(path) << "TARNEL_DB_POOL_SIZE=viele\n";
    EXPECT_THROW(Config::load(std::string(path)), std::runtime_error);
    std::ofstream(path) << "kein gleichheitszeichen\n";
    EXPECT_THROW(Config::load(std::string(path)), std::runtime_error);
    unlink(path);
    EXPECT_THROW(Config::load(std::string("/nonexistent/tarnel.conf")), std::runtime_error);
}

TEST(Config, TrashPurgeInterval)
{
    char path[] = "/tmp/tarnel-config-XXXXXX";
    // Only the file's name is needed, so its descriptor is closed at once.
    close(mkstemp(path));
    struct Case {
        const char *line;
        int seconds; // -1: refused
    };
    // An empty file keeps the default of 3600 seconds; zero, negative and non-numeric intervals
    // are all refused.
    const Case cases[] = {
        {"", 3600},
        {"TARNEL_TRASH_PURGE_INTERVAL=90", 90},
        {"TARNEL_TRASH_PURGE_INTERVAL=0", -1},
        {"TARNEL_TRASH_PURGE_INTERVAL=-5", -1},
        {"TARNEL_TRASH_PURGE_INTERVAL=stündlich", -1},
    };
    for (const auto &c : cases) {
        std::ofstream(path) << c.line << "\n";
        if (c.seconds < 0)
            EXPECT_THROW(Config::load(std::string(path)), std::runtime_error) << c.line;
        else
            EXPECT_EQ(Config::load(std::string(path)).trash_purge_interval_s, c.seconds) << c.line;
    }
    unlink(path);
}

} // namespace
} // namespace tarnel
