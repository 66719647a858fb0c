#pragma once
// The offline cache: the last list each service read, per user, so a service can show data
// when the backend cannot be reached. Entries live in the key-value store under
// "tarnel_cache:<userId>:<name>" as {ts, data}. Every call swallows storage and parse errors:
// a broken entry reads as absent.
#include <QJsonValue>
#include <QString>
#include <optional>

namespace tarnel {

class KvStore;

struct CacheEntry {
    QJsonValue data;
    qint64 ts = 0; // milliseconds since 1970
};

QString cacheKey(const QString &userId, const QString &name);

// `store` null = the process-wide store. Returns false when nothing was written.
bool cacheSet(const QString &userId, const QString &name, const QJsonValue &value, KvStore *store = nullptr);
std::optional<CacheEntry> cacheGet(const QString &userId, const QString &name, KvStore *store = nullptr);
void cacheClearAll(const QString &userId, KvStore *store = nullptr);
std::optional<qint64> lastSyncTimestamp(const QString &userId, KvStore *store = nullptr);
bool setLastSyncTimestamp(const QString &userId, KvStore *store = nullptr);

} // namespace tarnel
