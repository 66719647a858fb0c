/*
 * Loads the exposed schema's catalog into a Schema. One statement returns the whole catalog as a
 * single JSON text, which load_schema parses into tables with their columns and primary keys,
 * foreign keys and functions. It then adds relationships for views in two passes over the
 * view/base dependencies and drops duplicates by table pair and columns. Table::column and
 * Schema::table are the lookups used during that derivation and afterwards, and the finished
 * Schema is handed out as a shared pointer to const.
 */
#include "db/schema.hpp"

#include <boost/json.hpp>
#include <set>

namespace tarnel::db {

// Linear scan in column order; returns nullptr when no column has that name, which has_all below
// relies on.
const Column *Table::column(const std::string &n) const
{
    for (const auto &c : columns)
        if (c.name == n)
            return &c;
    return nullptr;
}

// Returns nullptr for unknown names and, unlike tables[], never inserts an entry.
const Table *Schema::table(const std::string &n) const
{
    auto it = tables.find(n);
    return it == tables.end() ? nullptr : &it->second;
}

namespace {
// The whole catalog in one JSON document, so one round trip loads it.
const char *kCatalogSql = R"SQL(
WITH rels AS (
  SELECT c.oid, c.relname, c.relkind FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
  WHERE n.nspname = $1 AND c.relkind IN ('r','v','m','f','p')
)
SELECT json_build_object(
 'columns', (SELECT coalesce(json_agg(json_build_object(
      't', r.relname, 'k', r.relkind, 'c', a.attname, 'ty', format_type(a.atttypid, a.atttypmod),
      'n', NOT a.attnotnull, 'd', CASE WHEN a.attgenerated = '' THEN pg_get_expr(d.adbin, d.adrelid) END,
      'g', a.attgenerated <> '' OR a.attidentity = 'a', 'a', t.typcategory = 'A') ORDER BY r.relname, a.attnum), '[]')
    FROM rels r JOIN pg_attribute a ON a.attrelid = r.oid AND a.attnum > 0 AND NOT a.attisdropped
    JOIN pg_type t ON t.oid = a.atttypid
    LEFT JOIN pg_attrdef d ON d.adrelid = r.oid AND d.adnum = a.attnum),
 'pks', (SELECT coalesce(json_agg(json_build_object('t', r.relname, 'cols',
      (SELECT json_agg(a.attname ORDER BY k.o) FROM unnest(con.conkey) WITH ORDINALITY k(n, o)
       JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.n))), '[]')
    FROM pg_constraint con JOIN rels r ON r.oid = con.conrelid WHERE con.contype = 'p'),
 'fks', (SELECT coalesce(json_agg(json_build_object('name', con.conname, 'from', r1.relname, 'to', r2.relname,
      'fc', (SELECT json_agg(a.attname ORDER BY k.o) FROM unnest(con.conkey) WITH ORDINALITY k(n, o)
             JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.n),
      'tc', (SELECT json_agg(a.attname ORDER BY k.o) FROM unnest(con.confkey) WITH ORDINALITY k(n, o)
             JOIN pg_attribute a ON a.attrelid = con.confrelid AND a.attnum = k.n))), '[]')
    FROM pg_constraint con JOIN rels r1 ON r1.oid = con.conrelid JOIN rels r2 ON r2.oid = con.confrelid
    WHERE con.contype = 'f'),
 'views', (SELECT coalesce(json_agg(DISTINCT jsonb_build_object('v', v.relname, 't', t.relname)), '[]')
    FROM pg_rewrite rw JOIN rels v ON v.oid = rw.ev_class AND v.relkind IN ('v','m')
    JOIN pg_depend dp ON dp.objid = rw.oid AND dp.classid = 'pg_rewrite'::regclass AND dp.refclassid = 'pg_class'::regclass
    JOIN rels t ON t.oid = dp.refobjid AND t.oid <> v.oid),
 'functions', (SELECT coalesce(json_agg(json_build_object(
      'name', p.proname, 'set', p.proretset, 'vol', p.provolatile, 'rtype', rt.typtype,
      'rrel', (SELECT c.relname FROM rels c WHERE c.oid = rt.typrelid), 'rname', rt.typname,
      'ndef', p.pronargdefaults,
      'args', (SELECT coalesce(json_agg(json_build_object('name', x.name, 'type', format_type(x.type, NULL),
                 'mode', x.mode, 'arr', (SELECT typcategory = 'A' FROM pg_type WHERE oid = x.type)) ORDER BY x.ord), '[]')
               FROM unnest(coalesce(p.proallargtypes, p.proargtypes::oid[]),
                           coalesce(p.proargmodes, array_fill('i'::"char", ARRAY[p.pronargs::int])),
                           coalesce(p.proargnames, array_fill(''::text, ARRAY[coalesce(array_length(p.proallargtypes, 1), p.pronargs::int)])))
                    WITH ORDINALITY x(type, mode, name, ord)))), '[]')
    FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace JOIN pg_type rt ON rt.oid = p.prorettype
    WHERE n.nspname = $1 AND p.prokind = 'f')
)::text
)SQL";

// Anything that is not a string, including the JSON null that operator[] inserts for a missing
// key, becomes "", so a NULL catalog value such as an unnamed argument reads as empty.
std::string str(const boost::json::value &v)
{
    return v.is_string() ? std::string(v.as_string()) : std::string();
}
// A non-array, such as JSON null from json_agg over no rows, gives an empty list; each element
// goes through str.
std::vector<std::string> strs(const boost::json::value &v)
{
    std::vector<std::string> out;
    if (v.is_array())
        for (auto &x : v.as_array())
            out.push_back(str(x));
    return out;
}
} // namespace

