/*
 * Turns a Mail into a complete RFC 5322 message, then either files it in the outbox directory or
 * delivers it over SMTP through libcurl. send() calls render() first on both paths, so the
 * recipient and subject checks apply to filed and sent mail alike. Which path is taken depends
 * only on whether the SMTP address is empty. The constructor rejects a sender containing a line
 * break, so from_ can go into the From header unchanged. plausible_email is also the address check
 * used at sign-up.
 */
#include "auth/mailer.hpp"

#include "auth/codec.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace tarnel::auth {

namespace {

// A CR or LF inside a header value would start a new header line, so values containing either are
// refused.
bool has_line_break(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool is_ascii(std::string_view s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// RFC 2047 encoded word for non-ASCII header text.
std::string encode_header(std::string_view s)
{
    // ASCII text stays as it is; anything else becomes a single base64 encoded word covering the
    // whole text.
    if (is_ascii(s))
        return std::string(s);
    return "=?UTF-8?B?" + base64_encode(s) + "?=";
}

std::string bare_address(const std::string &from)
{
    auto lt = from.find('<');
    auto gt = from.find('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt)
        return from.substr(lt + 1, gt - lt - 1);
    return from;
}

// Drops every CR and turns every LF into CRLF, so "a\r\nb" and "a\nb" both become "a\r\nb\r\n". A
// final CRLF is added when missing, which turns an empty body into a single CRLF.
std::string crlf(std::string_view body)
{
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r')
            continue;
        if (body[i] == '\n')
            out += "\r\n";
        else
            out.push_back(body[i]);
    }
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)
        out += "\r\n";
    return out;
}

// Runs libcurl's global initialisation; it is created once, as a function-local static in
// send_smtp.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

} // namespace

bool plausible_email(std::string_view a)
{
    if (a.size() < 3 || a.size() > 254)
        return false;
    for (unsigned char c : a)
        if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' || c == ';' || c == '"'
            || c == '\\' || c == '[' || c == ']')
            return false;
    auto at = a.find('@');
    if (at == 0 || at == std::string_view::npos || a.find('@', at + 1) != std::string_view::npos)
        return false;
    auto domain = a.substr(at + 1);
    auto dot = domain.rfind('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < domain.size()
           && domain.find("..") == std::string_view::npos && domain.front() != '.';
}

Mailer::Mailer(std::filesystem::path data_dir, std::string smtp_url, std::string from)
    : data_dir_(std::move(data_dir)), smtp_url_(std::move(smtp_url)), from_(std::move(from))
{
    if (has_line_break(from_))
        throw std::invalid_argument("sender address contains a line break");
}

// Unset or empty variables fall back to the "data" directory and a placeholder sender; an unset
// SMTP URL means filing to the outbox.
Mailer Mailer::from_env()
{
    auto get = [](const char *n) -> std::string {
        const char *v = std::getenv(n);
        return v ? v : "";
    };
    std::string dir = get("TARNEL_DATA_DIR");
    std::string from = get("TARNEL_MAIL_FROM");
    return Mailer(dir.empty() ? std::filesystem::path("data") : std::filesystem::path(dir), get("TARNEL_SMTP_URL"),
                  from.empty() ? "Tarnel <no-reply@tarnel.invalid>" : from);
}

std::string Mailer::render(const Mail &m) const
{
    // plausible_email already refuses every byte up to space, CR and LF included, so the explicit
    // line-break test on the recipient restates that rule; for the subject it is the only check.
    if (has_line_break(m.to) || has_line_break(m.subject) || !plausible_email(m.to))
        throw std::invalid_argument("invalid recipient or subject");
    char date[64];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    // UTC date in the RFC 5322 form; gmtime_r fills the local tm instead of a shared static
    // buffer.
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    const std::string from_addr = bare_address(from_);
    const auto at = from_addr.find('@');
    // The Message-ID domain is taken from the sender address, or is "localhost" when that address
    // has no '@'.
    const std::string domain = at == std::string::npos ? "localhost" : from_addr.substr(at + 1);
    std::string msg;
    msg += "Date: " + std::string(date) + "\r\n";
    msg += "From: " + from_ + "\r\n";
    msg += "To: " + m.to + "\r\n";
    msg += "Subject: " + encode_header(m.subject) + "\r\n";
    // 12 random bytes in hex give a 24-character unique part.
    msg += "Message-ID: <" + hex_encode(random_bytes(12)) + "@" + domain + ">\r\n";
    msg += "MIME-Version: 1.0\r\n";
    msg += "Content-Type: text/plain; charset=UTF-8\r\n";
    msg += "Content-Transfer-Encoding: 8bit\r\n";
    msg += "\r\n";
    msg += crlf(m.body);
    return msg;
}

void Mailer::send(const Mail &mail) const
{
    const std::string message = render(mail);
    if (smtp_url_.empty())
        write_outbox(message);
    else
        send_smtp(mail, message);
}

void Mailer::write_outbox(const std::string &message) const
{
    namespace fs = std::filesystem;
    // The name is UTC time to the millisecond plus 16 random hex characters, as
    // "<yyyymmddThhmmss>.<mmm>Z-<hex>". Files therefore sort by time, and two messages in the same
    // millisecond still differ.
    const fs::path dir = outbox();
    fs::create_directories(dir);
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms % 1000));
    const std::string name = std::string(stamp) + millis + "-" + hex_encode(random_bytes(8));
    // Written under a temporary name and renamed, so a reader never sees half a message.
    const fs::path tmp = dir / (name + ".tmp");
    const fs::path final_path = dir / (name + ".eml");
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << message;
        f.flush();
        // Testing the stream after flush catches a failed open or write before the rename.
        if (!f)
            throw std::runtime_error("outbox file could not be written");
    }
    fs::rename(tmp, final_path);
}

void Mailer::send_smtp(const Mail &mail, const std::string &message) const
{
    // Being static, it runs curl_global_init only once, at the first SMTP delivery.
    static CurlGlobal global;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        throw std::runtime_error("curl could not start");
    // libcurl pulls the message through read_cb in chunks; Reader keeps the offset reached.
    // Returning 0 once pos reaches the end tells libcurl the upload is complete.
    struct Reader {
        const std::string *data;
        std::size_t pos = 0;
    } reader{&message};
    // The unary + turns the captureless lambda into a plain function pointer, which is what the
    // variadic curl_easy_setopt must receive for CURLOPT_READFUNCTION.
    auto read_cb = +[](char *buf, size_t size, size_t n, void *user) -> size_t {
        auto *r = static_cast<Reader *>(user);
        const size_t room = size * n;
        const size_t left = r->data->size() - r->pos;
        const size_t take = left < room ? left : room;
        std::memcpy(buf, r->data->data() + r->pos, take);
        r->pos += take;
        return take;
    };
    // Envelope addresses are bare and in angle brackets, unlike the From header, which keeps its
    // display name.
    const std::string from = "<" + bare_address(from_) + ">";
    const std::string to = "<" + mail.to + ">";
    curl_slist *rcpt = curl_slist_append(nullptr, to.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_URL, smtp_url_.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, read_cb);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &reader);
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    // CURLUSESSL_TRY upgrades to TLS when the server offers it and otherwise continues without it.
    curl_easy_setopt(curl.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    // Stops libcurl from using signals for its timeouts, since this runs on worker threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    const CURLcode rc = curl_easy_perform(curl.get());
    // The recipient list is freed before the result is checked, so it is released on failure as
    // well.
    curl_slist_free_all(rcpt);
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("SMTP delivery failed: ") + curl_easy_strerror(rc));
}

} // namespace tarnel::auth
