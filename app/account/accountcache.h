#pragma once
// The account service's two offline-cache entries ("auth_profile", "auth_organization") per
// user. Until the shared offline cache exists they live in the key-value store under
// "tarnel_cache:<userId>:<name>"; every read and write goes through these two functions so
// the backing store can be swapped in one place.
#include <QJsonObject>
#include <QString>
#include <optional>

namespace tarnel {
class KvStore;
}

namespace tarnel::account {

QString accountCacheKey(const QString &userId, const QString &name);
std::optional<QJsonObject> accountCacheGet(KvStore *store, const QString &userId, const QString &name);
// An empty object removes the entry.
bool accountCacheSet(KvStore *store, const QString &userId, const QString &name, const QJsonObject &value);

} // namespace tarnel::account
