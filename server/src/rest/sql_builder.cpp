/*
 * Turns a ParsedQuery and the schema cache into parameterised PostgreSQL statements for reads,
 * inserts, updates, deletes and function calls. A Builder is made per statement; it collects bound
 * values as $n parameters, hands out table aliases and records which query nodes (root or embedded
 * paths) were consumed. Reads return either one JSON text per row, or a single row holding body,
 * page count and total count. Writes run inside a CTE "_w" whose rows are then shaped by the same
 * select list. Each builder creates all SQL fragments first, then calls check_all_nodes_used, and
 * only then moves out the parameter list.
 */
#include "rest/sql_builder.hpp"

#include <boost/json.hpp>
#include <set>

#include "core/api_error.hpp"

namespace tarnel::rest {

// Doubles every `"`, so a"b becomes "a""b" and any character in a name stays inside the
// identifier.
std::string quote_ident(const std::string &name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

namespace {

using db::Table;

// Every parse-level rejection here becomes HTTP 400 with code PGRST100.
ApiError bad_request(const std::string &msg, std::optional<std::string> details = std::nullopt)
{
    return ApiError(400, "PGRST100", msg, std::move(details));
}

ApiError unknown_column(const Table &t, const std::string &col)
{
    return ApiError(400, "42703",
                    "Die Spalte \"" + col + "\" gibt es in \"" + t.name + "\" nicht (column does not exist)");
}

// Maps an allow-list of cast names to the SQL type written into the statement. "int4" becomes
// integer, and any unlisted name such as "money" gives 400. Only names from the table reach the
// SQL text.
std::string cast_type(const std::string &c)
{
    static const std::pair<const char *, const char *> ok[] = {{"text", "text"},
                                                               {"int", "integer"},
                                                               {"integer", "integer"},
                                                               {"int4", "integer"},
                                                               {"bigint", "bigint"},
                                                               {"int8", "bigint"},
                                                               {"numeric", "numeric"},
                                                               {"float", "double precision"},
                                                               {"float8", "double precision"},
                                                               {"boolean", "boolean"},
                                                               {"bool", "boolean"},
                                                               {"date", "date"},
                                                               {"timestamptz", "timestamptz"},
                                                               {"timestamp", "timestamp"},
                                                               {"json", "json"},
                                                               {"jsonb", "jsonb"},
                                                               {"uuid", "uuid"},
                                                               {"varchar", "varchar"}};
    for (auto &[k, v] : ok)
        if (c == k)
            return v;
    throw bad_request("Typumwandlung nach \"" + c + "\" wird nicht unterstützt");
}

// Builds a PostgreSQL array literal with every element double-quoted and `"` and `\` escaped, so
// ["a","b\"c"] becomes {"a","b\"c"}. Because of the quoting, an element "NULL" stays the string
// NULL.
std::string array_literal(const std::vector<std::string> &items)
{
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

// One resolved embedding: the foreign key, the direction it is read in, and the table whose rows
// are embedded.
struct Relationship {
    const db::ForeignKey *fk = nullptr;
    bool to_many = false; // the embedded table holds the key
    const Table *target = nullptr;
};

// Both references must outlive the Builder. Aliases and parameter numbers are unique within one
// Builder, so nested subqueries of one statement never clash.
class Builder {
public:
    Builder(const db::Schema &s, const ParsedQuery &q) : s_(s), q_(q) { }

    // params[k] is placeholder $(k+1); nullopt stands for SQL NULL, used by build_rpc.
    std::vector<std::optional<std::string>> params;

    // The first call returns "$1", the next "$2", and so on.
    std::string bind(std::string v)
    {
        params.emplace_back(std::move(v));
        return "$" + std::to_string(params.size());
    }

    // Gives t0, t1, …, which cannot collide with the fixed names "_t", "_r", "_w" and "_e" +
    // alias.
    std::string alias() { return "t" + std::to_string(next_alias_++); }

    // Marks a path as used only on a hit; paths without options give nullptr.
    const NodeOptions *node(const std::vector<std::string> &path)
    {
        auto it = q_.nodes.find(path);
        if (it == q_.nodes.end())
            return nullptr;
        used_.insert(path);
        return &it->second;
    }

    // Must run after every node lookup of the statement. Any path in the query that no embedding
    // or root consumed, such as "books.order=…" without books in select, gives PGRST108 with the
    // path joined by dots.
    void check_all_nodes_used()
    {
        for (auto &[path, _] : q_.nodes)
            if (!used_.count(path)) {
                std::string p;
                for (auto &x : path)
                    p += (p.empty() ? "" : ".") + x;
                throw ApiError(400, "PGRST108",
                               "\"" + p
                                   + "\" ist in dieser Anfrage keine eingebettete Tabelle (not an embedded resource)");
            }
    }

    // Validates the column against the table; unknown names give 400 with code 42703.
    std::string column_ref(const Table &t, const std::string &a, const std::string &col)
    {
        if (!t.column(col))
            throw unknown_column(t, col);
        return quote_ident(a) + "." + quote_ident(col);
    }

    // Every value is bound as a parameter; like and ilike compare the column cast to text. For
    // example {price, gt, "5"} on alias t0 gives "t0"."price" > $1. A negated filter is wrapped as
    // NOT (…).
    std::string filter_sql(const Table &t, const std::string &a, const Filter &f)
    {
        std::string col = column_ref(t, a, f.column);
        std::string sql;
        switch (f.op) {
        case Op::eq:
            sql = col + " = " + bind(f.value);
            break;
        case Op::neq:
            sql = col + " <> " + bind(f.value);
            break;
        case Op::gt:
            sql = col + " > " + bind(f.value);
            break;
        case Op::gte:
            sql = col + " >= " + bind(f.value);
            break;
        case Op::lt:
            sql = col + " < " + bind(f.value);
            break;
        case Op::lte:
            sql = col + " <= " + bind(f.value);
            break;
        case Op::like:
            sql = col + "::text LIKE " + bind(f.value);
            break;
        case Op::ilike:
            sql = col + "::text ILIKE " + bind(f.value);
            break;
        case Op::in:
            // An empty list ("in.()") becomes the constant false and binds nothing.
            sql = f.list.empty() ? std::string("false") : col + " = ANY(" + bind(array_literal(f.list)) + ")";
            break;
        case Op::is:
            sql = col
                  + (f.is == IsValue::null     ? " IS NULL"
                     : f.is == IsValue::true_  ? " IS TRUE"
                     : f.is == IsValue::false_ ? " IS FALSE"
                                               : " IS UNKNOWN");
            break;
        }
        return f.negated ? "NOT (" + sql + ")" : sql;
    }

    // Groups nest recursively: or(a.eq.1,and(b.gt.2)) gives ("t0"."a" = $1 OR ("t0"."b" > $2)),
    // with NOT in front when negated.
    std::string condition_sql(const Table &t, const std::string &a, const Condition &c)
    {
        if (!c.is_group)
            return filter_sql(t, a, c.filter);
        std::string sql = "(";
        for (std::size_t i = 0; i < c.children.size(); ++i) {
            if (i)
                sql += c.is_or ? " OR " : " AND ";
            sql += condition_sql(t, a, c.children[i]);
        }
        sql += ")";
        return c.negated ? "NOT " + sql : sql;
    }

    // Returns an empty string when there is no node or no conditions, and callers add WHERE only
    // when the result is non-empty. Top-level conditions are joined with AND.
    std::string where_sql(const Table &t, const std::string &a, const NodeOptions *n)
    {
        std::string sql;
        if (n)
            for (const auto &c : n->conditions)
                sql += (sql.empty() ? "" : " AND ") + condition_sql(t, a, c);
        return sql;
    }

    // The direction is always written out; NULLS FIRST/LAST appears only when nulls_first was
    // given.
    std::string order_sql(const Table &t, const std::string &a, const NodeOptions *n)
    {
        if (!n || n->order.empty())
            return {};
        std::string sql = " ORDER BY ";
        for (std::size_t i = 0; i < n->order.size(); ++i) {
            const auto &o = n->order[i];
            if (i)
                sql += ", ";
            sql += column_ref(t, a, o.column) + (o.desc ? " DESC" : " ASC");
            if (o.nulls_first)
                sql += *o.nulls_first ? " NULLS FIRST" : " NULLS LAST";
        }
        return sql;
    }

    // Values are bound as text and cast to bigint. An offset of 0 is left out, but a limit of 0 is
    // kept.
    std::string range_sql(std::optional<long long> limit, std::optional<long long> offset)
    {
        std::string sql;
        if (limit)
            sql += " LIMIT " + bind(std::to_string(*limit)) + "::bigint";
        if (offset && *offset > 0)
            sql += " OFFSET " + bind(std::to_string(*offset)) + "::bigint";
        return sql;
    }

    // If the name is a table, foreign keys in either direction count: to_many when the embedded
    // table references the parent, otherwise many-to-one. Any other name matches only the parent's
    // many-to-one keys by constraint name or single key column. A hint narrows the keys the same
    // way. Exactly one match is required: none gives 400 PGRST200, several give 300 PGRST201
    // listing the constraint names.
    Relationship resolve(const Table &parent, const SelectItem &item)
    {
        std::vector<Relationship> found;
        auto hint_ok = [&](const db::ForeignKey &fk) {
            if (item.hint.empty())
                return true;
            if (fk.name == item.hint)
                return true;
            if (fk.from_columns.size() == 1 && fk.from_columns[0] == item.hint)
                return true;
            return false;
        };
        if (const Table *target = s_.table(item.name)) {
            for (const auto &fk : s_.foreign_keys) {
                if (!hint_ok(fk))
                    continue;
                if (fk.from_table == target->name && fk.to_table == parent.name)
                    found.push_back({&fk, true, target});
                if (fk.from_table == parent.name && fk.to_table == target->name) {
                    // A self-reference matches both ways; the hint or the plain name decides.
                    if (target->name == parent.name && !found.empty() && found.back().fk == &fk && item.hint.empty())
                        continue;
                    found.push_back({&fk, false, target});
                }
            }
        } else {
            // Embedding by the key column or the constraint name of a many-to-one relationship.
            for (const auto &fk : s_.foreign_keys)
                if (fk.from_table == parent.name && !fk.via_view
                    && (fk.name == item.name || (fk.from_columns.size() == 1 && fk.from_columns[0] == item.name))
                    && hint_ok(fk))
                    if (const Table *target = s_.table(fk.to_table))
                        found.push_back({&fk, false, target});
        }
        if (found.empty())
            throw ApiError(400, "PGRST200",
                           "Keine Beziehung zwischen \"" + parent.name + "\" und \"" + item.name
                               + "\" im Schema-Cache gefunden (relationship not found)",
                           std::nullopt, "Fremdschlüssel prüfen oder den Namen mit !hinweis eindeutig machen.");
        if (found.size() > 1) {
            std::string names;
            for (auto &r : found)
                names += (names.empty() ? "" : ", ") + r.fk->name;
            throw ApiError(300, "PGRST201",
                           "Mehr als eine Beziehung zwischen \"" + parent.name + "\" und \"" + item.name
                               + "\" gefunden",
                           names, "Mit " + item.name + "!<fremdschlüssel>(...) eine davon wählen.");
        }
        return found.front();
    }

    // Pairs the key columns by index. For books(author_id) → authors(id) embedded as to-many under
    // t0 with child t1, this gives "t1"."author_id" = "t0"."id".
    std::string join_sql(const Relationship &r, const std::string &child_alias, const std::string &parent_alias)
    {
        std::string sql;
        const auto &fk = *r.fk;
        for (std::size_t i = 0; i < fk.from_columns.size(); ++i) {
            if (i)
                sql += " AND ";
            if (r.to_many)
                sql += quote_ident(child_alias) + "." + quote_ident(fk.from_columns[i]) + " = "
                       + quote_ident(parent_alias) + "." + quote_ident(fk.to_columns[i]);
            else
                sql += quote_ident(child_alias) + "." + quote_ident(fk.to_columns[i]) + " = "
                       + quote_ident(parent_alias) + "." + quote_ident(fk.from_columns[i]);
        }
        return sql;
    }

    // Looks up path+key first (the alias if there is one). For aliased items it falls back to
    // path+name, so "writer:authors(name)" also picks up options given as "authors.name=eq.x".
    const NodeOptions *embed_node(std::vector<std::string> path, const SelectItem &item)
    {
        auto with_key = path;
        with_key.push_back(item.key());
        if (auto n = node(with_key))
            return n;
        if (!item.alias.empty()) {
            path.push_back(item.name);
            return node(path);
        }
        return nullptr;
    }

    // The select list of a node; `extra_where` collects !inner conditions for its FROM.
    std::string select_list(const Table &t, const std::string &a, const std::vector<SelectItem> &items,
                            const std::vector<std::string> &path, std::string &extra_where)
    {
        // No select items means select was not given, so all columns are returned.
        if (items.empty())
            return quote_ident(a) + ".*";
        std::string sql;
        for (const auto &item : items) {
            if (!sql.empty())
                sql += ", ";
            switch (item.kind) {
            case SelectItem::Kind::star:
                sql += quote_ident(a) + ".*";
                break;
            case SelectItem::Kind::column: {
                sql += column_ref(t, a, item.name);
                if (!item.cast.empty())
                    sql += "::" + cast_type(item.cast);
                // Every column gets AS key, so the JSON field names are the alias or the column
                // name.
                sql += " AS " + quote_ident(item.key());
                break;
            }
            case SelectItem::Kind::embed: {
                // The child alias is taken before recursing, so deeper embeddings get higher
                // numbers. The children's own options are looked up under child_path, built from
                // the key.
                Relationship r = resolve(t, item);
                const Table &ct = *r.target;
                std::string ca = alias();
                auto child_path = path;
                child_path.push_back(item.key());
                const NodeOptions *n = embed_node(path, item);
                std::string inner_where;
                std::string list = select_list(ct, ca, item.children, child_path, inner_where);
                std::string where = join_sql(r, ca, a);
                std::string conds = where_sql(ct, ca, n);
                if (!conds.empty())
                    where += " AND " + conds;
                if (!inner_where.empty())
                    where += " AND " + inner_where;
                std::string from =
                    " FROM " + quote_ident(ct.schema) + "." + quote_ident(ct.name) + " AS " + quote_ident(ca);
                std::string ea = "_" + ca;
                // To-many: json_agg over the child rows with the child's order and range, or '[]'
                // when there are none. To-one: row_to_json of the first row, or NULL; the child's
                // order and range are not applied there.
                if (r.to_many) {
                    sql += "(SELECT coalesce(json_agg(" + quote_ident(ea) + "), '[]') FROM (SELECT " + list + from
                           + " WHERE " + where + order_sql(ct, ca, n)
                           + range_sql(n ? n->limit : std::nullopt, n ? n->offset : std::nullopt) + ") AS "
                           + quote_ident(ea) + ")";
                } else {
                    sql += "(SELECT row_to_json(" + quote_ident(ea) + ") FROM (SELECT " + list + from + " WHERE "
                           + where + " LIMIT 1) AS " + quote_ident(ea) + ")";
                }
                sql += " AS " + quote_ident(item.key());
                // With !inner, an EXISTS repeats the join and the child filters under a fresh
                // alias and is added to the parent's extra_where, so parent rows without a
                // matching child are dropped. Calling where_sql again binds the filter values a
                // second time.
                if (item.inner) {
                    std::string ia = alias();
                    std::string iw = join_sql(r, ia, a);
                    std::string ic = where_sql(ct, ia, n);
                    if (!ic.empty())
                        iw += " AND " + ic;
                    std::string clause = "EXISTS (SELECT 1 FROM " + quote_ident(ct.schema) + "." + quote_ident(ct.name)
                                         + " AS " + quote_ident(ia) + " WHERE " + iw + ")";
                    extra_where += (extra_where.empty() ? "" : " AND ") + clause;
                }
                break;
            }
            }
        }
        return sql;
    }

private:
    const db::Schema &s_;
    const ParsedQuery &q_;
    int next_alias_ = 0;
    std::set<std::vector<std::string>> used_;
};

// Singular takes element 0 of the aggregate, which is NULL when there are no rows; without a body
// the column is NULL text.
std::string body_expr(const ReadOptions &o)
{
    if (!o.body)
        return "NULL::text";
    if (o.singular)
        return "(json_agg(\"_r\") -> 0)::text";
    return "coalesce(json_agg(\"_r\"), '[]')::text";
}

std::string table_ref(const Table &t)
{
    return quote_ident(t.schema) + "." + quote_ident(t.name);
}

// The part shared by reads of tables and of set-returning functions.
db::Statement read_from(Builder &b, const Table &t, const std::string &from_expr, const ParsedQuery &q,
                        const ReadOptions &o, bool countable_from_expr)
{
    // The root filters, !inner conditions and root order come from the query node, while the range
    // comes from ReadOptions. All of it goes into the subquery "_r" over from_expr.
    std::string a = b.alias();
    const NodeOptions *root = b.node({});
    std::string inner_where;
    std::string list = b.select_list(t, a, q.select, {}, inner_where);
    std::string where = b.where_sql(t, a, root);
    if (!inner_where.empty())
        where += (where.empty() ? "" : " AND ") + inner_where;
    std::string w = where.empty() ? "" : " WHERE " + where;
    std::string rows = " FROM (SELECT " + list + " FROM " + from_expr + " AS " + quote_ident(a) + w
                       + b.order_sql(t, a, root) + b.range_sql(o.limit, o.offset) + ") AS \"_r\"";
    b.check_all_nodes_used();
    // The common read: one JSON text per row, joined by the server. Leaving out the aggregate
    // saves a good part of the statement's cost for small reads.
    if (o.body && !o.count_exact)
        return {"SELECT row_to_json(\"_r\")::text" + rows, std::move(b.params)};
    // Otherwise a single row: the body, the number of rows in this page, and the total. The total
    // repeats the FROM and the WHERE text w without order or range, reusing the same placeholders,
    // so nothing is bound again.
    std::string sql = "SELECT " + body_expr(o) + ", count(*)::bigint, ";
    if (o.count_exact && countable_from_expr)
        sql += "(SELECT count(*) FROM " + from_expr + " AS " + quote_ident(a) + w + ")::bigint";
    else
        sql += "NULL::bigint";
    return {sql + rows, std::move(b.params)};
}

// Representation of written rows (from the CTE "_w") with the request's select list.
// Without a representation only the count is needed: returning no columns keeps writes
// possible on tables whose columns the caller may not all read (column privileges).
std::string returning_clause(const std::string &alias, const WriteOptions &o)
{
    return o.representation ? " RETURNING " + quote_ident(alias) + ".*" : std::string(" RETURNING 1");
}

// The representation reads the written rows from "_w" with the request's select list; embeddings
// join on them through the alias. Root filters are not applied again, only !inner conditions. The
// three output columns match the aggregate form of read_from.
std::string written_rows(Builder &b, const Table &t, const ParsedQuery &q, const WriteOptions &o)
{
    if (!o.representation)
        return "SELECT NULL::text, count(*)::bigint, NULL::bigint FROM \"_w\"";
    std::string a = b.alias();
    std::string inner_where;
    std::string list = b.select_list(t, a, q.select, {}, inner_where);
    std::string w = inner_where.empty() ? "" : " WHERE " + inner_where;
    ReadOptions ro;
    ro.singular = o.singular;
    return "SELECT " + body_expr(ro) + ", count(*)::bigint, NULL::bigint FROM (SELECT " + list + " FROM \"_w\" AS "
           + quote_ident(a) + w + ") AS \"_r\"";
}

// Only conditions on embedded paths are refused; order or limit on them pass here.
void refuse_embedded_filters(const ParsedQuery &q)
{
    for (auto &[path, n] : q.nodes)
        if (!path.empty() && !n.conditions.empty())
            throw bad_request("Filter auf eingebettete Tabellen sind beim Schreiben nicht möglich");
}

// The columns parameter wins when given. Otherwise the columns are the union of keys over all rows
// in first-seen order: [{"a":1},{"b":2,"a":3}] gives [a, b]. Any unknown name gives 400 PGRST204.
std::vector<std::string> payload_columns(const Table &t, const ParsedQuery &q,
                                         const std::vector<const boost::json::object *> &rows)
{
    std::vector<std::string> cols;
    std::set<std::string> seen;
    auto add = [&](const std::string &c) {
        if (!t.column(c))
            throw ApiError(400, "PGRST204",
                           "Die Spalte \"" + c + "\" gibt es in \"" + t.name
                               + "\" nicht (column not found in schema cache)");
        if (seen.insert(c).second)
            cols.push_back(c);
    };
    if (q.columns) {
        for (auto &c : *q.columns)
            add(c);
    } else {
        for (auto *r : rows)
            for (auto &kv : *r)
                add(std::string(kv.key()));
    }
    return cols;
}

} // namespace

db::Statement build_read(const db::Schema &s, const Table &t, const ParsedQuery &q, const ReadOptions &o)
{
    Builder b(s, q);
    return read_from(b, t, table_ref(t), q, o, true);
}

// Accepts one object or an array of objects; anything else, including array elements that are not
// objects, gives 400 PGRST102.
db::Statement build_insert(const db::Schema &s, const Table &t, const ParsedQuery &q, const boost::json::value &rows,
                           const std::string &body_text, const WriteOptions &o)
{
    refuse_embedded_filters(q);
    std::vector<const boost::json::object *> objs;
    if (rows.is_object())
        objs.push_back(&rows.as_object());
    else if (rows.is_array()) {
        for (auto &r : rows.as_array()) {
            if (!r.is_object())
                throw ApiError(400, "PGRST102", "Jede Zeile muss ein JSON-Objekt sein");
            objs.push_back(&r.as_object());
        }
    } else {
        throw ApiError(400, "PGRST102", "JSON-Objekt oder Liste von Objekten erwartet");
    }
    Builder b(s, q);
    // Below, a single object's text is wrapped in [ ] because both insert forms read a JSON array.
    auto cols = payload_columns(t, q, objs);
    // Every bound value must appear in the statement: a prepared statement takes exactly the
    // parameters its text uses.
    std::string payload = cols.empty() ? std::string() : b.bind(rows.is_object() ? "[" + body_text + "]" : body_text);
    std::string target = table_ref(t) + " AS \"_t\"";
    std::string ins;
    // With no columns, several rows are refused. An empty array inserts nothing through a SELECT
    // that yields no rows, which keeps the "_w" shape. One empty object inserts DEFAULT VALUES.
    if (cols.empty()) {
        if (objs.size() > 1)
            throw bad_request("Mehrere leere Zeilen können nicht eingefügt werden");
        if (objs.empty())
            ins = "INSERT INTO " + target + " SELECT * FROM " + table_ref(t) + " WHERE false";
        else
            ins = "INSERT INTO " + target + " DEFAULT VALUES";
    } else {
        std::string list;
        for (auto &c : cols)
            list += (list.empty() ? "" : ", ") + quote_ident(c);
        // Per row, "_e" ? $n tests whether the key exists. Present keys take the value; absent
        // ones take the column's default expression or NULL. Each column name is bound, so for
        // cols [a, b] the payload is $1 and the names are $2 and $3.
        if (o.missing_default) {
            std::string vals;
            for (auto &c : cols) {
                const auto *col = t.column(c);
                vals += (vals.empty() ? "" : ", ");
                vals += "CASE WHEN \"_e\" ? " + b.bind(c) + " THEN \"_p\"." + quote_ident(c) + " ELSE "
                        + (col->default_expr ? "(" + *col->default_expr + ")" : std::string("NULL")) + " END";
            }
            ins = "INSERT INTO " + target + " (" + list + ") SELECT " + vals + " FROM jsonb_array_elements(" + payload
                  + "::jsonb) AS \"_e\", LATERAL jsonb_populate_record(NULL::" + table_ref(t) + ", \"_e\") AS \"_p\"";
        } else {
            // Here missing keys come out of jsonb_populate_recordset as NULL and are inserted as
            // NULL, not as the column default.
            ins = "INSERT INTO " + target + " (" + list + ") SELECT " + list
                  + " FROM jsonb_populate_recordset(NULL::" + table_ref(t) + ", " + payload + "::jsonb)";
        }
        // The conflict target is on_conflict, or else the primary key, with each column checked.
        // "ignore-duplicates" gives DO NOTHING. Any other non-empty resolution overwrites the
        // payload columns from EXCLUDED.
        if (!o.resolution.empty()) {
            std::vector<std::string> conflict = q.on_conflict.empty() ? t.primary_key : q.on_conflict;
            if (conflict.empty())
                throw bad_request("on_conflict fehlt und die Tabelle hat keinen Primärschlüssel");
            std::string cl;
            for (auto &c : conflict) {
                if (!t.column(c))
                    throw unknown_column(t, c);
                cl += (cl.empty() ? "" : ", ") + quote_ident(c);
            }
            ins += " ON CONFLICT (" + cl + ")";
            if (o.resolution == "ignore-duplicates") {
                ins += " DO NOTHING";
            } else {
                std::string set;
                for (auto &c : cols)
                    set += (set.empty() ? "" : ", ") + quote_ident(c) + " = EXCLUDED." + quote_ident(c);
                ins += " DO UPDATE SET " + set;
            }
        }
    }
    ins += returning_clause("_t", o);
    std::string sql = "WITH \"_w\" AS (" + ins + ") " + written_rows(b, t, q, o);
    // Marks the root node as used, so root options such as filters don't trigger PGRST108; they
    // have no effect on the insert.
    b.node({});
    b.check_all_nodes_used();
    return {std::move(sql), std::move(b.params)};
}

// Sets only the payload columns, on rows matching the root filters. Without filters every row is
// updated.
db::Statement build_update(const db::Schema &s, const Table &t, const ParsedQuery &q, const boost::json::object &values,
                           const std::string &body_text, const WriteOptions &o)
{
    refuse_embedded_filters(q);
    Builder b(s, q);
    auto cols = payload_columns(t, q, {&values});
    std::string a = "_t";
    std::string where = b.where_sql(t, a, b.node({}));
    std::string upd;
    if (cols.empty()) {
        // Nothing to change: report the matching rows as unchanged without writing.
        upd = "SELECT " + quote_ident(a) + ".* FROM " + table_ref(t) + " AS " + quote_ident(a)
              + (where.empty() ? "" : " WHERE " + where);
    } else {
        std::string payload = b.bind(body_text);
        std::string set;
        for (auto &c : cols)
            set += (set.empty() ? "" : ", ") + quote_ident(c) + " = \"_p\"." + quote_ident(c);
        // jsonb_populate_record yields one row, which joins to every matching target row.
        upd = "UPDATE " + table_ref(t) + " AS " + quote_ident(a) + " SET " + set
              + " FROM jsonb_populate_record(NULL::" + table_ref(t) + ", " + payload + "::jsonb) AS \"_p\""
              + (where.empty() ? "" : " WHERE " + where) + returning_clause(a, o);
    }
    std::string sql = "WITH \"_w\" AS (" + upd + ") " + written_rows(b, t, q, o);
    b.check_all_nodes_used();
    return {std::move(sql), std::move(b.params)};
}

// Without root filters every row of the table is deleted.
db::Statement build_delete(const db::Schema &s, const Table &t, const ParsedQuery &q, const WriteOptions &o)
{
    refuse_embedded_filters(q);
    Builder b(s, q);
    std::string a = "_t";
    std::string where = b.where_sql(t, a, b.node({}));
    std::string del = "DELETE FROM " + table_ref(t) + " AS " + quote_ident(a) + (where.empty() ? "" : " WHERE " + where)
                      + returning_clause(a, o);
    std::string sql = "WITH \"_w\" AS (" + del + ") " + written_rows(b, t, q, o);
    b.check_all_nodes_used();
    return {std::move(sql), std::move(b.params)};
}

namespace {
// Text form of a JSON argument for a parameter of the given type.
std::optional<std::string> arg_text(const boost::json::value &v, bool is_array)
{
    // JSON null becomes nullopt (SQL NULL), and a string is passed as is. An array for an array
    // parameter becomes an array literal in which null elements are bare NULL and other values are
    // quoted: [1,"a b",null] gives {"1","a b",NULL}. Every other value is passed as its JSON text.
    if (v.is_null())
        return std::nullopt;
    if (v.is_string())
        return std::string(v.as_string());
    if (is_array && v.is_array()) {
        std::vector<std::string> items;
        std::string out = "{";
        bool first = true;
        for (auto &x : v.as_array()) {
            if (!first)
                out += ',';
            first = false;
            if (x.is_null()) {
                out += "NULL";
                continue;
            }
            std::string t = x.is_string() ? std::string(x.as_string()) : boost::json::serialize(x);
            out += '"';
            for (char c : t) {
                if (c == '"' || c == '\\')
                    out += '\\';
                out += c;
            }
            out += '"';
        }
        return out + "}";
    }
    return boost::json::serialize(v);
}
} // namespace

// A candidate fits when every given argument name is one of its parameters and every parameter
// without a default is given. Among the fitting overloads, the one with fewest parameters wins,
// and on a tie the first in the range stays. No fit gives 404 PGRST202.
db::Statement build_rpc(const db::Schema &s, const std::string &name, const boost::json::object &args,
                        const ParsedQuery &q, ReadOptions &o, bool &returns_void)
{
    const db::Function *fn = nullptr;
    auto [lo, hi] = s.functions.equal_range(name);
    for (auto it = lo; it != hi; ++it) {
        const auto &f = it->second;
        bool ok = true;
        for (auto &kv : args) {
            bool known = false;
            for (auto &a : f.args)
                known = known || a.name == kv.key();
            ok = ok && known;
        }
        for (auto &a : f.args)
            ok = ok && (a.has_default || args.contains(a.name));
        if (ok && (!fn || f.args.size() < fn->args.size()))
            fn = &f;
    }
    if (!fn) {
        std::string names;
        for (auto &kv : args)
            names += (names.empty() ? "" : ", ") + std::string(kv.key());
        throw ApiError(404, "PGRST202",
                       "Die Funktion public." + name + "(" + names
                           + ") gibt es nicht (function not found in schema cache)",
                       std::nullopt, "Name und Argumentnamen der Funktion prüfen.");
    }
    Builder b(s, q);
    std::string call = quote_ident(fn->schema) + "." + quote_ident(fn->name) + "(";
    bool first = true;
    // Arguments follow the declaration order in named notation (name := $n::type). Omitted ones
    // are skipped, so their defaults apply.
    for (auto &a : fn->args) {
        auto it = args.find(a.name);
        if (it == args.end())
            continue;
        if (!first)
            call += ", ";
        first = false;
        auto text = arg_text(it->value(), a.is_array);
        std::string ph;
        if (text)
            ph = b.bind(*text);
        else {
            // Added by hand because bind only takes a string; the placeholder number is computed
            // the same way.
            b.params.emplace_back(std::nullopt);
            ph = "$" + std::to_string(b.params.size());
        }
        call += quote_ident(a.name) + " := " + ph + "::" + a.type;
    }
    call += ")";
    returns_void = fn->ret_kind == 'v';
    // Selecting a void call yields one row, so the count is 1.
    if (fn->ret_kind == 'v') {
        b.check_all_nodes_used();
        return {"SELECT NULL::text, count(*)::bigint, NULL::bigint FROM (SELECT " + call + ") AS \"_x\"",
                std::move(b.params)};
    }
    // Composite results read through their table, record results through out_columns, and both go
    // through read_from with the call as FROM. Other return types are scalar.
    const Table *rt = nullptr;
    if (fn->ret_kind == 'c' && !fn->ret_table.empty())
        rt = s.table(fn->ret_table);
    if (fn->ret_kind == 'r')
        rt = &fn->out_columns;
    if (rt) {
        if (!fn->returns_set)
            o.singular = true;
        // Counting calls the function a second time: only for functions without side effects.
        return read_from(b, *rt, call, q, o, fn->volatility != 'v');
    }
    // For scalars no node is consumed, so any filter or order in the query gives PGRST108.
    b.check_all_nodes_used();
    if (!fn->returns_set)
        return {"SELECT to_json(" + call + ")::text, 1::bigint, NULL::bigint", std::move(b.params)};
    // Each result value becomes column "_v" of the call and is aggregated into an array, or '[]'
    // when there are none.
    return {"SELECT coalesce(json_agg(\"_v\"), '[]')::text, count(*)::bigint, NULL::bigint FROM " + call
                + " AS \"_f\"(\"_v\")",
            std::move(b.params)};
}

} // namespace tarnel::rest
