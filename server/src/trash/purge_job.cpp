/*
 * Runs one pass of the trash purge on its own database connection. It first takes a session
 * advisory lock, so only one pass runs at a time among sessions on that database; if the lock is
 * held elsewhere, it returns without setting ran. It then switches to service_role, deletes
 * trashed rows batch by batch through tarnel.purge_trash_batch, and afterwards works through the
 * tarnel.storage_removals queue, removing the files it names. Both loops page forward by a cursor
 * and check the stop flag between steps, so a stop request ends the pass early while keeping
 * completed work.
 */
#include "trash/purge_job.hpp"

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/log.hpp"

namespace tarnel::trash {
namespace {

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Owns the connection, so PQfinish closes it on every exit, including when an exec throws
// mid-pass.
struct Connection {
    PGconn *c = nullptr;
    ~Connection()
    {
        if (c)
            PQfinish(c); // also ends the advisory lock should an error skip the unlock
    }
};

// Strips trailing newlines and spaces from the connection's last error message, so it fits inside
// a single message.
std::string message_of(PGconn *c)
{
    std::string m = PQerrorMessage(c);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' '))
        m.pop_back();
    return m;
}

// Parameters are sent as text, and an empty optional becomes SQL NULL. Any status other than
// command-ok or tuples-ok throws; the unique_ptr frees the result with PQclear either way.
Result exec(PGconn *c, const std::string &sql, const std::vector<std::optional<std::string>> &params = {})
{
    std::vector<const char *> values;
    for (const auto &p : params)
        values.push_back(p ? p->c_str() : nullptr);
    Result r(PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
             &PQclear);
    auto st = PQresultStatus(r.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw std::runtime_error("Papierkorb-Bereinigung: " + message_of(c));
    return r;
}

// Uses PQgetlength so the whole value is kept; a NULL cell reads as an empty string.
std::string cell(const Result &r, int row, int col)
{
    return {PQgetvalue(r.get(), row, col), static_cast<std::size_t>(PQgetlength(r.get(), row, col))};
}

// The cursor starts as NULL, so the first call begins at the first organisation. Each call returns
// the last organisation it handled and how many rows it deleted; no row, or a NULL last_org, means
// nothing is left.
void purge_rows(PGconn *c, const std::atomic<bool> &stop, PurgeOutcome &out)
{
    std::optional<std::string> after;
    while (!stop) {
        auto r = exec(c, "SELECT last_org, deleted FROM tarnel.purge_trash_batch($1::uuid, $2::integer)",
                      {after, std::to_string(kOrganizationBatch)});
        if (PQntuples(r.get()) == 0 || PQgetisnull(r.get(), 0, 0))
            break;
        after = cell(r, 0, 0);
        out.rows += std::stol(cell(r, 0, 1));
    }
}

void remove_files(PGconn *c, const storage::FileStore &files, const std::atomic<bool> &stop, PurgeOutcome &out)
{
    // The cursor moves past every processed id, including failed ones, so a kept queue row is not
    // retried within the same pass.
    std::string after = "0";
    while (!stop) {
        // A path that is in use again (a new upload under the same name) keeps its file.
        auto r = exec(c,
                      "SELECT q.id, q.bucket, q.path, EXISTS (SELECT 1 FROM storage.objects o "
                      "WHERE o.bucket = q.bucket AND o.name = q.path) "
                      "FROM tarnel.storage_removals q WHERE q.id > $1::bigint ORDER BY q.id LIMIT 200",
                      {after});
        const int n = PQntuples(r.get());
        if (n == 0)
            break;
        for (int i = 0; i < n && !stop; ++i) {
            const std::string id = cell(r, i, 0), bucket = cell(r, i, 1), path = cell(r, i, 2);
            after = id;
            try {
                // The EXISTS column is "t" when storage.objects again holds that name. The file
                // then belongs to the new upload, and only the queue row is dropped.
                if (cell(r, i, 3) != "t")
                    files.remove(bucket, path);
            } catch (const storage::StoreError &e) {
                // Other store failures keep the queue row, with its attempt count raised and the
                // error recorded, for a later pass. Invalid paths fall through and their rows are
                // deleted.
                if (e.kind != storage::StoreError::invalid) {
                    ++out.file_failures;
                    exec(c,
                         "UPDATE tarnel.storage_removals SET attempts = attempts + 1, last_error = $2 "
                         "WHERE id = $1::bigint",
                         {id, std::string(e.what())});
                    continue;
                }
                // A path the store refuses names no file it could hold.
                log::warn("[Papierkorb] Ungültiger Dateipfad verworfen: " + bucket + "/" + path);
            }
            // Reached after a removal, a skipped reused path or an invalid path; each of these
            // counts in out.files.
            exec(c, "DELETE FROM tarnel.storage_removals WHERE id = $1::bigint", {id});
            ++out.files;
        }
    }
}

} // namespace

PurgeOutcome purge_once(const std::string &conninfo, const storage::FileStore &files, const std::atomic<bool> &stop)
{
    PurgeOutcome out;
    Connection conn{PQconnectdb(conninfo.c_str())};
    if (PQstatus(conn.c) != CONNECTION_OK)
        throw std::runtime_error("Papierkorb-Bereinigung: keine Verbindung zur Datenbank: " + message_of(conn.c));
    exec(conn.c, "SET application_name = 'tarnel-trash-purge'");
    // pg_try_advisory_lock does not wait: "f" means another session already holds the lock.
    auto locked = exec(conn.c, "SELECT pg_try_advisory_lock($1::bigint)", {std::to_string(kPurgeLockKey)});
    if (cell(locked, 0, 0) != "t")
        return out;
    out.ran = true;
    // The job acts as the service: no signed-in user, so guards meant for users let it pass.
    exec(conn.c, "SET ROLE service_role");
    // With false, set_config lasts for the whole session, so every later statement sees
    // service_role claims.
    exec(conn.c, "SELECT set_config('request.jwt.claims', '{\"role\":\"service_role\"}', false)");
    purge_rows(conn.c, stop, out);
    remove_files(conn.c, files, stop, out);
    // Runs after both loops, including when stop cut them short.
    exec(conn.c, "SELECT pg_advisory_unlock($1::bigint)", {std::to_string(kPurgeLockKey)});
    return out;
}

} // namespace tarnel::trash