Task<std::shared_ptr<const Schema>> load_schema(Connection &conn, const std::string &exposed)
{
    // $1 is the schema name; it filters both relations and functions.
    db::Statement st{kCatalogSql, {exposed}};
    auto r = co_await conn.exec(std::move(st));
    // The single cell holds the whole catalog text; parse and as_object throw if it is not a JSON
    // object.
    auto doc = boost::json::parse(std::string(cell(r, 0, 0))).as_object();
    auto s = std::make_shared<Schema>();
    for (auto &v : doc["columns"].as_array()) {
        auto &o = v.as_object();
        auto name = str(o["t"]);
        // tables[name] creates the entry on a relation's first column row and reuses it for the
        // rest. Rows are ordered by relation and attnum, so columns keep declaration order, and a
        // relation without columns never appears.
        auto &t = s->tables[name];
        t.schema = exposed;
        t.name = name;
        auto kind = str(o["k"]);
        // Views ('v') and materialized views ('m') count as views; tables, foreign and partitioned
        // tables do not.
        t.is_view = kind == "v" || kind == "m";
        Column c;
        c.name = str(o["c"]);
        c.type = str(o["ty"]);
        c.nullable = o["n"].as_bool();
        // The default is set only when the catalog gave a string; generated columns report null
        // for "d", so their expression never shows up as a default.
        if (o["d"].is_string())
            c.default_expr = str(o["d"]);
        c.generated = o["g"].as_bool();
        c.is_array = o["a"].as_bool();
        t.columns.push_back(std::move(c));
    }
    for (auto &v : doc["pks"].as_array()) {
        auto &o = v.as_object();
        // Keys of relations missing from the map are dropped.
        if (auto it = s->tables.find(str(o["t"])); it != s->tables.end())
            it->second.primary_key = strs(o["cols"]);
    }
    for (auto &v : doc["fks"].as_array()) {
        auto &o = v.as_object();
        // Aggregate order is name, from table, from columns, to table, to columns; via_view stays
        // false for catalog keys.
        s->foreign_keys.push_back({str(o["name"]), str(o["from"]), strs(o["fc"]), str(o["to"]), strs(o["tc"])});
    }
    // A view that shows a table's key columns under the same names takes over that table's
    // relationships, so embedding works through visibility views as well.
    std::vector<ForeignKey> derived;
    // True only if the table exists and has every named column; an empty column list on an
    // existing table passes.
    auto has_all = [&](const Table *t, const std::vector<std::string> &cols) {
        if (!t)
            return false;
        for (auto &c : cols)
            if (!t->column(c))
                return false;
        return true;
    };
    // Each entry is one view/base dependency, so a view over two tables appears twice. For
    // orders.customer referencing customers.id and a view v_orders over orders that shows
    // customer, this adds v_orders.customer referencing customers.id, flagged via_view.
    for (auto &v : doc["views"].as_array()) {
        auto &o = v.as_object();
        std::string view = str(o["v"]), base = str(o["t"]);
        const Table *vt = s->table(view);
        for (const auto &fk : s->foreign_keys) {
            if (fk.from_table == base && has_all(vt, fk.from_columns))
                derived.push_back({fk.name, view, fk.from_columns, fk.to_table, fk.to_columns, true});
            // The same rule the other way round: a view over the referenced table that shows the
            // target columns becomes the target.
            if (fk.to_table == base && has_all(vt, fk.to_columns))
                derived.push_back({fk.name, fk.from_table, fk.from_columns, view, fk.to_columns, true});
        }
        // A view without a key borrows its base table's key when it shows all of those columns;
        // the first base whose key fits wins.
        if (vt && s->tables[view].primary_key.empty())
            if (const Table *bt = s->table(base); bt && has_all(vt, bt->primary_key))
                s->tables[view].primary_key = bt->primary_key;
    }
    // Relationships between two views that both derive from related tables.
    std::vector<ForeignKey> second;
    // The second pass applies the same rule to the derived list, which finds relationships with
    // views at both ends, such as v_orders referencing v_customers; its results are not fed back
    // again.
    for (auto &v : doc["views"].as_array()) {
        auto &o = v.as_object();
        std::string view = str(o["v"]), base = str(o["t"]);
        const Table *vt = s->table(view);
        for (const auto &fk : derived) {
            if (fk.from_table == base && has_all(vt, fk.from_columns))
                second.push_back({fk.name, view, fk.from_columns, fk.to_table, fk.to_columns, true});
            if (fk.to_table == base && has_all(vt, fk.to_columns))
                second.push_back({fk.name, fk.from_table, fk.from_columns, view, fk.to_columns, true});
        }
    }
    // Keep one relationship per pair of relations and columns.
    std::set<std::string> seen;
    // Identity is from table, to table and from columns; the name and the target columns are not
    // part of it.
    auto key = [](const ForeignKey &f) {
        std::string k = f.from_table + "|" + f.to_table;
        for (auto &c : f.from_columns)
            k += "|" + c;
        return k;
    };
    // Catalog keys are registered first and always kept, even when two share a key. Derived ones
    // are appended only when their key is new, first-pass entries before second-pass ones.
    for (auto &f : s->foreign_keys)
        seen.insert(key(f));
    for (auto *list : {&derived, &second})
        for (auto &d : *list)
            if (seen.insert(key(d)).second)
                s->foreign_keys.push_back(std::move(d));

    for (auto &v : doc["functions"].as_array()) {
        auto &o = v.as_object();
        Function f;
        f.schema = exposed;
        f.name = str(o["name"]);
        f.returns_set = o["set"].as_bool();
        // First character of the catalog's volatility code, or 'v' when it is missing.
        f.volatility = str(o["vol"]).empty() ? 'v' : str(o["vol"])[0];
        std::string rtype = str(o["rtype"]), rname = str(o["rname"]);
        // void and record are recognised by type name before the composite check, so a function
        // returning a table's row type gets 'c'; everything else is 's'.
        if (rname == "void")
            f.ret_kind = 'v';
        else if (rname == "record")
            f.ret_kind = 'r';
        else if (rtype == "c")
            f.ret_kind = 'c';
        else
            f.ret_kind = 's';
        // rrel is only a string when the return type belongs to one of the relations loaded above.
        if (o["rrel"].is_string())
            f.ret_table = str(o["rrel"]);
        bool unnamed = false;
        for (auto &a : o["args"].as_array()) {
            auto &ao = a.as_object();
            std::string mode = str(ao["mode"]);
            // OUT ('o'), INOUT ('b') and TABLE ('t') arguments form the result columns.
            if (mode == "o" || mode == "b" || mode == "t") {
                Column oc;
                oc.name = str(ao["name"]);
                oc.type = str(ao["type"]);
                oc.is_array = ao["arr"].is_bool() && ao["arr"].as_bool();
                f.out_columns.columns.push_back(oc);
            }
            // Only IN, INOUT and VARIADIC arguments are inputs, so INOUT lands in both lists.
            if (mode != "i" && mode != "b" && mode != "v")
                continue;
            FuncArg fa{str(ao["name"]), str(ao["type"]), false, ao["arr"].is_bool() && ao["arr"].as_bool()};
            if (fa.name.empty())
                unnamed = true;
            f.args.push_back(std::move(fa));
        }
        f.out_columns.name = f.name;
        // A function with any unnamed input argument is left out of the map entirely.
        if (unnamed)
            continue; // only callable with named arguments
        // Defaults count from the end of the input list: with arguments (a, b, c) and ndef 2, b
        // and c get has_default. The loop stops at the argument count.
        auto ndef = static_cast<std::size_t>(o["ndef"].to_number<std::int64_t>());
        for (std::size_t i = 0; i < ndef && i < f.args.size(); ++i)
            f.args[f.args.size() - 1 - i].has_default = true;
        // The multimap keeps overloads of the same name side by side.
        s->functions.emplace(f.name, std::move(f));
    }
    co_return s;
}

} // namespace tarnel::db
