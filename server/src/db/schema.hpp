#pragma once
// What the REST layer may name: tables, views, columns and types, keys, relationships and
// functions of the exposed schema. Reloaded after migrating and on NOTIFY pgrst.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/pg.hpp"

namespace tarnel::db {

struct Column {
    std::string name;
    std::string type; // format_type(): valid SQL type syntax
    bool nullable = true;
    std::optional<std::string> default_expr; // from the catalog
    bool generated = false;
    bool is_array = false;
};

struct Table {
    std::string schema = "public";
    std::string name;
    bool is_view = false;
    std::vector<Column> columns;
    std::vector<std::string> primary_key;
    const Column *column(const std::string &n) const;
};

struct ForeignKey {
    std::string name;
    std::string from_table;
    std::vector<std::string> from_columns;
    std::string to_table;
    std::vector<std::string> to_columns;
    bool via_view = false; // derived for a view from its base table's key
};

struct FuncArg {
    std::string name;
    std::string type;
    bool has_default = false;
    bool is_array = false;
};

struct Function {
    std::string schema = "public";
    std::string name;
    std::vector<FuncArg> args; // input arguments in order
    bool returns_set = false;
    // 'v' void, 's' scalar, 'c' composite / table row, 'r' record (RETURNS TABLE / OUT args)
    char ret_kind = 's';
    std::string ret_table; // relation name when the row type is a table or view of the schema
    Table out_columns;     // for 'r': the OUT / TABLE columns
    char volatility = 'v';
};

struct Schema {
    std::map<std::string, Table> tables;  // tables and views by name
    std::vector<ForeignKey> foreign_keys; // including those derived for views
    std::multimap<std::string, Function> functions;
    const Table *table(const std::string &n) const;
};

// Reads the catalog over `conn` (as the login role). Throws DbError / DbUnavailable.
Task<std::shared_ptr<const Schema>> load_schema(Connection &conn, const std::string &exposed = "public");

} // namespace tarnel::db
