/*
 * Turns a raw URL query string into a ParsedQuery through small recursive-descent parsers.
 * split_query splits on `&` and `=` and percent-decodes each piece. parse_query then sends each
 * key to a specific parser: select, on_conflict, columns and apikey are handled directly. Every
 * other key is split on dots into an embedding path plus a last segment, which is an option
 * (order, limit, offset), an and/or group, or a column filter. The nested parsers share a position
 * index passed by reference and advance it past what they consume, with nesting capped by
 * kMaxDepth. Every rejection is a ParseError; names are checked only for their characters.
 */
#include "rest/query_parser.hpp"
#include "core/text.hpp"

#include <cctype>
#include <charconv>

namespace tarnel::rest {
namespace {

// One cap on nesting, used for and/or groups, select embeddings and the length of embedding paths
// in keys. Anything deeper is refused before the recursion goes further.
constexpr std::size_t kMaxDepth = 16;

// Accepts ASCII letters and digits, `_`, `$`, `-`, blank and every byte of 0x80 or above, so
// multi-byte UTF-8 names pass byte by byte. Dots, quotes, parentheses, commas, colons, `!` and `*`
// are refused.
bool is_name_char(unsigned char c)
{
    return std::isalnum(c) || c == '_' || c == '$' || c == '-' || c == ' ' || c >= 0x80;
}

std::string trim(std::string_view s)
{
    return text::trim(s, " ");
}

// Trims blanks, then requires a non-empty name of at most 252 bytes made only of accepted
// characters, and returns the trimmed form. `what` only names the context in the error message.
std::string check_name(std::string_view raw, const char *what)
{
    std::string n = trim(raw);
    if (n.empty())
        throw ParseError(std::string("Leerer Name für ") + what);
    if (n.size() > 63 * 4)
        throw ParseError(std::string("Name zu lang für ") + what);
    for (unsigned char c : n)
        if (!is_name_char(c))
            throw ParseError(std::string("Ungültiges Zeichen im Namen für ") + what, n);
    return n;
}

// from_chars must consume the whole text, so "", "12x" and "+5" fail (integer from_chars takes no
// plus sign or leading blanks). Negative values and values above 10^12 are refused, for example
// "-1".
long long parse_count(std::string_view v, const char *what)
{
    long long n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size() || n < 0 || n > 1000000000000LL)
        throw ParseError(std::string("Ungültige Zahl für ") + what, std::string(v));
    return n;
}

// Case-sensitive match against the fixed table: "EQ" gives nullopt, which make_filter reports as
// an unknown operator.
std::optional<Op> op_from(std::string_view s)
{
    static const std::pair<const char *, Op> ops[] = {
        {"eq", Op::eq},   {"neq", Op::neq},   {"gt", Op::gt},       {"gte", Op::gte}, {"lt", Op::lt},
        {"lte", Op::lte}, {"like", Op::like}, {"ilike", Op::ilike}, {"in", Op::in},   {"is", Op::is}};
    for (auto &[n, o] : ops)
        if (s == n)
            return o;
    return std::nullopt;
}

// Only `*` is rewritten. A `%` or `_` already in the value passes through and acts as a LIKE
// wildcard, so "ab*" becomes "ab%".
std::string like_pattern(std::string_view v)
{
    std::string out(v);
    for (char &c : out)
        if (c == '*')
            c = '%';
    return out;
}

// Reads one value that may be double-quoted; unquoted values end at `,` or `)` on depth 0.
std::string read_value(std::string_view s, std::size_t &i, bool stop_at_delims)
{
    // Quoted form: a backslash takes the next character literally, and i ends just after the
    // closing quote, leaving anything after it to the caller. Unquoted form: parentheses are
    // counted so "f(a,b)" stays one value, and at depth 0 it stops on `,` or `)` with i left on
    // that delimiter. With stop_at_delims false it reads to the end.
    std::string out;
    if (i < s.size() && s[i] == '"') {
        ++i;
        for (;;) {
            if (i >= s.size())
                throw ParseError("Anführungszeichen nicht geschlossen", std::string(s));
            char c = s[i++];
            if (c == '\\' && i < s.size()) {
                out += s[i++];
            } else if (c == '"') {
                break;
            } else {
                out += c;
            }
        }
        return out;
    }
    int depth = 0;
    while (i < s.size()) {
        char c = s[i];
        if (stop_at_delims && depth == 0 && (c == ',' || c == ')'))
            break;
        if (c == '(')
            ++depth;
        if (c == ')')
            --depth;
        out += c;
        ++i;
    }
    return out;
}

// The whole value must be wrapped in parentheses. For example "(a, \"b,c\" ,d)" gives
// ["a","b,c","d"], and "()" or "( )" gives an empty list. Unquoted items end only at the next
// comma and are trimmed.
std::vector<std::string> parse_in_list(std::string_view v)
{
    if (v.size() < 2 || v.front() != '(' || v.back() != ')')
        throw ParseError("Liste in Klammern erwartet: in.(a,b)", std::string(v));
    std::string_view inner = v.substr(1, v.size() - 2);
    std::vector<std::string> out;
    if (trim(inner).empty())
        return out;
    std::size_t i = 0;
    for (;;) {
        while (i < inner.size() && inner[i] == ' ')
            ++i;
        std::string item;
        // A quoted item ends at its closing quote. After the blanks that follow, anything but a
        // comma or the end (as in "\"a\"x") throws below.
        if (i < inner.size() && inner[i] == '"') {
            item = read_value(inner, i, true);
        } else {
            while (i < inner.size() && inner[i] != ',')
                item += inner[i++];
            item = trim(item);
        }
        out.push_back(std::move(item));
        while (i < inner.size() && inner[i] == ' ')
            ++i;
        if (i >= inner.size())
            break;
        if (inner[i] != ',')
            throw ParseError("Komma erwartet in der Liste", std::string(v));
        ++i;
    }
    return out;
}

// Strips an optional "not." and splits at the next dot. The value is everything after that dot, so
// "eq.1.5" keeps "1.5" whole. "not.in.(1,2)" gives negated, Op::in, list ["1","2"].
Filter make_filter(const std::string &column, std::string_view opval, bool in_group)
{
    Filter f;
    f.column = column;
    if (opval.substr(0, 4) == "not.") {
        f.negated = true;
        opval.remove_prefix(4);
    }
    auto dot = opval.find('.');
    if (dot == std::string_view::npos)
        throw ParseError("Operator fehlt: erwartet wird z. B. eq.wert", std::string(opval));
    auto op = op_from(opval.substr(0, dot));
    if (!op)
        throw ParseError("Unbekannter Operator \"" + std::string(opval.substr(0, dot)) + "\"");
    f.op = *op;
    std::string_view v = opval.substr(dot + 1);
    switch (f.op) {
    case Op::in:
        f.list = parse_in_list(v);
        break;
    case Op::is: {
        // Case-insensitive, so "NULL" and "True" are accepted.
        std::string low;
        for (char c : v)
            low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (low == "null")
            f.is = IsValue::null;
        else if (low == "true")
            f.is = IsValue::true_;
        else if (low == "false")
            f.is = IsValue::false_;
        else if (low == "unknown")
            f.is = IsValue::unknown;
        else
            throw ParseError("is erlaubt nur null, true, false oder unknown", std::string(v));
        break;
    }
    case Op::like:
    case Op::ilike:
        f.value = like_pattern(v);
        break;
    // Comparison operators keep the value as raw text with no conversion.
    default:
        f.value = std::string(v);
    }
    (void)in_group;
    return f;
}

// Parses the items of a group starting after '('; stops after the matching ')'.
void parse_group_items(std::string_view s, std::size_t &i, Condition &group, std::size_t depth)
{
    // Reads comma-separated items until the `)` that closes this group and leaves i after it. For
    // "(a.eq.1,and(b.gt.2,c.is.null))" starting at index 1, it reads filter a, recurses into the
    // and-group for b and c, and then returns at the last `)`.
    if (depth > kMaxDepth)
        throw ParseError("Zu tief verschachtelte and/or-Ausdrücke");
    for (;;) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        if (i >= s.size())
            throw ParseError("Klammer nicht geschlossen", std::string(s));
        bool negated = false;
        // "not." means group negation only when and( or or( follows right after it. Otherwise i
        // does not move, and "not" is read below as a column name.
        if (s.substr(i, 4) == "not.") {
            std::size_t j = i + 4;
            if (s.substr(j, 4) == "and(" || s.substr(j, 3) == "or(") {
                negated = true;
                i = j;
            }
        }
        if (s.substr(i, 4) == "and(" || s.substr(i, 3) == "or(") {
            Condition sub;
            sub.is_group = true;
            sub.is_or = s[i] == 'o';
            sub.negated = negated;
            // Skips "or(" (3 characters) or "and(" (4), leaving i on the group's first item.
            i += sub.is_or ? 3 : 4;
            parse_group_items(s, i, sub, depth + 1);
            group.children.push_back(std::move(sub));
        } else {
            // column.[not.]op.value
            std::size_t dot = s.find('.', i);
            if (dot == std::string_view::npos)
                throw ParseError("Filter ohne Operator im Ausdruck", std::string(s.substr(i)));
            // The column is everything before the first dot, so a column name inside a group
            // cannot contain a dot.
            std::string column = check_name(s.substr(i, dot - i), "Spalte");
            i = dot + 1;
            std::size_t start = i;
            if (s.substr(i, 4) == "not.")
                i += 4;
            std::size_t d2 = s.find('.', i);
            if (d2 == std::string_view::npos)
                throw ParseError("Filter ohne Wert im Ausdruck", std::string(s.substr(start)));
            // prefix keeps "op." or "not.op." so make_filter sees the same form as a top-level
            // filter value.
            std::string prefix(s.substr(start, d2 + 1 - start));
            i = d2 + 1;
            std::string value;
            std::string_view opname = s.substr(start, d2 - start);
            if (opname == "in" || opname == "not.in") {
                // The list keeps its parentheses and quotes for parse_in_list.
                if (i >= s.size() || s[i] != '(')
                    throw ParseError("Liste in Klammern erwartet: in.(a,b)");
                // Scans to the `)` that matches the opening one, skipping quoted text with its
                // escapes, so "(1,\")\",2)" is taken whole with its parentheses.
                int depth_p = 0;
                bool quoted = false;
                std::size_t b = i;
                for (; i < s.size(); ++i) {
                    char c = s[i];
                    if (quoted) {
                        if (c == '\\')
                            ++i;
                        else if (c == '"')
                            quoted = false;
                        continue;
                    }
                    if (c == '"')
                        quoted = true;
                    else if (c == '(')
                        ++depth_p;
                    else if (c == ')' && --depth_p == 0) {
                        ++i;
                        break;
                    }
                }
                // Still nonzero only if the end was reached before the matching `)`.
                if (depth_p != 0)
                    throw ParseError("Klammer nicht geschlossen", std::string(s));
                value = std::string(s.substr(b, i - b));
            } else {
                // Stops on `,` or `)` at depth 0, leaving i there for the separator check below.
                value = read_value(s, i, true);
            }
            Condition c;
            c.filter = make_filter(column, prefix + value, true);
            group.children.push_back(std::move(c));
        }
        while (i < s.size() && s[i] == ' ')
            ++i;
        if (i >= s.size())
            throw ParseError("Klammer nicht geschlossen", std::string(s));
        if (s[i] == ',') {
            ++i;
            continue;
        }
        if (s[i] == ')') {
            ++i;
            if (group.children.empty())
                throw ParseError("Leerer and/or-Ausdruck");
            return;
        }
        throw ParseError("Komma oder Klammer erwartet", std::string(s.substr(i)));
    }
}

