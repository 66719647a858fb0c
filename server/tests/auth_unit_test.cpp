// The auth building blocks that need neither HTTP nor a database.
#include "auth/codec.hpp"
#include "auth/errors.hpp"
#include "auth/mailer.hpp"
#include "auth/password.hpp"
#include "auth/qr.hpp"
#include "auth/server_key.hpp"
#include "auth/settings.hpp"
#include "auth/totp.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>
#include <fstream>
#include <sstream>

using namespace tarnel::auth;

namespace {
Bytes bytes(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}
} // namespace

// Each case checks one Unix time against 8-digit codes under all three hashes. SCOPED_TRACE puts
// that time in the output of any failing expectation. The last time, 20000000000, is above 2^32,
// so it also checks that times beyond 32 bits come through.
TEST(AuthTotp, Rfc6238Vectors)
{
    // t is the Unix time in seconds; the three strings are the expected codes for that time under
    // SHA-1, SHA-256 and SHA-512.
    struct Case {
        std::int64_t t;
        const char *sha1, *sha256, *sha512;
    };
    const Case cases[] = {
        {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
    };
    // Each hash gets a key of its own length, built from ASCII digits: 20 bytes for SHA-1, 32 for
    // SHA-256 and 64 for SHA-512.
    const auto k1 = bytes("12345678901234567890");
    const auto k256 = bytes("12345678901234567890123456789012");
    const auto k512 = bytes("1234567890123456789012345678901234567890123456789012345678901234");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(totp_at(k1, c.t, {TotpHash::Sha1, 8}), c.sha1);
        EXPECT_EQ(totp_at(k256, c.t, {TotpHash::Sha256, 8}), c.sha256);
        EXPECT_EQ(totp_at(k512, c.t, {TotpHash::Sha512, 8}), c.sha512);
    }
}

// hotp takes a raw counter instead of a time, so counters 0 to 9 give ten 6-digit codes. The
// streamed index names the counter that failed.
TEST(AuthTotp, Rfc4226HotpVectors)
{
    const char *expected[] = {"755224", "287082", "359152", "969429", "338314",
                              "254676", "287922", "162583", "399871", "520489"};
    const auto key = bytes("12345678901234567890");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(hotp(key, static_cast<std::uint64_t>(i), 6), expected[i]) << i;
}

TEST(AuthTotp, VerifyWindowSkewAndSingleUse)
{
    const auto key = totp_new_secret();
    // The code at now-30 belongs to step 59999999 and the one at now+30 to step 60000001.
    const std::int64_t now = 1'800'000'015; // 15 s into step 60000000
    const std::int64_t step = now / 30;
    const auto code = totp_at(key, now);
    // totp_verify returns the step that a code matched, which a caller can later pass back as the
    // last used step in the fourth argument.
    EXPECT_EQ(totp_verify(key, code, now, std::nullopt), step);
    // One step of skew either way, not two.
    EXPECT_EQ(totp_verify(key, totp_at(key, now - 30), now, std::nullopt), step - 1);
    EXPECT_EQ(totp_verify(key, totp_at(key, now + 30), now, std::nullopt), step + 1);
    // The two-steps-old code is checked only when it differs from every code in the accepted
    // window. With six digits, two steps can share a code by chance, and the refusal would then
    // fail the test for no real reason.
    if (const auto old = totp_at(key, now - 60);
        old != code && old != totp_at(key, now - 30) && old != totp_at(key, now + 30)) {
        EXPECT_FALSE(totp_verify(key, totp_at(key, now - 60), now, std::nullopt));
    }
    // Accepted once: a step at or below the last used one is refused.
    EXPECT_FALSE(totp_verify(key, code, now, step));
    EXPECT_FALSE(totp_verify(key, totp_at(key, now - 30), now, step));
    // The next step is still accepted against last used step 60000000, because it lies above it;
    // the result is 60000001.
    EXPECT_EQ(totp_verify(key, totp_at(key, now + 30), now, step), step + 1);
    // Only exactly six digits.
    const std::string spaced = code.substr(0, 3) + " " + code.substr(3);
    for (std::string bad : {spaced, code + "0", code.substr(1), std::string("abcdef"), std::string()})
        EXPECT_FALSE(totp_verify(key, bad, now, std::nullopt)) << bad;
}

