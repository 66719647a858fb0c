/*
 * Writes activity entries to the activity_log table and reads them back page by page through
 * BackendClient queries. activityRow builds the insert payload, insertActivityAsync sends it and
 * turns a backend error into a logged Status, and logActivity starts that coroutine without
 * waiting for it. fetchActivityFeed reads one organisation's rows newest first as an inclusive row
 * range.
 */
#include "projects/activitylog.h"

#include "core/backendclient.h"
#include "core/errorreporting.h"

namespace tarnel::projects {

namespace {
// Texts built at run time: QStringLiteral's static array trips GCC 12 inside coroutines.
QString txt(const char *utf8)
{
    return QString::fromUtf8(utf8);
}
} // namespace

// An empty projectId is sent as JSON null rather than an empty string, so entries without a
// project store null in project_id.
QJsonObject activityRow(const ActivityEntry &entry)
{
    QJsonObject row;
    row.insert(txt("organization_id"), entry.organizationId);
    row.insert(txt("project_id"),
               entry.projectId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(entry.projectId));
    row.insert(txt("project_name"), entry.projectName);
    row.insert(txt("event_type"), entry.eventType);
    row.insert(txt("metadata"), entry.metadata);
    return row;
}

// entry is taken by value so the coroutine owns its copy across the co_await. A missing client,
// organisation or blank event type is answered with success, so callers see no error for a skipped
// entry.
QCoro::Task<Status> insertActivityAsync(BackendClient *client, ActivityEntry entry)
{
    if (!client || entry.organizationId.isEmpty() || entry.eventType.trimmed().isEmpty())
        co_return Status::success();
    const QJsonObject row = activityRow(entry);
    Query q = client->from(txt("activity_log"));
    q.insert(row);
    const Response r = co_await client->execute(q);
    if (!r.ok()) {
        logLine(txt("activity_log"), txt("Aktivität nicht protokolliert"), r.error.message);
        co_return Status(r.error);
    }
    co_return Status::success();
}

void logActivity(BackendClient *client, const ActivityEntry &entry)
{
    // The empty continuation drops the Status; a failure has already been logged inside
    // insertActivityAsync.
    insertActivityAsync(client, entry).then([](Status) {});
}

QCoro::Task<Result<QList<QJsonObject>>> fetchActivityFeed(BackendClient *client, QString organizationId, int count,
                                                          int offset)
{
    using Rows = QList<QJsonObject>;
    // Bad arguments give an empty, successful list, not an error.
    if (!client || organizationId.isEmpty() || count <= 0)
        co_return Rows();
    Query q = client->from(txt("activity_log"));
    // Sorting by id after created_at keeps rows with equal times in one order across pages. Offset
    // 20 with count 20 asks for rows 20 through 39, and the qint64 sum keeps a large offset plus
    // count from overflowing int.
    q.select(txt("*"))
        .eq(txt("organization_id"), organizationId)
        .order(txt("created_at"), false)
        .order(txt("id"), false)
        .range(qMax(0, offset), qint64(qMax(0, offset)) + count - 1);
    const Response r = co_await client->execute(q);
    if (!r.ok()) {
        logLine(txt("activity_log"), txt("Aktivitäten konnten nicht geladen werden"), r.error.message);
        co_return Result<Rows>(r.error);
    }
    co_return r.rows();
}

} // namespace tarnel::projects