// Grammar per item: `*`, or [alias:]name[::cast][!hint...][(children)], separated by commas. At
// the top level the list ends at the end of the text; when nested it ends after its `)`. For
// example "nm:name::text,author!inner(id)" gives a column with alias and cast, plus an inner
// embedding with one child.
std::vector<SelectItem> parse_select_list(std::string_view s, std::size_t &i, std::size_t depth, bool nested)
{
    if (depth > kMaxDepth)
        throw ParseError("Zu tief verschachtelte Einbettung");
    std::vector<SelectItem> items;
    for (;;) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        // One token up to , ( ) : or end
        auto read_token = [&]() {
            std::size_t b = i;
            while (i < s.size() && s[i] != ',' && s[i] != '(' && s[i] != ')' && s[i] != ':' && s[i] != '!')
                ++i;
            return s.substr(b, i - b);
        };
        SelectItem item;
        std::string_view tok = read_token();
        // A single `:` marks the token before it as alias; `::` is left for the cast check below.
        if (i < s.size() && s[i] == ':' && !(i + 1 < s.size() && s[i + 1] == ':')) {
            item.alias = check_name(tok, "Alias");
            ++i;
            tok = read_token();
        }
        std::string name(trim(tok));
        // The cast is the trimmed text up to `,` or `)`, with no name check here.
        if (i + 1 < s.size() && s[i] == ':' && s[i + 1] == ':') {
            i += 2;
            std::size_t b = i;
            while (i < s.size() && s[i] != ',' && s[i] != ')')
                ++i;
            item.cast = trim(s.substr(b, i - b));
            if (item.cast.empty())
                throw ParseError("Leerer Typ nach ::");
        }
        // A bare `*` only. "x:*" goes to check_name and is refused because `*` is not a name
        // character.
        if (name == "*" && item.alias.empty() && item.cast.empty()) {
            item.kind = SelectItem::Kind::star;
            item.name = "*";
        } else {
            item.name = check_name(name, "Spalte oder Tabelle");
            if (i < s.size() && s[i] == '!') {
                // Each `!word` is one hint. "inner" sets inner, "left" is accepted without
                // changing anything, and any other word becomes hint (the last one wins). An
                // embedding `(` must follow the hints.
                while (i < s.size() && s[i] == '!') {
                    ++i;
                    std::size_t b = i;
                    while (i < s.size() && s[i] != '!' && s[i] != '(' && s[i] != ',' && s[i] != ')')
                        ++i;
                    std::string h = check_name(s.substr(b, i - b), "Hinweis");
                    if (h == "inner")
                        item.inner = true;
                    else if (h == "left") {
                    } else
                        item.hint = h;
                }
                if (i >= s.size() || s[i] != '(')
                    throw ParseError("Nach ! wird eine Einbettung (...) erwartet");
            }
            if (i < s.size() && s[i] == '(') {
                // An embedding cannot also carry a cast.
                if (!item.cast.empty())
                    throw ParseError("Typumwandlung einer Einbettung ist nicht möglich");
                ++i;
                item.kind = SelectItem::Kind::embed;
                item.children = parse_select_list(s, i, depth + 1, true);
            }
        }
        items.push_back(std::move(item));
        while (i < s.size() && s[i] == ' ')
            ++i;
        // Reaching the end is valid only at the top level, and a `)` is valid only in a nested
        // list.
        if (i >= s.size()) {
            if (nested)
                throw ParseError("Klammer nicht geschlossen in select");
            return items;
        }
        if (s[i] == ',') {
            ++i;
            continue;
        }
        if (s[i] == ')') {
            if (!nested)
                throw ParseError("Unerwartete Klammer in select");
            ++i;
            return items;
        }
        // The details hold at most 20 characters of the rest.
        throw ParseError("Unerwartetes Zeichen in select", std::string(s.substr(i, 20)));
    }
}