TEST(AuthTotp, SecretAndUri)
{
    const auto key = totp_new_secret();
    // A 20-byte secret is 160 bits, so it encodes to exactly 32 base32 characters of 5 bits each,
    // with no padding.
    EXPECT_EQ(key.size(), 20u);
    const auto b32 = base32_encode(key);
    EXPECT_EQ(b32.size(), 32u);
    EXPECT_EQ(base32_decode(b32), key);
    EXPECT_EQ(base32_encode(bytes("foobar")), "MZXW6YTBOI"); // RFC 4648 vector, padding dropped
    // Decoding accepts lower case and ignores trailing '=' padding.
    EXPECT_EQ(base32_decode("mzxw6ytboi======"), bytes("foobar"));
    // '1' is not a base32 letter, so this input has no decoding.
    EXPECT_FALSE(base32_decode("MZXW1"));
    // The account name is percent-encoded byte by byte as UTF-8, so ü becomes %C3%BC while '@' and
    // '.' stay as they are. The issuer appears both before the colon and as a query parameter.
    const auto uri = totp_uri("Tarnel", "anna.müller@example.de", key);
    EXPECT_EQ(uri, "otpauth://totp/Tarnel:anna.m%C3%BCller@example.de?secret=" + b32
                       + "&issuer=Tarnel&algorithm=SHA1&digits=6&period=30");
}

TEST(AuthPassword, HashAndVerify)
{
    const auto h = hash_password("Richtig-Pferd-7");
    // rfind at position 0 tests that the stored hash starts with the argon2id prefix.
    EXPECT_EQ(h.rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(verify_password("Richtig-Pferd-7", h));
    EXPECT_FALSE(verify_password("richtig-Pferd-7", h));
    // An empty or malformed stored hash makes verify_password return false; the test expects no
    // exception.
    EXPECT_FALSE(verify_password("Richtig-Pferd-7", ""));
    EXPECT_FALSE(verify_password("Richtig-Pferd-7", "$argon2id$garbage"));
    EXPECT_NE(hash_password("Richtig-Pferd-7"), h); // salted
}

TEST(AuthPassword, Policy)
{
    // Each flag is reported separately, so a password can fail on length alone. ok() must equal
    // the AND of all four.
    struct Case {
        const char *pw;
        bool length, lower, upper, digit;
    };
    // Length counts characters, not bytes. "Abcdefgh1" has 9 and fails, while "Abcdefghi1" has 10
    // and passes. The all-umlaut 9-character string fails even though it is 18 bytes long.
    const Case cases[] = {
        {"", false, false, false, false},         {"Abcdefghi1", true, true, true, true},
        {"Abcdefgh1", false, true, true, true},   {"abcdefghij1", true, true, false, true},
        {"ABCDEFGHIJ1", true, false, true, true}, {"Abcdefghijk", true, true, true, false},
        {"ÄÖÜÄÖÜÄÖÜ1x", true, true, true, true},  {"äöüßäöüßäö1X", true, true, true, true},
        {"ÄÖÜ1234567", true, false, true, true},  // umlauts count as upper
        {"äöüß123456", true, true, false, true},  // ...and as lower
        {"ÉÉÉÉÉÉÉÉÉ1", true, false, false, true}, // other accents count for neither
        {"äöüäöüäöü", false, true, false, false}, // 9 characters although 18 bytes
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pw);
        const auto r = check_password_policy(c.pw);
        EXPECT_EQ(r.length, c.length);
        EXPECT_EQ(r.lower, c.lower);
        EXPECT_EQ(r.upper, c.upper);
        EXPECT_EQ(r.digit, c.digit);
        EXPECT_EQ(r.ok(), c.length && c.lower && c.upper && c.digit);
    }
}

