#pragma once
// Numbered SQL migrations (server/sql/NNNN_name.sql, compiled into the binary), each applied
// once, in order, in its own transaction, recorded in tarnel.schema_migrations.
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnel::db {

struct EmbeddedMigration {
    std::string name; // file name, e.g. "0001_roles_auth.sql"
    std::string sql;
};

const std::vector<EmbeddedMigration> &embedded_migrations();

// A migration is pending but the login role lacks the rights to apply it (the server serves
// as a role without owner rights; migrations run as the database's owner role).
struct OwnerRoleRequired : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Applies the pending migrations (blocking; runs before serving). Returns how many were applied;
// with none pending it needs no more than reading tarnel.schema_migrations. Throws
// OwnerRoleRequired when the role may not apply them, else std::runtime_error with a German
// message naming the failing file.
int migrate(const std::string &conninfo);

} // namespace tarnel::db