// Returns -1 for any non-hex character, which decode treats as an error.
int hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// `+` becomes a blank and %XX becomes one byte, so "a%2Cb+c" gives "a,b c". The NUL and UTF-8
// checks run on the decoded bytes, because %00 or a lone %C3 only becomes visible after decoding.
std::string decode(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+')
            out += ' ';
        else if (c == '%') {
            // Two hex digits must follow the `%`.
            if (i + 2 >= s.size())
                throw ParseError("Unvollständige %-Kodierung");
            int h = hex(s[i + 1]), l = hex(s[i + 2]);
            if (h < 0 || l < 0)
                throw ParseError("Ungültige %-Kodierung");
            out += static_cast<char>(h * 16 + l);
            i += 2;
        } else
            out += c;
    }
    if (out.find('\0') != std::string::npos)
        throw ParseError("NUL-Zeichen sind nicht erlaubt");
    if (!valid_utf8(out))
        throw ParseError("Ungültiges UTF-8 in der Anfrage");
    return out;
}

// Splits on every dot and keeps empty parts: "a..b" gives ["a","","b"] and "" gives [""]. There is
// always at least one element, which parse_order (parts[0]) and parse_query (parts.back()) rely
// on.
std::vector<std::string> split_path(const std::string &key)
{
    std::vector<std::string> parts;
    std::size_t b = 0;
    for (;;) {
        auto d = key.find('.', b);
        parts.push_back(key.substr(b, d == std::string::npos ? std::string::npos : d - b));
        if (d == std::string::npos)
            break;
        b = d + 1;
    }
    return parts;
}

} // namespace