TEST(AuthServerKey, SealOpenAndDerivation)
{
    // from_secrets takes the own auth key first and the JWT secret second. With both empty it
    // yields no key.
    EXPECT_FALSE(ServerKey::from_secrets("", "")); // no built-in key
    const auto a = ServerKey::from_secrets("", "jwt-secret-aaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    const auto b = ServerKey::from_secrets("own-auth-key", "jwt-secret-aaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    const auto a2 = ServerKey::from_secrets("", "jwt-secret-aaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    ASSERT_TRUE(a && b && a2);
    const auto secret = totp_new_secret();
    const auto sealed = a->seal(secret);
    // For the 20-byte secret, the sealed form must come to 60 bytes.
    EXPECT_EQ(sealed.size(), secret.size() + 40);
    // The raw secret must not appear anywhere in the sealed bytes.
    EXPECT_EQ(std::string_view(as_view(sealed)).find(as_view(secret)), std::string_view::npos);
    EXPECT_EQ(a2->open(sealed), secret); // same secret, same key: survives a restart
    EXPECT_FALSE(b->open(sealed));       // TARNEL_AUTH_KEY wins over the JWT secret
    auto tampered = sealed;
    // Flipping one bit of the last byte must make open fail instead of returning altered bytes.
    tampered.back() ^= 1;
    EXPECT_FALSE(a->open(tampered));
    // Ten zero bytes are shorter than the 40 bytes that sealing adds, and must be refused.
    EXPECT_FALSE(a->open(Bytes(10)));
    EXPECT_NE(a->seal(secret), sealed); // fresh nonce
    // code_digest gives the same value under the same derived key. Changing the purpose label or
    // the key changes it.
    EXPECT_EQ(a->code_digest("signup", "123456"), a2->code_digest("signup", "123456"));
    EXPECT_NE(a->code_digest("signup", "123456"), a->code_digest("recovery", "123456"));
    EXPECT_NE(a->code_digest("signup", "123456"), b->code_digest("signup", "123456"));
}

TEST(AuthQr, SvgDataAddress)
{
    const std::string uri = "otpauth://totp/Tarnel:a@b.de?secret=JBFHX9CSUMMI2IFV&issuer=Tarnel";
    const auto url = qr_svg_data_url(uri);
    // The URL embeds the SVG text directly after the comma, without base64.
    ASSERT_EQ(url.rfind("data:image/svg+xml;utf-8,<svg ", 0), 0u);
    // '%' would start an escape and '#' a fragment in a URL, so neither may appear.
    EXPECT_EQ(url.find_first_of("%#"), std::string::npos);
    const auto svg = url.substr(url.find(',') + 1);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    // Version 5 for 67 bytes at level M: 37 modules plus a quiet zone of 4 on each side.
    EXPECT_NE(svg.find("viewBox='0 0 45 45'"), std::string::npos);
    // The three finder patterns start at (4,4), (34,4) and (4,34).
    for (const char *corner : {"M4 4h1v1h-1z", "M34 4h1v1h-1z", "M4 34h1v1h-1z"})
        EXPECT_NE(svg.find(corner), std::string::npos) << corner;
}

TEST(AuthMailer, OutboxFileIsAReadableMessage)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("auth_mail_" + hex_encode(random_bytes(6)));
    // With an empty SMTP address the mailer writes each message as a file under dir/outbox instead
    // of sending it.
    Mailer mailer(dir, "", "Tarnel <no-reply@tarnel.example>");
    mailer.send({"anna@example.de", "Bestätige deine E-Mail-Adresse", "Hallo,\n\ndein Code: 123456\n"});
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(dir / "outbox"))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".eml");
    // <yyyymmddThhmmss.mmmZ>-<16 hex>.eml
    EXPECT_EQ(files[0].filename().string().size(), 20u + 1 + 16 + 4);
    std::ifstream f(files[0], std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string msg = ss.str();
    // The header ends at the first blank line, CRLF CRLF. The head keeps its final CRLF (split +
    // 2), so every header line, the last one included, ends in CRLF for the searches below.
    const auto split = msg.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    const std::string head = msg.substr(0, split + 2);
    const std::string body = msg.substr(split + 4);
    // Searching with a leading CRLF checks that "To:" starts a line and is not the first header.
    EXPECT_NE(head.find("\r\nTo: anna@example.de\r\n"), std::string::npos);
    EXPECT_NE(head.find("From: Tarnel <no-reply@tarnel.example>\r\n"), std::string::npos);
    EXPECT_NE(head.find("Date: "), std::string::npos);
    EXPECT_NE(head.find("Message-ID: <"), std::string::npos);
    EXPECT_NE(head.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos);
    // The subject is an RFC 2047 word that decodes back to the German text.
    const auto s = head.find("Subject: =?UTF-8?B?");
    ASSERT_NE(s, std::string::npos);
    const auto e = head.find("?=", s);
    // 19 skips "Subject: " (9 characters) and "=?UTF-8?B?" (10 characters).
    const auto b64 = head.substr(s + 19, e - s - 19);
    // The buffer gets the base64 length, which is always enough because decoding shrinks the data.
    // It is then cut to len.
    std::string decoded(b64.size(), '\0');
    std::size_t len = 0;
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char *>(decoded.data()), decoded.size(), b64.data(),
                                b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    decoded.resize(len);
    EXPECT_EQ(decoded, "Bestätige deine E-Mail-Adresse");
    // The body's bare LF line ends come out as CRLF.
    EXPECT_EQ(body, "Hallo,\r\n\r\ndein Code: 123456\r\n");
    fs::remove_all(dir);
}

