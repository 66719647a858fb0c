#include "timestore.h"

#include <QJsonValue>
#include <QSet>

namespace tarnel::time {

namespace {

// Texts built at run time: QStringLiteral's static array trips GCC 12 inside coroutines.
QString txt(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QString replyMessage(const BackendReply &r)
{
    return r.error().message;
}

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

std::optional<QString> textOrNull(const QJsonValue &v)
{
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

} // namespace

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

QCoro::Task<Result<QList<MonthClosure>>> fetchClosures(TimeBackend &db, QString organizationId)
{
    // Arguments are built before co_await: GCC 12 cannot keep a braced list's array alive
    // across a suspension point.
    QList<RowFilter> filters;
    filters.append(RowFilter::eq(txt("organization_id"), organizationId));
    QList<RowOrder> order;
    order.append(RowOrder{txt("year"), false});
    order.append(RowOrder{txt("month"), false});
    const BackendReply r = co_await db.select(txt("month_closures"), txt("*"), filters, order);
    if (!r.ok())
        co_return Result<QList<MonthClosure>>::failure(txt("Monatsabschlüsse konnten nicht geladen werden: ")
                                                       + replyMessage(r));
    QList<MonthClosure> closures;
    for (const QJsonObject &row : r.value())
        closures.append(closureFromJson(row));
    co_return closures;
}

bool isMonthPossiblyLocked(const Result<QList<MonthClosure>> &closures, const QString &userId, const QDate &date,
                           bool lockEnabled)
{
    if (!lockEnabled)
        return false;
    if (!closures.ok())
        return true;
    return isMonthLocked(closures.value(), userId, date, lockEnabled);
}

QCoro::Task<Result<MonthClosure>> closeMonth(TimeBackend &db, CloseMonthRequest req)
{
    if (req.organization_id.isEmpty() || req.user_id.isEmpty() || req.year < 1 || req.month < 1 || req.month > 12)
        co_return Result<MonthClosure>::failure(txt("Der Monat konnte nicht abgeschlossen werden: ungültige Angaben."));
    QJsonObject row;
    row.insert(txt("organization_id"), req.organization_id);
    row.insert(txt("user_id"), req.user_id);
    row.insert(txt("year"), req.year);
    row.insert(txt("month"), req.month);
    const BackendReply r = co_await db.insert(txt("month_closures"), row);
    if (!r.ok() || r.value().isEmpty())
        co_return Result<MonthClosure>::failure(txt("Der Monat konnte nicht abgeschlossen werden: ")
                                                + (r.ok() ? txt("Keine Antwort vom Server.") : replyMessage(r)));
    MonthClosure closure = closureFromJson(r.value().first());
    co_return closure;
}

QCoro::Task<Status> reopenMonth(TimeBackend &db, QString id)
{
    if (id.isEmpty())
        co_return Status::failure(txt("Der Monat konnte nicht wieder geöffnet werden: kein Abschluss angegeben."));
    QList<RowFilter> filters;
    filters.append(RowFilter::eq(txt("id"), id));
    const BackendReply r = co_await db.remove(txt("month_closures"), filters);
    if (!r.ok())
        co_return Status::failure(txt("Der Monat konnte nicht wieder geöffnet werden: ") + replyMessage(r));
    // Row-level security turns a refused delete into "nothing deleted"; that is no success.
    if (r.value().isEmpty())
        co_return Status::failure(txt("Der Monat konnte nicht wieder geöffnet werden: Der Abschluss wurde nicht "
                                      "gefunden oder du darfst ihn nicht aufheben."));
    co_return Status::success();
}

QCoro::Task<Result<QList<EntryConflict>>> checkConflicts(TimeBackend &db, QString organizationId, QStringList userIds,
                                                         QString dateKey, QList<Member> members)
{
    QList<EntryConflict> conflicts;
    if (userIds.isEmpty())
        co_return conflicts;
    QList<RowFilter> filters;
    filters.append(RowFilter::eq(txt("organization_id"), organizationId));
    filters.append(RowFilter::eq(txt("date"), dateKey));
    filters.append(RowFilter::in(txt("user_id"), userIds));
    filters.append(RowFilter::isNull(txt("deleted_at")));
    const BackendReply r = co_await db.select(txt("time_entries"), txt("user_id"), filters, QList<RowOrder>());
    if (!r.ok())
        co_return Result<QList<EntryConflict>>::failure(txt("Bestehende Einträge konnten nicht geprüft werden: ")
                                                        + replyMessage(r));
    QHash<QString, int> counts;
    for (const QJsonObject &row : r.value())
        ++counts[row.value(txt("user_id")).toString()];
    QSet<QString> seen;
    for (const QString &uid : userIds) {
        if (!counts.contains(uid) || seen.contains(uid))
            continue;
        seen.insert(uid);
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

QCoro::Task<Result<QList<UninvoicedEntry>>> loadUninvoicedTimeEntries(TimeBackend &db, QString projectId)
{
    QList<UninvoicedEntry> entries;
    QList<RowFilter> filters;
    filters.append(RowFilter::eq(txt("project_id"), projectId));
    filters.append(RowFilter::isNull(txt("invoice_id")));
    filters.append(RowFilter::isNull(txt("deleted_at")));
    QList<RowOrder> byDate;
    byDate.append(RowOrder{txt("date"), true});
    const BackendReply r = co_await db.select(
        txt("time_entries"), txt("id, user_id, project_id, date, from_time, to_time, pause_min, note, taetigkeit"),
        filters, byDate);
    if (!r.ok())
        co_return Result<QList<UninvoicedEntry>>::failure(txt("Die offenen Stunden konnten nicht geladen werden: ")
                                                          + replyMessage(r));
    if (r.value().isEmpty())
        co_return entries;

    QStringList userIds;
    for (const QJsonObject &row : r.value()) {
        const QString uid = row.value(txt("user_id")).toString();
        if (!uid.isEmpty() && !userIds.contains(uid))
            userIds.append(uid);
    }
    // Names and customer rates; a failed read leaves "Unbekannt" and no rate.
    QHash<QString, QJsonObject> profiles;
    if (!userIds.isEmpty()) {
        QList<RowFilter> byId;
        byId.append(RowFilter::in(txt("id"), userIds));
        const BackendReply p =
            co_await db.select(txt("profiles_sichtbar"), txt("id, name, billing_rate"), byId, QList<RowOrder>());
        if (p.ok())
            for (const QJsonObject &row : p.value())
                profiles.insert(row.value(txt("id")).toString(), row);
    }
    std::optional<double> projectRate;
    QList<RowFilter> projectFilter;
    projectFilter.append(RowFilter::eq(txt("id"), projectId));
    const BackendReply pr =
        co_await db.select(txt("projects"), txt("id, billing_rate"), projectFilter, QList<RowOrder>());
    if (pr.ok() && !pr.value().isEmpty())
        projectRate = numberOrNull(pr.value().first().value(txt("billing_rate")));

    for (const QJsonObject &row : r.value()) {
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
            if (!name.isEmpty())
                e.profile_name = name;
            e.billing_rate = numberOrNull(it->value(txt("billing_rate")));
        }
        e.project_billing_rate = projectRate;
        entries.append(e);
    }
    co_return entries;
}

QCoro::Task<Status> markEntriesAsInvoiced(TimeBackend &db, QStringList entryIds, QString invoiceId)
{
    if (entryIds.isEmpty())
        co_return Status::success();
    if (invoiceId.isEmpty())
        co_return Status::failure(
            txt("Die Stunden konnten nicht als abgerechnet markiert werden: keine Rechnung angegeben."));
    constexpr qsizetype kChunk = 100;
    for (qsizetype i = 0; i < entryIds.size(); i += kChunk) {
        QJsonObject values;
        values.insert(txt("invoice_id"), invoiceId);
        QList<RowFilter> chunk;
        chunk.append(RowFilter::in(txt("id"), entryIds.mid(i, kChunk)));
        const BackendReply r = co_await db.update(txt("time_entries"), values, chunk);
        if (!r.ok())
            co_return Status::failure(txt("Die Stunden konnten nicht als abgerechnet markiert werden: ")
                                      + replyMessage(r));
    }
    co_return Status::success();
}

QCoro::Task<Status> unmarkEntriesFromInvoice(TimeBackend &db, QString invoiceId)
{
    if (invoiceId.isEmpty())
        co_return Status::failure(
            txt("Die Stunden-Markierung konnte nicht aufgehoben werden: keine Rechnung angegeben."));
    QJsonObject values;
    values.insert(txt("invoice_id"), QJsonValue(QJsonValue::Null));
    QList<RowFilter> filters;
    filters.append(RowFilter::eq(txt("invoice_id"), invoiceId));
    const BackendReply r = co_await db.update(txt("time_entries"), values, filters);
    if (!r.ok())
        co_return Status::failure(txt("Die Stunden-Markierung konnte nicht aufgehoben werden: ") + replyMessage(r));
    co_return Status::success();
}

} // namespace tarnel::time
