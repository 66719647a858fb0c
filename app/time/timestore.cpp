/*
 * Reads and writes month closures, crew-entry conflicts and invoice marks through BackendClient
 * queries, and turns every backend failure into a Result or Status whose German message ends with
 * errorText's reason. Multi-row reads go through readAll, which hands a query-builder function to
 * loadAll and yields all rows plus one error. Single writes call Query::exec directly and check
 * the returned rows. Closure rows are converted by closureFromJson; uninvoiced-entry rows are
 * converted inline, using helpers that accept both JSON numbers and numeric strings. Each
 * coroutine takes the client by reference, and its builders capture a raw pointer to it, so the
 * client must outlive the awaited task.
 */
#include "timestore.h"

#include "core/backendclient.h"
#include "core/loadall.h"
#include "core/query.h"

#include <QJsonValue>
#include <QSet>

#include <functional>

namespace tarnel::time {

namespace {

// Texts built at run time: QStringLiteral's static array trips GCC 12 inside coroutines.
QString txt(const char *utf8)
{
    // fromUtf8 decodes the source bytes, so umlauts in the messages, such as "Monatsabschlüsse",
    // arrive intact; each call builds a new QString.
    return QString::fromUtf8(utf8);
}

// The backend's reason; a lost connection reads as such in German, not in Qt's words.
QString errorText(const BackendError &e)
{
    // A network failure takes precedence over any message or code the error also carries.
    if (e.network)
        return txt("Keine Verbindung zum Server.");
    // An empty message falls back to the error code.
    return e.message.isEmpty() ? e.code : e.message;
}

// Every matching row: lists that feed figures are never capped at one page. `build` is a
// named std::function: GCC 12 mishandles temporaries inside a co_await expression.
QCoro::Task<LoadAllResult> readAll(std::function<Query()> build)
{
    // The awaited result goes into a named local first, keeping the co_await out of the return
    // expression; data and error pass through unchanged.
    LoadAllResult all = co_await loadAll(build);
    co_return all;
}

// Accepts JSON numbers and numeric strings, so "45.5" and 45.5 both give 45.5. JSON null, a
// missing key or text such as "abc" gives nullopt, which keeps an unset rate distinct from a rate
// of 0.
std::optional<double> numberOrNull(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().toDouble(&ok);
        if (ok)
            return d;
    }
    return std::nullopt;
}

// "12" and 12 both give 12; "12a", null, a missing key or a bool gives the fallback.
int intOf(const QJsonValue &v, int fallback = 0)
{
    if (v.isDouble())
        return v.toInt(fallback);
    if (v.isString()) {
        bool ok = false;
        const int i = v.toString().toInt(&ok);
        return ok ? i : fallback;
    }
    return fallback;
}

// Only a JSON string yields a value, so an empty string stays an empty text while null or a
// missing key gives nullopt.
std::optional<QString> textOrNull(const QJsonValue &v)
{
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

} // namespace

// Nothing is validated: a missing field becomes an empty string, or 0 for year and month.
MonthClosure closureFromJson(const QJsonObject &row)
{
    MonthClosure c;
    c.id = row.value(txt("id")).toString();
    c.organizationId = row.value(txt("organization_id")).toString();
    c.userId = row.value(txt("user_id")).toString();
    c.year = intOf(row.value(txt("year")));
    c.month = intOf(row.value(txt("month")));
    c.lockedBy = row.value(txt("locked_by")).toString();
    c.lockedAt = row.value(txt("locked_at")).toString();
    return c;
}

QCoro::Task<Result<QList<MonthClosure>>> fetchClosures(BackendClient &client, QString organizationId)
{
    // The builder captures this pointer and the id by value, so it depends on nothing else in the
    // coroutine frame when it is called.
    BackendClient *c = &client;
    const std::function<Query()> build = [c, organizationId]() {
        Query q = c->from(txt("month_closures"));
        q.select(txt("*")).eq(txt("organization_id"), organizationId);
        // Sorting by year, then by month within the year, both with false, gives the newest-first
        // order the header promises.
        q.order(txt("year"), false).order(txt("month"), false);
        return q;
    };
    // On error no partial list is returned; the whole call fails.
    const LoadAllResult r = co_await readAll(build);
    if (r.error.isError())
        co_return Result<QList<MonthClosure>>::failure(txt("Monatsabschlüsse konnten nicht geladen werden: ")
                                                       + errorText(r.error));
    QList<MonthClosure> closures;
    for (const QJsonObject &row : r.data)
        closures.append(closureFromJson(row));
    co_return closures;
}

bool isMonthPossiblyLocked(const Result<QList<MonthClosure>> &closures, const QString &userId, const QDate &date,
                           bool lockEnabled)
{
    // The switch is checked before the read result, so a failed read blocks nothing while locking
    // is off. Lock on with a failed read gives true; lock on with a good read defers to
    // isMonthLocked.
    if (!lockEnabled)
        return false;
    if (!closures.ok())
        return true;
    return isMonthLocked(closures.value(), userId, date, lockEnabled);
}

QCoro::Task<Result<MonthClosure>> closeMonth(BackendClient &client, CloseMonthRequest req)
{
    // Rejected before any request: an empty id, a year below 1, or a month outside 1 to 12 (13
    // fails here).
    if (req.organization_id.isEmpty() || req.user_id.isEmpty() || req.year < 1 || req.month < 1 || req.month > 12)
        co_return Result<MonthClosure>::failure(txt("Der Monat konnte nicht abgeschlossen werden: ungültige Angaben."));
    QJsonObject row;
    row.insert(txt("organization_id"), req.organization_id);
    row.insert(txt("user_id"), req.user_id);
    row.insert(txt("year"), req.year);
    row.insert(txt("month"), req.month);
    Query q = client.from(txt("month_closures"));
    q.insert(row, true);
    const Response r = co_await q.exec();
    // The stored row is read back from the response. An ok response with no rows still fails, with
    // the "Keine Antwort" reason rather than a backend error.
    const Rows stored = r.rows();
    if (!r.ok() || stored.isEmpty())
        co_return Result<MonthClosure>::failure(txt("Der Monat konnte nicht abgeschlossen werden: ")
                                                + (r.ok() ? txt("Keine Antwort vom Server.") : errorText(r.error)));
    // Only the first returned row is used; its lockedBy and lockedAt come from the database,
    // because the request never sends them.
    MonthClosure closure = closureFromJson(stored.first());
    co_return closure;
}

QCoro::Task<Status> reopenMonth(BackendClient &client, QString id)
{
    if (id.isEmpty())
        co_return Status::failure(txt("Der Monat konnte nicht wieder geöffnet werden: kein Abschluss angegeben."));
    Query q = client.from(txt("month_closures"));
    // The deleted rows come back, so a delete refused by the access rules (no rows) shows.
    q.remove(true).eq(txt("id"), id);
    const Response r = co_await q.exec();
    if (!r.ok())
        co_return Status::failure(txt("Der Monat konnte nicht wieder geöffnet werden: ") + errorText(r.error));
    // Row-level security turns a refused delete into "nothing deleted"; that is no success.
    if (r.rows().isEmpty())
        co_return Status::failure(txt("Der Monat konnte nicht wieder geöffnet werden: Der Abschluss wurde nicht "
                                      "gefunden oder du darfst ihn nicht aufheben."));
    co_return Status::success();
}

QCoro::Task<Result<QList<EntryConflict>>> checkConflicts(BackendClient &client, QString organizationId,
                                                         QStringList userIds, QString dateKey, QList<Member> members)
{
    QList<EntryConflict> conflicts;
    // No ids means no request and an empty success.
    if (userIds.isEmpty())
        co_return conflicts;
    BackendClient *c = &client;
    const std::function<Query()> build = [c, organizationId, dateKey, userIds]() {
        Query q = c->from(txt("time_entries"));
        q.select(txt("user_id")).eq(txt("organization_id"), organizationId).eq(txt("date"), dateKey);
        // Soft-deleted entries (deleted_at set) do not count as conflicts.
        q.in(txt("user_id"), userIds).isNull(txt("deleted_at"));
        return q;
    };
    const LoadAllResult r = co_await readAll(build);
    if (r.error.isError())
        co_return Result<QList<EntryConflict>>::failure(txt("Bestehende Einträge konnten nicht geprüft werden: ")
                                                        + errorText(r.error));
    // Each returned row adds one to its user's count, so a user with three entries that day gets
    // 3.
    QHash<QString, int> counts;
    for (const QJsonObject &row : r.data)
        ++counts[row.value(txt("user_id")).toString()];
    QSet<QString> seen;
    // Walking the caller's list keeps its order and skips users without entries. The seen set
    // drops repeated ids: ["a","b","a"] with two rows for "a" and none for "b" gives the single
    // conflict {a, name, 2}.
    for (const QString &uid : userIds) {
        if (!counts.contains(uid) || seen.contains(uid))
            continue;
        seen.insert(uid);
        // Used when the id is not in members; the first member with a matching id supplies the
        // name.
        QString name = txt("Unbekannt");
        for (const Member &m : members)
            if (m.id == uid) {
                name = m.name;
                break;
            }
        conflicts.append({uid, name, counts.value(uid)});
    }
    co_return conflicts;
}

// Three reads in order: the open entries, their users' profiles and the project's rate. Only a
// failure of the first read fails the call; the other two only leave names or rates unset.
QCoro::Task<Result<QList<UninvoicedEntry>>> loadUninvoicedTimeEntries(BackendClient &client, QString projectId)
{
    QList<UninvoicedEntry> entries;
    BackendClient *c = &client;
    const std::function<Query()> openEntries = [c, projectId]() {
        Query q = c->from(txt("time_entries"));
        q.select(txt("id, user_id, project_id, date, from_time, to_time, pause_min, note, taetigkeit"));
        // "Open" means no invoice yet and not soft-deleted; the list comes back ordered by date.
        q.eq(txt("project_id"), projectId).isNull(txt("invoice_id")).isNull(txt("deleted_at"));
        q.order(txt("date"));
        return q;
    };
    const LoadAllResult r = co_await readAll(openEntries);
    if (r.error.isError())
        co_return Result<QList<UninvoicedEntry>>::failure(txt("Die offenen Stunden konnten nicht geladen werden: ")
                                                          + errorText(r.error));
    if (r.data.isEmpty())
        co_return entries;

    // Distinct non-empty user ids in first-seen order, so each profile is requested once.
    QStringList userIds;
    for (const QJsonObject &row : r.data) {
        const QString uid = row.value(txt("user_id")).toString();
        if (!uid.isEmpty() && !userIds.contains(uid))
            userIds.append(uid);
    }
    // Names and customer rates; a failed read leaves "Unbekannt" and no rate.
    QHash<QString, QJsonObject> profiles;
    if (!userIds.isEmpty()) {
        const std::function<Query()> readers = [c, userIds]() {
            Query q = c->from(txt("profiles_sichtbar"));
            q.select(txt("id, name, billing_rate")).in(txt("id"), userIds);
            return q;
        };
        const LoadAllResult p = co_await readAll(readers);
        // An error from the profile read is dropped here, so every entry keeps its default name
        // and no personal rate.
        if (!p.error.isError())
            for (const QJsonObject &row : p.data)
                profiles.insert(row.value(txt("id")).toString(), row);
    }
    std::optional<double> projectRate;
    const std::function<Query()> project = [c, projectId]() {
        Query q = c->from(txt("projects"));
        q.select(txt("id, billing_rate")).eq(txt("id"), projectId);
        return q;
    };
    const LoadAllResult pr = co_await readAll(project);
    // Only the first row's rate is used. No row, or a null or non-numeric rate, leaves projectRate
    // as nullopt.
    if (!pr.error.isError() && !pr.data.isEmpty())
        projectRate = numberOrNull(pr.data.first().value(txt("billing_rate")));

    for (const QJsonObject &row : r.data) {
        UninvoicedEntry e;
        e.id = row.value(txt("id")).toString();
        e.user_id = row.value(txt("user_id")).toString();
        e.project_id = row.value(txt("project_id")).toString();
        e.date = row.value(txt("date")).toString();
        e.from_time = row.value(txt("from_time")).toString();
        e.to_time = row.value(txt("to_time")).toString();
        e.pause_min = intOf(row.value(txt("pause_min")));
        e.note = textOrNull(row.value(txt("note")));
        e.activity = textOrNull(row.value(txt("taetigkeit")));
        const auto it = profiles.constFind(e.user_id);
        if (it != profiles.cend()) {
            const QString name = it->value(txt("name")).toString();
            // An empty profile name leaves the entry's default name in place.
            if (!name.isEmpty())
                e.profile_name = name;
            // The personal rate and the project rate are kept side by side on each entry; neither
            // replaces the other here.
            e.billing_rate = numberOrNull(it->value(txt("billing_rate")));
        }
        e.project_billing_rate = projectRate;
        entries.append(e);
    }
    co_return entries;
}

QCoro::Task<Status> markEntriesAsInvoiced(BackendClient &client, QStringList entryIds, QString invoiceId)
{
    // Tested before the invoice id, so an empty list succeeds even with an empty invoice id.
    if (entryIds.isEmpty())
        co_return Status::success();
    if (invoiceId.isEmpty())
        co_return Status::failure(
            txt("Die Stunden konnten nicht als abgerechnet markiert werden: keine Rechnung angegeben."));
    // 250 ids become three updates: mid(0, 100), mid(100, 100) and mid(200, 100), the last holding
    // 50.
    constexpr qsizetype kChunk = 100;
    for (qsizetype i = 0; i < entryIds.size(); i += kChunk) {
        QJsonObject values;
        values.insert(txt("invoice_id"), invoiceId);
        Query q = client.from(txt("time_entries"));
        q.update(values, true).in(txt("id"), entryIds.mid(i, kChunk));
        const Response r = co_await q.exec();
        // The loop stops at the first failing chunk, so no later chunk is sent.
        if (!r.ok())
            co_return Status::failure(txt("Die Stunden konnten nicht als abgerechnet markiert werden: ")
                                      + errorText(r.error));
    }
    co_return Status::success();
}

QCoro::Task<Status> unmarkEntriesFromInvoice(BackendClient &client, QString invoiceId)
{
    if (invoiceId.isEmpty())
        co_return Status::failure(
            txt("Die Stunden-Markierung konnte nicht aufgehoben werden: keine Rechnung angegeben."));
    QJsonObject values;
    // An explicit JSON null, so the update clears the column.
    values.insert(txt("invoice_id"), QJsonValue(QJsonValue::Null));
    Query q = client.from(txt("time_entries"));
    q.update(values, true).eq(txt("invoice_id"), invoiceId);
    const Response r = co_await q.exec();
    // An update that matches no rows still counts as success.
    if (!r.ok())
        co_return Status::failure(txt("Die Stunden-Markierung konnte nicht aufgehoben werden: ") + errorText(r.error));
    co_return Status::success();
}

} // namespace tarnel::time