TEST(AuthMailer, RefusesHeaderInjectionAndOddAddresses)
{
    Mailer mailer(std::filesystem::temp_directory_path(), "", "no-reply@tarnel.example");
    // render throws invalid_argument when a CR LF in the recipient or the subject could add a
    // header.
    EXPECT_THROW(mailer.render({"a@b.de\r\nBcc: x@y.de", "Hi", ""}), std::invalid_argument);
    EXPECT_THROW(mailer.render({"a@b.de", "Hi\r\nBcc: x@y.de", ""}), std::invalid_argument);
    for (const char *ok : {"a@b.de", "anna.m+tag@firma-x.example.com"})
        EXPECT_TRUE(plausible_email(ok)) << ok;
    // Rejected forms include a missing or empty local part or domain, a domain with no dot,
    // doubled dots or '@', spaces, angle brackets and a trailing dot.
    for (const char *bad :
         {"", "a", "a@b", "@b.de", "a@@b.de", "a b@c.de", "a@b..de", "a@.de", "<a@b.de>", "a@b.de.", "a@b@c.de"})
        EXPECT_FALSE(plausible_email(bad)) << bad;
}

// A minimal SMTP receiver for one message: enough of RFC 5321 for a real client to deliver.
namespace {
// The envelope addresses as sent after the colon, with angle brackets, and the DATA lines joined
// with CRLF.
struct SmtpCapture {
    std::string mail_from, rcpt_to, data;
};

class FakeSmtp {
public:
    // Binding loopback with port 0 lets the kernel pick a free port, which getsockname then reads
    // back. The backlog of 1 fits the single connection that serve accepts on its own thread.
    FakeSmtp()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd_, 1);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeSmtp()
    {
        if (thread_.joinable())
            thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    // Joining the thread before reading got_ means serve has finished writing it, and the join
    // orders those writes before the read, so no lock is needed.
    SmtpCapture wait()
    {
        thread_.join();
        return got_;
    }

private:
    void serve()
    {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        std::string buf;
        auto send_line = [c](const std::string &l) { (void)!write(c, l.data(), l.size()); };
        // Bytes read past a CRLF stay in buf for the next call. A line that spans several reads is
        // therefore assembled whole. A closed or failing socket ends the session.
        auto read_line = [&](std::string &line) {
            for (;;) {
                auto pos = buf.find("\r\n");
                if (pos != std::string::npos) {
                    line = buf.substr(0, pos);
                    buf.erase(0, pos + 2);
                    return true;
                }
                char tmp[4096];
                const ssize_t n = read(c, tmp, sizeof tmp);
                if (n <= 0)
                    return false;
                buf.append(tmp, static_cast<std::size_t>(n));
            }
        };
        send_line("220 fake ESMTP\r\n");
        std::string line;
        while (read_line(line)) {
            if (line.rfind("EHLO", 0) == 0 || line.rfind("HELO", 0) == 0) {
                send_line("250 fake\r\n");
            } else if (line.rfind("MAIL FROM:", 0) == 0) {
                // substr(10) keeps everything after "MAIL FROM:", so "MAIL FROM:<a@b>" is stored
                // as "<a@b>".
                got_.mail_from = line.substr(10);
                send_line("250 OK\r\n");
            } else if (line.rfind("RCPT TO:", 0) == 0) {
                got_.rcpt_to = line.substr(8);
                send_line("250 OK\r\n");
            } else if (line == "DATA") {
                send_line("354 go ahead\r\n");
                // Lines are stored exactly as received, so a dot-stuffed line keeps its doubled
                // dot. The check in DeliversThroughSmtpWhenConfigured depends on this.
                while (read_line(line) && line != ".")
                    got_.data += line + "\r\n";
                send_line("250 queued\r\n");
            } else if (line == "QUIT") {
                send_line("221 bye\r\n");
                break;
            } else {
                // Any other command gets a plain 250, so a client's extra commands do not stall
                // the session.
                send_line("250 OK\r\n");
            }
        }
        close(c);
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    SmtpCapture got_;
};
} // namespace

TEST(AuthMailer, DeliversThroughSmtpWhenConfigured)
{
    FakeSmtp smtp;
    const auto dir = std::filesystem::temp_directory_path() / ("auth_smtp_" + hex_encode(random_bytes(6)));
    Mailer mailer(dir, "smtp://127.0.0.1:" + std::to_string(smtp.port()), "Tarnel <no-reply@tarnel.example>");
    ASSERT_TRUE(mailer.uses_smtp());
    // The body holds a line with a single '.', which would end DATA early unless the client stuffs
    // it to "..".
    mailer.send({"anna@example.de", "Dein Code", "Code:\n    654321\n.\nEnde\n"});
    const auto got = smtp.wait();
    EXPECT_EQ(got.mail_from, "<no-reply@tarnel.example>");
    EXPECT_EQ(got.rcpt_to, "<anna@example.de>");
    EXPECT_NE(got.data.find("\r\nTo: anna@example.de\r\n"), std::string::npos);
    EXPECT_NE(got.data.find("\r\n    654321\r\n"), std::string::npos);
    EXPECT_NE(got.data.find("\r\n..\r\nEnde"), std::string::npos); // a lone dot is stuffed
    // When SMTP is configured, the message goes only over the wire; no outbox directory is
    // created.
    EXPECT_FALSE(std::filesystem::exists(dir / "outbox"));         // nothing filed instead
}

TEST(AuthMailer, SmtpFailureIsReported)
{
    // A port that was free a moment ago: the connection is refused and send() says so.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    Mailer mailer(std::filesystem::temp_directory_path(), "smtp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)),
                  "no-reply@tarnel.example");
    EXPECT_THROW(mailer.send({"anna@example.de", "x", "y"}), std::runtime_error);
}

