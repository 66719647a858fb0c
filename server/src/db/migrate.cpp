/*
 * Applies the embedded SQL migrations over a blocking libpq connection. migrate connects, takes an
 * advisory lock, creates the bookkeeping table only if it is missing, and reads the versions
 * already applied. Each missing migration then runs in version order inside its own transaction,
 * and its version and name are recorded in that same transaction. An insufficient-privilege error
 * becomes OwnerRoleRequired and any other error becomes std::runtime_error. When at least one
 * migration was applied, a NOTIFY on channel pgrst asks for a schema reload.
 */
#include "db/migrate.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>

#include "core/log.hpp"

namespace tarnel::db {
namespace {
// Finishes the connection when migrate leaves, whether by return or by exception.
struct Conn {
    PGconn *c;
    ~Conn() { PQfinish(c); }
};

std::string trimmed_error(PGconn *c)
{
    std::string m = PQerrorMessage(c);
    // Trailing newlines and blanks are trimmed so the message can be embedded in longer texts.
    while (!m.empty() && (m.back() == '\n' || m.back() == ' '))
        m.pop_back();
    return m;
}

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// 42501 (insufficient_privilege) also covers "must be owner of ...".
[[noreturn]] void fail(PGconn *c, const PGresult *r, const std::string &what)
{
    std::string msg = what + ": " + trimmed_error(c);
    const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    if (state && std::string_view(state) == "42501")
        throw OwnerRoleRequired(
            "Migrationen brauchen die Eigentümer-Rolle der Datenbank; die Anmelderolle des Servers darf das "
            "Schema nicht ändern. --migrate mit der Eigentümer-Rolle ausführen (TARNEL_DB_URL mit deren Benutzer) "
            "oder den Server ohne --migrate starten. ("
            + msg + ")");
    // The statement position is appended only for errors other than insufficient privilege.
    if (const char *pos = PQresultErrorField(r, PG_DIAG_STATEMENT_POSITION))
        msg += " (Position " + std::string(pos) + ")";
    throw std::runtime_error(msg);
}

Result exec(PGconn *c, const std::string &sql, const std::string &what)
{
    Result r(PQexec(c, sql.c_str()), &PQclear);
    auto st = PQresultStatus(r.get());
    // Statements that return rows, return none, or are empty all count as success.
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY)
        fail(c, r.get(), what);
    return r;
}

int version_of(const std::string &name)
{
    std::size_t i = 0;
    // The version is the run of leading digits, so 0012_x.sql gives 12; a name with no digits, or
    // with more than nine that could overflow int, throws.
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])))
        ++i;
    if (i == 0 || i > 9)
        throw std::runtime_error("Migrationsdatei ohne Nummer: " + name);
    return std::stoi(name.substr(0, i));
}
} // namespace

int migrate(const std::string &conninfo)
{
    Conn conn{PQconnectdb(conninfo.c_str())};
    if (PQstatus(conn.c) != CONNECTION_OK)
        throw std::runtime_error("Keine Verbindung zur Datenbank für die Migration: " + trimmed_error(conn.c));
    exec(conn.c, "SET client_min_messages = warning", "Einstellung");
    // Several server instances may start at once against the same database.
    exec(conn.c, "SELECT pg_advisory_lock(7261001)", "Sperre für Migrationen");
    // Created only when missing: creating needs rights a login role without owner rights lacks,
    // and with nothing pending it only has to read the table.
    auto present = exec(conn.c,
                        "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = 'tarnel' "
                        "AND tablename = 'schema_migrations')",
                        "Migrationstabelle");
    // PostgreSQL returns booleans in text form as t or f.
    if (std::string_view(PQgetvalue(present.get(), 0, 0)) != "t")
        exec(conn.c,
             "CREATE SCHEMA IF NOT EXISTS tarnel; "
             "CREATE TABLE IF NOT EXISTS tarnel.schema_migrations (version integer PRIMARY KEY, name text NOT NULL, "
             "applied_at timestamptz NOT NULL DEFAULT now())",
             "Migrationstabelle");
    std::set<int> applied;
    {
        auto r = exec(conn.c, "SELECT version FROM tarnel.schema_migrations", "Migrationstabelle nicht lesbar");
        for (int i = 0; i < PQntuples(r.get()); ++i)
            applied.insert(std::atoi(PQgetvalue(r.get(), i, 0)));
    }
    auto all = embedded_migrations();
    // Sorting by number rather than by name keeps the order right when names differ in leading
    // zeros, so 9_a runs before 10_b.
    std::sort(all.begin(), all.end(), [](auto &a, auto &b) { return version_of(a.name) < version_of(b.name); });
    std::set<int> seen;
    int count = 0;
    for (const auto &m : all) {
        int v = version_of(m.name);
        // A duplicate number throws even when that version is already applied, because this test
        // comes before the applied test.
        if (!seen.insert(v).second)
            throw std::runtime_error("Migrationsnummer doppelt vergeben: " + m.name);
        if (applied.count(v))
            continue;
        exec(conn.c, "BEGIN", m.name);
        try {
            exec(conn.c, m.sql, "Migration " + m.name + " fehlgeschlagen");
            // The version is passed as text, since no parameter types or formats are given.
            const char *vals[] = {nullptr, m.name.c_str()};
            std::string vs = std::to_string(v);
            vals[0] = vs.c_str();
            Result r(PQexecParams(conn.c, "INSERT INTO tarnel.schema_migrations (version, name) VALUES ($1, $2)", 2,
                                  nullptr, vals, nullptr, nullptr, 0),
                     &PQclear);
            if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
                fail(conn.c, r.get(), "Migration " + m.name + " nicht vermerkt");
            exec(conn.c, "COMMIT", "Migration " + m.name + " nicht abgeschlossen");
        } catch (...) {
            // The rollback result is discarded so the original error is the one rethrown; the
            // advisory lock on this path is held until the connection closes.
            PQclear(PQexec(conn.c, "ROLLBACK"));
            throw;
        }
        log::info("Migration angewendet: " + m.name);
        ++count;
    }
    exec(conn.c, "SELECT pg_advisory_unlock(7261001)", "Sperre lösen");
    // The notification is sent only after the lock is released, and only when something was
    // applied.
    if (count > 0)
        exec(conn.c, "NOTIFY pgrst, 'reload schema'", "Schema-Cache benachrichtigen");
    return count;
}

} // namespace tarnel::db
