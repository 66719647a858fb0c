/*
 * Builds the server Config. Config::load reads an optional KEY=VALUE file into raw, overlays every
 * TARNEL_ environment variable, then copies known keys into typed fields. Numeric fields pass
 * through to_number with a fixed range each. missing_for_serving reports, in German, the first
 * reason the settings cannot serve requests.
 */
#include "core/config.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

namespace tarnel {
namespace {
const char *const kKeys[] = {"TARNEL_DB_URL",         "TARNEL_JWT_SECRET",       "TARNEL_ANON_KEY",
                             "TARNEL_SERVICE_KEY",    "TARNEL_LISTEN",           "TARNEL_DATA_DIR",
                             "TARNEL_PUBLIC_URL",     "TARNEL_SMTP_URL",         "TARNEL_PUSH_URL",
                             "TARNEL_JWT_AUD",        "TARNEL_DB_POOL_SIZE",     "TARNEL_STATEMENT_TIMEOUT_MS",
                             "TARNEL_MAX_BODY_BYTES", "TARNEL_RPC_RATE_LIMITED", "TARNEL_TRASH_PURGE_INTERVAL"};

std::string trim(std::string_view s)
{
    return text::trim(s, " \t\r");
}

// The whole string must be a decimal number within [lo, hi]. "", "12x", a value that overflows
// strtol (caught by errno) and out-of-range values all throw. For example, TARNEL_DB_POOL_SIZE=0
// fails because its lower bound is 1.
long to_number(const std::string &key, const std::string &v, long lo, long hi)
{
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno != 0 || n < lo || n > hi)
        throw std::runtime_error("Ungültiger Wert für " + key + ": eine Zahl von " + std::to_string(lo) + " bis "
                                 + std::to_string(hi) + " wird erwartet");
    return n;
}
} // namespace

std::optional<std::string> Config::get(const std::string &key) const
{
    if (auto it = raw.find(key); it != raw.end())
        return it->second;
    return std::nullopt;
}