TEST(AuthSettings, ReadFromConfigurationWithRedirectRules)
{
    // The redirect list is comma-separated and padded with spaces. The public URL has a trailing
    // slash that load drops. The rate limit is written as count/seconds.
    std::map<std::string, std::string> cfg{{"TARNEL_AUTH_REDIRECT_URLS", " tarnel://, https://app.example.de/konto "},
                                           {"TARNEL_AUTH_RATE_LIMIT_ACCOUNT", "5/60"},
                                           {"TARNEL_JWT_EXPIRY", "900"},
                                           {"TARNEL_PUBLIC_URL", "https://api.example.de/"}};
    auto get = [&cfg](const std::string &k) -> std::optional<std::string> {
        auto it = cfg.find(k);
        return it == cfg.end() ? std::nullopt : std::optional(it->second);
    };
    const auto s = Settings::load(get);
    EXPECT_EQ(s.access_ttl_seconds, 900);
    EXPECT_EQ(s.per_account.count, 5);
    EXPECT_EQ(s.per_account.window_seconds, 60);
    EXPECT_EQ(s.per_address.count, 30); // default kept
    EXPECT_EQ(s.public_url, "https://api.example.de");
    // An allowed path prefix matches only at a path or query boundary, so "/konto" admits
    // "/konto/..." and "/konto?..." but not "/kontoklau". The host must match exactly, not as a
    // prefix. "tarnel:/" lacks the second slash, and a value with CR LF is refused.
    const std::pair<const char *, bool> cases[] = {
        {"tarnel://", true},
        {"tarnel://reset-password", true},
        {"https://app.example.de/konto", true},
        {"https://app.example.de/konto/passwort?x=1", true},
        {"https://app.example.de/konto?x=1", true},
        {"https://app.example.de/kontoklau", false},
        {"https://app.example.de.evil.test/konto", false},
        {"https://evil.test/", false},
        {"tarnel:/", false},
        {"", false},
        {"tarnel://x\r\nSet-Cookie: a=b", false},
    };
    for (const auto &[url, ok] : cases)
        EXPECT_EQ(s.redirect_allowed(url), ok) << url;

    // Each form lacks a count or a window, has a zero count, has non-numbers or has a unit suffix.
    // Loading must throw rather than fall back to the default.
    for (const char *bad : {"10", "10/", "/300", "0/300", "x/y", "10/300s"}) {
        cfg["TARNEL_AUTH_RATE_LIMIT_ACCOUNT"] = bad;
        EXPECT_THROW(Settings::load(get), std::runtime_error) << bad;
    }
}

TEST(AuthErrors, BodyCarriesCodeAndMessage)
{
    // request_rate_limit takes the seconds to wait and yields status 429.
    const auto e = err::request_rate_limit(42);
    EXPECT_EQ(e.status, 429);
    auto v = boost::json::parse(e.body()).as_object();
    // The body carries the same error code under both "code" and "error_code", and the same text
    // under "msg" and "message", so readers of either name get it.
    EXPECT_EQ(v["code"], "over_request_rate_limit");
    EXPECT_EQ(v["error_code"], "over_request_rate_limit");
    EXPECT_EQ(v["msg"], v["message"]);
    EXPECT_NE(std::string(v["msg"].as_string()).find("after 42 seconds"), std::string::npos);
    EXPECT_EQ(err::invalid_email().message, "Unable to validate email address: invalid format");
    // The session-not-found text must not contain the word "expired".
    EXPECT_EQ(err::session_not_found().message.find("expired"), std::string::npos);
}
