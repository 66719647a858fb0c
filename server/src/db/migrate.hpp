#pragma once
// Numbered SQL migrations (server/sql/NNNN_name.sql, compiled into the binary), each applied
// once, in order, in its own transaction, recorded in tarnel.schema_migrations.
#include <string>
#include <vector>

namespace tarnel::db {

struct EmbeddedMigration {
    std::string name; // file name, e.g. "0001_roles_auth.sql"
    std::string sql;
};

const std::vector<EmbeddedMigration> &embedded_migrations();

// Applies the pending migrations (blocking; runs before serving). Returns how many were applied.
// Throws std::runtime_error with a German message naming the failing file.
int migrate(const std::string &conninfo);

} // namespace tarnel::db
