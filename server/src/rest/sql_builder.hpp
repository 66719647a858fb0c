#pragma once
// Turns a parsed request into one SQL statement. Every name is looked up in the schema cache
// and emitted as a quoted identifier; every value is a bind parameter.
// Each statement returns one row: body (json text or NULL), page_count, total (or NULL) -
// except plain reads with a body and without a count, which return one column with one JSON
// object per row (see read_from).
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/pg.hpp"
#include "db/schema.hpp"
#include "rest/query_parser.hpp"

namespace tarnel::rest {

struct ReadOptions {
    bool count_exact = false;
    bool singular = false;                  // body is the first row as an object
    bool body = true;                       // false for HEAD
    std::optional<long long> offset, limit; // effective range (query + Range header)
};

struct WriteOptions {
    bool representation = false;
    bool singular = false;
    std::string resolution; // "", "merge-duplicates", "ignore-duplicates"
    bool missing_default = false;
};

std::string quote_ident(const std::string &name);

db::Statement build_read(const db::Schema &s, const db::Table &t, const ParsedQuery &q, const ReadOptions &o);

// `rows` is the request body: an object or an array of objects.
db::Statement build_insert(const db::Schema &s, const db::Table &t, const ParsedQuery &q,
                           const boost::json::value &rows, const std::string &body_text, const WriteOptions &o);
db::Statement build_update(const db::Schema &s, const db::Table &t, const ParsedQuery &q,
                           const boost::json::object &values, const std::string &body_text, const WriteOptions &o);
db::Statement build_delete(const db::Schema &s, const db::Table &t, const ParsedQuery &q, const WriteOptions &o);

// Picks the function by its argument names; `args` is the JSON body. Sets `o.singular` when
// the function returns one row (the answer is then an object).
db::Statement build_rpc(const db::Schema &s, const std::string &name, const boost::json::object &args,
                        const ParsedQuery &q, ReadOptions &o, bool &returns_void);

} // namespace tarnel::rest
