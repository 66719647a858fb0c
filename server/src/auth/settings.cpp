/*
 * Turns configuration lookups into a Settings value and checks redirect targets against the
 * configured list. A default is kept whenever a key is absent, and also when it is empty, except
 * for the secret and the public URL. A target passes by exact match, or by a prefix that ends at a
 * path, query or fragment boundary.
 */
#include "auth/settings.hpp"
#include "core/text.hpp"

#include <charconv>
#include <stdexcept>

namespace tarnel::auth {

namespace {

int parse_int(const std::string &key, const std::string &v, int min)
{
    int out = 0;
    // The whole value must parse, so "30s", " 30" or "+30" throw, as does a number below min, such
    // as 20 against the 30-second floor of the token expiry.
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || p != v.data() + v.size() || out < min)
        throw std::runtime_error(key + ": ganze Zahl ab " + std::to_string(min) + " erwartet");
    return out;
}

std::string trim(std::string_view s)
{
    return text::trim(s, " \t");
}

} // namespace

Settings Settings::load(const std::function<std::optional<std::string>(const std::string &)> &get)
{
    Settings s;
    if (auto v = get("TARNEL_JWT_SECRET"))
        s.jwt_secret = *v;
    if (auto v = get("TARNEL_JWT_AUD"); v && !v->empty())
        s.jwt_aud = *v;
    if (auto v = get("TARNEL_PUBLIC_URL")) {
        s.public_url = *v;
        while (!s.public_url.empty() && s.public_url.back() == '/')
            s.public_url.pop_back();
    }
    if (auto v = get("TARNEL_JWT_EXPIRY"); v && !v->empty())
        s.access_ttl_seconds = parse_int("TARNEL_JWT_EXPIRY", *v, 30);
    if (auto v = get("TARNEL_AUTH_REFRESH_REUSE_SECONDS"); v && !v->empty())
        s.refresh_reuse_seconds = parse_int("TARNEL_AUTH_REFRESH_REUSE_SECONDS", *v, 0);
    if (auto v = get("TARNEL_AUTH_REDIRECT_URLS"); v && !v->empty()) {
        // A configured list replaces the default entirely; items are trimmed and empties dropped,
        // so "a, ,b," yields a and b.
        s.redirect_urls.clear();
        std::size_t start = 0;
        while (start <= v->size()) {
            auto comma = v->find(',', start);
            auto item = trim(v->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (!item.empty())
                s.redirect_urls.push_back(item);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    if (auto v = get("TARNEL_AUTH_RATE_LIMIT_ACCOUNT"); v && !v->empty())
        s.per_account = db::parse_rate_limit("TARNEL_AUTH_RATE_LIMIT_ACCOUNT", *v);
    if (auto v = get("TARNEL_AUTH_RATE_LIMIT_IP"); v && !v->empty())
        s.per_address = db::parse_rate_limit("TARNEL_AUTH_RATE_LIMIT_IP", *v);
    if (auto v = get("TARNEL_AUTH_EMAIL_INTERVAL"); v && !v->empty())
        s.email_interval_seconds = parse_int("TARNEL_AUTH_EMAIL_INTERVAL", *v, 0);
    return s;
}

bool Settings::redirect_allowed(const std::string &url) const
{
    // Whitespace or a line break anywhere refuses the URL before any list match.
    if (url.find_first_of("\r\n\t ") != std::string::npos)
        return false;
    for (const auto &allowed : redirect_urls) {
        if (url == allowed)
            return true;
        if (url.size() > allowed.size() && url.compare(0, allowed.size(), allowed) == 0) {
            // "https://a.example" must not admit "https://a.example.evil.test".
            const char next = url[allowed.size()];
            if (allowed.back() == '/' || next == '/' || next == '?' || next == '#')
                return true;
        }
    }
    return false;
}

} // namespace tarnel::auth