// The lead byte sets n, the number of continuation bytes. The function refuses C0/C1 leads
// (overlong 2-byte forms), leads above F4, truncated sequences, continuation bytes not of the form
// 10xxxxxx, overlong 3- and 4-byte forms, code points above 10FFFF and surrogates D800–DFFF.
// Example: E2 82 AC gives n=2 and cp 0x20AC, which is accepted.
bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (n < 0 || (n == 1 && c < 0xC2) || (n == 3 && c > 0xF4))
            return false;
        if (n > 0 && i + n >= s.size())
            return false;
        // 0x3F >> n keeps 5, 4 or 3 payload bits of the lead byte for n = 1, 2 or 3.
        unsigned cp = n == 0 ? c : c & (0x3F >> n);
        for (int k = 1; k <= n; ++k) {
            unsigned char cc = s[i + k];
            if ((cc >> 6) != 2)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Splits on `&` before decoding, so %26 inside a value stays data, and each part is split at its
// first `=` only. "a=1&&b&x=a=b" gives (a,1), (b,""), (x,"a=b"). Empty parts are skipped, and `b
// <= size` makes sure the last part is read.
std::vector<std::pair<std::string, std::string>> split_query(std::string_view raw)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t b = 0;
    while (b <= raw.size()) {
        auto e = raw.find('&', b);
        if (e == std::string_view::npos)
            e = raw.size();
        std::string_view part = raw.substr(b, e - b);
        if (!part.empty()) {
            auto eq = part.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(decode(part), std::string());
            else
                out.emplace_back(decode(part.substr(0, eq)), decode(part.substr(eq + 1)));
        }
        b = e + 1;
    }
    return out;
}

