#include "core/trash.h"

#include "core/backendclient.h"
#include "core/services.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tarnel {

namespace {
// QStringLiteral inside a coroutine trips GCC 12 ("array used as initializer").
QString txt(const char *utf8)
{
    return QString::fromUtf8(utf8);
}
const QString kNotFound = QStringLiteral("Der Eintrag wurde nicht gefunden oder du darfst ihn nicht ändern.");
} // namespace

int trashDaysRemaining(const QDateTime &deletedAt, const QDateTime &now)
{
    if (!deletedAt.isValid() || !now.isValid())
        return kTrashRetentionDays;
    const qint64 elapsedMs = deletedAt.msecsTo(now);
    // A deletion stamped a little in the future (clock skew) counts as just now.
    const qint64 wholeDays = elapsedMs <= 0 ? 0 : elapsedMs / (24LL * 60 * 60 * 1000);
    return int(qMax<qint64>(0, kTrashRetentionDays - wholeDays));
}

Trash::Trash(BackendClient *client) : m_client(client)
{ }

BackendClient *Trash::client() const
{
    return m_client ? m_client : service<BackendClient>();
}

QCoro::Task<Status> Trash::softDelete(QString table, QString id)
{
    BackendClient *c = client();
    if (!c)
        co_return Status::failure(txt("Keine Verbindung zum Server eingerichtet."));
    Query q = c->from(table);
    // The value only marks the move: the server takes the time from its own clock and the
    // person from the session. Without a representation, because a record another person
    // trashed may no longer be readable by a worker.
    q.update(QJsonObject{{txt("deleted_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}}, false);
    q.eq(txt("id"), id);
    q.isNull(txt("deleted_at"));
    const Response r = co_await q.exec();
    if (!r.ok())
        co_return Status(r.error);
    co_return Status::success();
}

QCoro::Task<Status> Trash::restoreItem(QString table, QString id)
{
    BackendClient *c = client();
    if (!c)
        co_return Status::failure(txt("Keine Verbindung zum Server eingerichtet."));
    Query q = c->from(table);
    q.update(QJsonObject{{txt("deleted_at"), QJsonValue::Null}, {txt("deleted_by"), QJsonValue::Null}}, true);
    q.select(txt("id"));
    q.eq(txt("id"), id);
    q.notNull(txt("deleted_at"));
    const Response r = co_await q.exec();
    if (!r.ok())
        co_return Status(r.error);
    // The access rules turn a refused update into "no row changed"; that is no success.
    if (r.rows().isEmpty())
        co_return Status::failure(kNotFound, txt("not_found"));
    co_return Status::success();
}

QCoro::Task<Status> Trash::permanentDelete(QString table, QString id)
{
    BackendClient *c = client();
    if (!c)
        co_return Status::failure(txt("Keine Verbindung zum Server eingerichtet."));
    Query q = c->from(table);
    // Related rows (change history, project links) are detached or removed by the database's
    // own keys and triggers in the same transaction, so nothing is left half done.
    q.remove(true);
    q.select(txt("id"));
    q.eq(txt("id"), id);
    q.notNull(txt("deleted_at"));
    const Response r = co_await q.exec();
    if (!r.ok())
        co_return Status(r.error);
    if (r.rows().isEmpty())
        co_return Status::failure(kNotFound, txt("not_found"));
    co_return Status::success();
}

QCoro::Task<Result<int>> Trash::purgeAllExpiredCount(QString organizationId)
{
    BackendClient *c = client();
    if (!c)
        co_return Result<int>::failure(txt("Keine Verbindung zum Server eingerichtet."));
    const Query q = c->rpc(txt("purge_all_expired_trash"), QJsonObject{{txt("p_org_id"), organizationId}});
    const Response r = co_await q.exec();
    if (!r.ok())
        co_return Result<int>(r.error);
    co_return r.data.toInt();
}

QCoro::Task<Status> Trash::purgeAllExpired(QString organizationId)
{
    const Result<int> r = co_await purgeAllExpiredCount(std::move(organizationId));
    if (!r.ok())
        co_return Status(r.error());
    co_return Status::success();
}

} // namespace tarnel
