/*
 * Stores and reads per-user cached JSON and a last-sync time in the key-value store, using the
 * process-wide store whenever no store is passed. Every call first rejects an empty user id or one
 * containing a colon, so one user's key prefix cannot overlap another's. Writes stamp the current
 * time next to the data. Reads parse and check the stored text and return nothing on any mismatch.
 */
#include "core/offline/offlinecache.h"
#include "core/services.h"
#include "core/kvstore.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarnel {

namespace {
KvStore *pick(KvStore *s)
{
    return s ? s : tarnel::service<KvStore>();
}
bool validUser(const QString &userId)
{
    // A user id never holds the key separator; an empty id would mix everybody's entries.
    return !userId.isEmpty() && !userId.contains(u':');
}
} // namespace

QString cacheKey(const QString &userId, const QString &name)
{
    // Example: user "u1" and name "projects" give "tarnel_cache:u1:projects"; cacheClearAll lists
    // keys by the same prefix up to and including the second colon.
    return QStringLiteral("tarnel_cache:") + userId + u':' + name;
}

bool cacheSet(const QString &userId, const QString &name, const QJsonValue &value, KvStore *store)
{
    if (!validUser(userId) || name.isEmpty())
        return false;
    const QJsonObject entry{{"ts", double(QDateTime::currentMSecsSinceEpoch())}, {"data", value}};
    return pick(store)->set(cacheKey(userId, name),
                            QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact)));
}

std::optional<CacheEntry> cacheGet(const QString &userId, const QString &name, KvStore *store)
{
    if (!validUser(userId) || name.isEmpty())
        return std::nullopt;
    const std::optional<QString> text = pick(store)->value(cacheKey(userId, name));
    if (!text)
        return std::nullopt;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // An entry without "data" reads as absent, while a missing or non-numeric "ts" becomes 0
    // instead of failing the read.
    if (!o.contains("data"))
        return std::nullopt;
    CacheEntry e;
    e.data = o.value("data");
    e.ts = qint64(o.value("ts").toDouble());
    return e;
}

void cacheClearAll(const QString &userId, KvStore *store)
{
    if (!validUser(userId))
        return;
    KvStore *kv = pick(store);
    // The trailing colon keeps clearing user "u1" from also removing the entries of user "u12".
    for (const QString &key : kv->keys(QStringLiteral("tarnel_cache:") + userId + u':'))
        kv->remove(key);
}

std::optional<qint64> lastSyncTimestamp(const QString &userId, KvStore *store)
{
    if (!validUser(userId))
        return std::nullopt;
    const std::optional<QString> text = pick(store)->value(QStringLiteral("tarnel_last_sync:") + userId);
    if (!text)
        return std::nullopt;
    bool ok = false;
    // Surrounding whitespace is tolerated; any other non-numeric text yields no timestamp rather
    // than 0.
    const qint64 v = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

bool setLastSyncTimestamp(const QString &userId, KvStore *store)
{
    if (!validUser(userId))
        return false;
    return pick(store)->set(QStringLiteral("tarnel_last_sync:") + userId,
                            QString::number(QDateTime::currentMSecsSinceEpoch()));
}

} // namespace tarnel