std::vector<SelectItem> parse_select(std::string_view text)
{
    std::size_t i = 0;
    auto items = parse_select_list(text, i, 0, false);
    return items;
}

// "name.desc.nullslast, id" gives name descending with nulls last, then id with no explicit
// direction. Empty text or a trailing comma produces an empty term, which check_name refuses.
// Later modifiers override earlier ones, so "x.asc.desc" sorts descending.
std::vector<OrderTerm> parse_order(std::string_view text)
{
    std::vector<OrderTerm> out;
    std::size_t b = 0;
    while (b <= text.size()) {
        auto e = text.find(',', b);
        if (e == std::string_view::npos)
            e = text.size();
        std::string term = trim(text.substr(b, e - b));
        auto parts = split_path(term);
        OrderTerm t;
        t.column = check_name(parts[0], "Sortierung");
        for (std::size_t k = 1; k < parts.size(); ++k) {
            const auto &p = parts[k];
            if (p == "asc")
                t.desc = false;
            else if (p == "desc")
                t.desc = true;
            else if (p == "nullsfirst")
                t.nulls_first = true;
            else if (p == "nullslast")
                t.nulls_first = false;
            else
                throw ParseError("Unbekannte Sortierangabe \"" + p + "\"");
        }
        out.push_back(std::move(t));
        b = e + 1;
    }
    return out;
}