Config Config::load(const std::optional<std::string> &file)
{
    Config c;
    if (file) {
        std::ifstream in(*file);
        if (!in)
            throw std::runtime_error("Konfigurationsdatei nicht lesbar: " + *file);
        std::string line;
        int no = 0;
        // The counter includes blank and comment lines, so error messages name the real line of
        // the file.
        while (std::getline(in, line)) {
            ++no;
            std::string t = trim(line);
            if (t.empty() || t[0] == '#')
                continue;
            // The line is split at the first '=', so a value such as a URL with a query string
            // keeps its own '=' signs.
            auto eq = t.find('=');
            if (eq == std::string::npos)
                throw std::runtime_error("Konfigurationsdatei " + *file + ", Zeile " + std::to_string(no)
                                         + ": KEY=VALUE erwartet");
            std::string key = trim(t.substr(0, eq));
            std::string value = trim(t.substr(eq + 1));
            // One pair of matching quotes is removed: 'abc' becomes abc. Mismatched quotes, as in
            // "abc', are kept as written.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            // If a key appears twice in the file, the later line wins.
            c.raw[key] = value;
        }
    }
    // The environment wins over the file, also for keys added by later parts.
    for (char **e = environ; e && *e; ++e) {
        std::string kv = *e;
        // Only variables whose names start with TARNEL_ are copied; an entry without '=' is
        // ignored.
        if (kv.rfind("TARNEL_", 0) != 0)
            continue;
        auto eq = kv.find('=');
        if (eq == std::string::npos)
            continue;
        c.raw[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    (void)kKeys;

    // A key that is absent leaves the default in place, while a key present with an empty value
    // overwrites the field with an empty string.
    auto s = [&](const char *k, std::string &out) {
        if (auto v = c.get(k))
            out = *v;
    };
    s("TARNEL_DB_URL", c.db_url);
    s("TARNEL_JWT_SECRET", c.jwt_secret);
    s("TARNEL_ANON_KEY", c.anon_key);
    s("TARNEL_SERVICE_KEY", c.service_key);
    s("TARNEL_DATA_DIR", c.data_dir);
    s("TARNEL_PUBLIC_URL", c.public_url);
    s("TARNEL_SMTP_URL", c.smtp_url);
    s("TARNEL_PUSH_URL", c.push_url);
    s("TARNEL_JWT_AUD", c.jwt_aud);
    // rfind is used so an IPv6 address keeps its colons. "[::1]:8080" splits into "[::1]",
    // stripped to "::1", and port 8080. An empty value keeps the default host and port.
    if (auto v = c.get("TARNEL_LISTEN"); v && !v->empty()) {
        auto colon = v->rfind(':');
        if (colon == std::string::npos)
            throw std::runtime_error("Ungültiger Wert für TARNEL_LISTEN: host:port erwartet");
        c.listen_host = v->substr(0, colon);
        if (c.listen_host.size() >= 2 && c.listen_host.front() == '[' && c.listen_host.back() == ']')
            c.listen_host = c.listen_host.substr(1, c.listen_host.size() - 2);
        c.listen_port = static_cast<unsigned short>(to_number("TARNEL_LISTEN", v->substr(colon + 1), 0, 65535));
    }
    if (auto v = c.get("TARNEL_DB_POOL_SIZE"))
        c.db_pool_size = to_number("TARNEL_DB_POOL_SIZE", *v, 1, 500);
    if (auto v = c.get("TARNEL_STATEMENT_TIMEOUT_MS"))
        c.statement_timeout_ms = to_number("TARNEL_STATEMENT_TIMEOUT_MS", *v, 0, 3600000);
    if (auto v = c.get("TARNEL_MAX_BODY_BYTES"))
        c.max_body_bytes = to_number("TARNEL_MAX_BODY_BYTES", *v, 1024, 1L << 32);
    if (auto v = c.get("TARNEL_TRASH_PURGE_INTERVAL"))
        c.trash_purge_interval_s = to_number("TARNEL_TRASH_PURGE_INTERVAL", *v, 1, 31L * 24 * 3600);
    // The setting replaces the default list completely, and blank names are dropped. " a, ,b"
    // gives {"a","b"}, and an empty value gives an empty list.
    if (auto v = c.get("TARNEL_RPC_RATE_LIMITED")) {
        c.rate_limited_functions.clear();
        // When no comma is left, find returns npos, which min clamps to the size, so the text
        // after the last comma is still read.
        for (std::size_t from = 0; from <= v->size();) {
            const auto comma = std::min(v->find(',', from), v->size());
            if (auto name = trim(std::string_view(*v).substr(from, comma - from)); !name.empty())
                c.rate_limited_functions.push_back(std::move(name));
            from = comma + 1;
        }
    }
    if (c.public_url.empty())
        c.public_url = "http://" + c.listen_host + ":" + std::to_string(c.listen_port);
    return c;
}

// All missing names are listed together, joined by ", ". The secret length and the key equality
// are checked only when nothing is missing. An empty result means the settings are sufficient.
std::string Config::missing_for_serving() const
{
    std::string missing;
    auto need = [&](const std::string &v, const char *name) {
        if (v.empty())
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    };
    need(db_url, "TARNEL_DB_URL");
    need(jwt_secret, "TARNEL_JWT_SECRET");
    need(anon_key, "TARNEL_ANON_KEY");
    need(service_key, "TARNEL_SERVICE_KEY");
    if (!missing.empty())
        return "Fehlende Einstellungen: " + missing;
    if (jwt_secret.size() < 32)
        return "TARNEL_JWT_SECRET ist zu kurz (mindestens 32 Zeichen)";
    if (anon_key == service_key)
        return "TARNEL_ANON_KEY und TARNEL_SERVICE_KEY dürfen nicht gleich sein";
    return {};
}

} // namespace tarnel
