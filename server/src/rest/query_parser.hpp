#pragma once
// The REST query string (PostgREST syntax) as a typed request. Pure functions without I/O
// or schema knowledge; names are checked later against the schema cache.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel::rest {

struct ParseError : std::runtime_error {
    std::string details;
    ParseError(const std::string &msg, std::string det = {}) : std::runtime_error(msg), details(std::move(det)) { }
};

enum class Op { eq, neq, gt, gte, lt, lte, like, ilike, in, is };
enum class IsValue { null, true_, false_, unknown };

struct Filter {
    std::string column;
    bool negated = false;
    Op op = Op::eq;
    std::string value;             // eq..ilike (like patterns with * already turned into %)
    std::vector<std::string> list; // in
    IsValue is = IsValue::null;    // is
};

// A filter or a nested and/or group.
struct Condition {
    bool is_group = false;
    Filter filter;                   // when !is_group
    bool is_or = false;              // when is_group
    bool negated = false;            // when is_group
    std::vector<Condition> children; // when is_group
};

struct OrderTerm {
    std::string column;
    bool desc = false;
    std::optional<bool> nulls_first;
};

struct SelectItem {
    enum class Kind { star, column, embed } kind = Kind::column;
    std::string name;   // column or relation
    std::string alias;  // output name; empty = name
    std::string cast;   // ::type, empty = none
    std::string hint;   // relation!hint(...): foreign key or column name
    bool inner = false; // relation!inner(...)
    std::vector<SelectItem> children;
    const std::string &key() const { return alias.empty() ? name : alias; }
};

// Filters, order and range of one node: the root table (empty path) or an embedded resource.
struct NodeOptions {
    std::vector<Condition> conditions; // all must hold
    std::vector<OrderTerm> order;
    std::optional<long long> limit, offset;
};

struct ParsedQuery {
    std::vector<SelectItem> select; // empty when not given (= *)
    bool select_given = false;
    std::map<std::vector<std::string>, NodeOptions> nodes;
    std::vector<std::string> on_conflict;
    std::optional<std::vector<std::string>> columns;
    std::optional<std::string> apikey; // `apikey` query parameter
};

// Splits and percent-decodes ("+" is a blank) a raw query string. Refuses bad escapes,
// invalid UTF-8 and NUL characters.
std::vector<std::pair<std::string, std::string>> split_query(std::string_view raw);

ParsedQuery parse_query(std::string_view raw);
std::vector<SelectItem> parse_select(std::string_view text);
std::vector<OrderTerm> parse_order(std::string_view text);
// `value` is what follows "column=" (e.g. "not.in.(1,2)").
Filter parse_filter(const std::string &column, std::string_view value);
// `text` is a parenthesised list as in or=(a.eq.1,and(b.gt.2,c.is.null)).
Condition parse_logic(std::string_view text, bool is_or, bool negated);

bool valid_utf8(std::string_view s);

} // namespace tarnel::rest