Filter parse_filter(const std::string &column, std::string_view value)
{
    // The column name is checked before the value is parsed.
    return make_filter(check_name(column, "Spalte"), value, false);
}

// The text must start with `(`, and only blanks may follow the closing `)`, so "(a.eq.1) x"
// throws.
Condition parse_logic(std::string_view text, bool is_or, bool negated)
{
    Condition g;
    g.is_group = true;
    g.is_or = is_or;
    g.negated = negated;
    if (text.empty() || text.front() != '(')
        throw ParseError("Ausdruck in Klammern erwartet", std::string(text));
    std::size_t i = 1;
    parse_group_items(text, i, g, 0);
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i != text.size())
        throw ParseError("Zeichen nach der schließenden Klammer", std::string(text.substr(i)));
    return g;
}

// Repeated keys behave differently: select and columns replace earlier values, on_conflict
// appends, and filters and groups accumulate as conditions. For other keys, "authors.not.or" gives
// path ["authors"] with a negated or-group, and "name" gives a root filter on column name.
ParsedQuery parse_query(std::string_view raw)
{
    ParsedQuery q;
    auto pairs = split_query(raw);
    // The cap counts pairs after the whole string has been split and decoded.
    if (pairs.size() > 1000)
        throw ParseError("Zu viele Parameter");
    for (auto &[key, value] : pairs) {
        if (key == "select") {
            q.select = parse_select(value);
            q.select_given = true;
            continue;
        }
        if (key == "on_conflict") {
            std::size_t b = 0;
            // An empty value or "a,,b" produces an empty name, which check_name refuses.
            while (b <= value.size()) {
                auto e = value.find(',', b);
                if (e == std::string::npos)
                    e = value.size();
                q.on_conflict.push_back(check_name(std::string_view(value).substr(b, e - b), "on_conflict"));
                b = e + 1;
            }
            continue;
        }
        if (key == "columns") {
            std::vector<std::string> cols;
            std::size_t b = 0;
            while (b <= value.size()) {
                auto e = value.find(',', b);
                if (e == std::string::npos)
                    e = value.size();
                cols.push_back(check_name(std::string_view(value).substr(b, e - b), "columns"));
                b = e + 1;
            }
            q.columns = std::move(cols);
            continue;
        }
        if (key == "apikey") {
            q.apikey = value;
            continue;
        }
        auto parts = split_path(key);
        for (auto &p : parts)
            if (p.empty())
                throw ParseError("Leerer Name im Parameter", key);
        // The last segment decides the meaning. order, limit, offset, or and and are matched
        // before any column name.
        std::string last = parts.back();
        parts.pop_back();
        bool negated_group = false;
        // "not" counts as negation only right before or/and. In any other position it stays a path
        // segment.
        if ((last == "or" || last == "and") && !parts.empty() && parts.back() == "not") {
            negated_group = true;
            parts.pop_back();
        }
        std::vector<std::string> path;
        for (auto &p : parts)
            path.push_back(check_name(p, "Einbettung"));
        if (path.size() > kMaxDepth)
            throw ParseError("Zu tief verschachtelte Einbettung");
        // operator[] creates the node on its first mention. The SQL builder later refuses paths
        // that no embedding consumes.
        auto &node = q.nodes[path];
        if (last == "order")
            node.order = parse_order(value);
        else if (last == "limit")
            node.limit = parse_count(value, "limit");
        else if (last == "offset")
            node.offset = parse_count(value, "offset");
        else if (last == "or" || last == "and")
            node.conditions.push_back(parse_logic(value, last == "or", negated_group));
        else {
            Condition c;
            c.filter = parse_filter(last, value);
            node.conditions.push_back(std::move(c));
        }
    }
    return q;
}

} // namespace tarnel::rest
