#include "db/migrate.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>

#include "core/log.hpp"

namespace tarnel::db {
namespace {
struct Conn {
    PGconn *c;
    ~Conn() { PQfinish(c); }
};

std::string trimmed_error(PGconn *c)
{
    std::string m = PQerrorMessage(c);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' '))
        m.pop_back();
    return m;
}

void exec(PGconn *c, const std::string &sql, const std::string &what)
{
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c, sql.c_str()), &PQclear);
    auto st = PQresultStatus(r.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY) {
        std::string msg = what + ": " + trimmed_error(c);
        if (const char *pos = PQresultErrorField(r.get(), PG_DIAG_STATEMENT_POSITION))
            msg += " (Position " + std::string(pos) + ")";
        throw std::runtime_error(msg);
    }
}

int version_of(const std::string &name)
{
    std::size_t i = 0;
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
    exec(conn.c,
         "CREATE SCHEMA IF NOT EXISTS tarnel; "
         "CREATE TABLE IF NOT EXISTS tarnel.schema_migrations (version integer PRIMARY KEY, name text NOT NULL, "
         "applied_at timestamptz NOT NULL DEFAULT now())",
         "Migrationstabelle");
    std::set<int> applied;
    {
        std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn.c, "SELECT version FROM tarnel.schema_migrations"),
                                                        &PQclear);
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
            throw std::runtime_error("Migrationstabelle nicht lesbar: " + trimmed_error(conn.c));
        for (int i = 0; i < PQntuples(r.get()); ++i)
            applied.insert(std::atoi(PQgetvalue(r.get(), i, 0)));
    }
    auto all = embedded_migrations();
    std::sort(all.begin(), all.end(), [](auto &a, auto &b) { return version_of(a.name) < version_of(b.name); });
    std::set<int> seen;
    int count = 0;
    for (const auto &m : all) {
        int v = version_of(m.name);
        if (!seen.insert(v).second)
            throw std::runtime_error("Migrationsnummer doppelt vergeben: " + m.name);
        if (applied.count(v))
            continue;
        exec(conn.c, "BEGIN", m.name);
        try {
            exec(conn.c, m.sql, "Migration " + m.name + " fehlgeschlagen");
            const char *vals[] = {nullptr, m.name.c_str()};
            std::string vs = std::to_string(v);
            vals[0] = vs.c_str();
            std::unique_ptr<PGresult, decltype(&PQclear)> r(
                PQexecParams(conn.c, "INSERT INTO tarnel.schema_migrations (version, name) VALUES ($1, $2)", 2, nullptr,
                             vals, nullptr, nullptr, 0),
                &PQclear);
            if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
                throw std::runtime_error("Migration " + m.name + " nicht vermerkt: " + trimmed_error(conn.c));
            exec(conn.c, "COMMIT", "Migration " + m.name + " nicht abgeschlossen");
        } catch (...) {
            PQclear(PQexec(conn.c, "ROLLBACK"));
            throw;
        }
        log::info("Migration angewendet: " + m.name);
        ++count;
    }
    exec(conn.c, "SELECT pg_advisory_unlock(7261001)", "Sperre lösen");
    if (count > 0)
        exec(conn.c, "NOTIFY pgrst, 'reload schema'", "Schema-Cache benachrichtigen");
    return count;
}

} // namespace tarnel::db
