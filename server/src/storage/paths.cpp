/*
 * Checks and encodes object names for the file store. known_bucket matches a name against the
 * fixed bucket list. path_problem runs a chain of checks on a path or listing prefix and returns
 * the German reason for the first check that fails. encode_path turns a path into its
 * percent-encoded address form. valid_utf8 is a private helper that path_problem calls before any
 * check on single characters.
 */
#include "storage/paths.hpp"

#include <algorithm>
#include <cstdint>

namespace tarnel::storage {

bool known_bucket(std::string_view bucket)
{
    // Exact, case-sensitive comparison against each listed name, so "Org-Logos" counts as unknown.
    return std::find(kBuckets.begin(), kBuckets.end(), bucket) != kBuckets.end();
}

namespace {
// Walks the string one encoded character at a time. The lead byte decides how many continuation
// bytes (n) follow and supplies the top bits of the code point.
bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c >> 5) == 0x6) {
            n = 1, cp = c & 0x1f;
        } else if ((c >> 4) == 0xe) {
            n = 2, cp = c & 0x0f;
        } else if ((c >> 3) == 0x1e) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // The bytes left, lead included, must number at least n + 1. A two-byte lead as the very
        // last byte has one byte left with n = 1 and fails.
        if (s.size() - i <= n)
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // No overlong forms, surrogates or values beyond U+10FFFF.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff
            || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += n + 1;
    }
    return true;
}
} // namespace

std::string path_problem(std::string_view path, bool prefix)
{
    // Checks run in a fixed order and the first failure wins, so an over-long path that also holds
    // a backslash reports only the length.
    if (path.empty())
        return prefix ? "Ein leeres Präfix ist nicht erlaubt" : "Der Pfad fehlt";
    if (path.size() > 1024)
        return "Der Pfad ist zu lang (höchstens 1024 Bytes)";
    if (!valid_utf8(path))
        return "Der Pfad ist kein gültiges UTF-8";
    for (char ch : path) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == '\\')
            return "Der Pfad enthält unzulässige Zeichen";
    }
    if (path.front() == '/')
        return "Absolute Pfade sind nicht erlaubt";
    std::string_view body = path;
    // Only a prefix may end in "/". As a prefix, "org/" is checked as "org". As an object path,
    // its last segment is empty and it is refused.
    if (prefix && body.back() == '/')
        body.remove_suffix(1);
    std::size_t b = 0;
    for (;;) {
        auto e = body.find('/', b);
        // e is npos for the last segment, which then runs to the end of the body.
        std::string_view seg = body.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
        // "a//b" yields an empty middle segment, and a body ending in "/" yields an empty last
        // one.
        if (seg.empty())
            return "Der Pfad enthält leere Abschnitte (\"//\")";
        if (seg == "." || seg == "..")
            return "Der Pfad darf keine Abschnitte \".\" oder \"..\" enthalten";
        if (seg.size() > 255)
            return "Ein Abschnitt des Pfads ist zu lang (höchstens 255 Bytes)";
        // The store's unfinished writes carry this prefix; the cleanup of leftovers removes them.
        if (seg.substr(0, 5) == ".tmp-")
            return "Namen, die mit \".tmp-\" beginnen, sind dem Server vorbehalten";
        if (e == std::string_view::npos)
            break;
        b = e + 1;
    }
    return {};
}

// Letters, digits, "-_.~" and "/" stay as they are; every other byte becomes %XX with uppercase
// hex. "/" is kept so segments stay apart. Example: "a b/ü" gives "a%20b/%C3%BC".
std::string encode_path(std::string_view path)
{
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size() * 3 / 2);
    for (char ch : path) {
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~' || c == '/') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace tarnel::storage
