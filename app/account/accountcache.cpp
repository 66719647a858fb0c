/*
 * Stores and reads one user's cached JSON objects in the key-value store, each under a key built
 * from the user id and an entry name. A null store or an empty user id turns every call into a
 * no-op: a read gives nullopt and a write gives false. Writing an empty object deletes the entry.
 */
#include "account/accountcache.h"

#include "core/kvstore.h"

#include <QJsonDocument>

namespace tarnel::account {

QString accountCacheKey(const QString &userId, const QString &name)
{
    return QStringLiteral("tarnel_cache:") + userId + u':' + name;
}

std::optional<QJsonObject> accountCacheGet(KvStore *store, const QString &userId, const QString &name)
{
    if (!store || userId.isEmpty())
        return std::nullopt;
    const auto text = store->value(accountCacheKey(userId, name));
    if (!text)
        return std::nullopt;
    // Text that is missing, cannot be parsed or holds a JSON array all give nullopt, so callers
    // see a single absent state.
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

bool accountCacheSet(KvStore *store, const QString &userId, const QString &name, const QJsonObject &value)
{
    if (!store || userId.isEmpty())
        return false;
    if (value.isEmpty())
        return store->remove(accountCacheKey(userId, name));
    return store->set(accountCacheKey(userId, name), QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact)));
}

} // namespace tarnel::account
