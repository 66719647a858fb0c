/*
 * Reads and writes the frame's device-local entries in the key-value store and leaves format and
 * expiry to framerules. Drafts live under kDraftPrefix plus the name; notification preferences
 * live under one key as compact JSON. A null store turns writes into no-ops, draft reads into
 * nothing and notification reads into the defaults.
 */
#include "frame/framestore.h"

#include "core/kvstore.h"

#include <QJsonDocument>

namespace tarnel::frame {

void saveDraft(KvStore *store, const QString &name, const QJsonValue &data, qint64 nowMs)
{
    if (store)
        store->set(kDraftPrefix + name, draftText(data, nowMs));
}

std::optional<Draft> loadDraft(KvStore *store, const QString &name, qint64 nowMs)
{
    if (!store)
        return std::nullopt;
    const auto stored = store->value(kDraftPrefix + name);
    if (!stored)
        return std::nullopt;
    // An expired or unreadable entry is removed on read, so it does not linger until the next
    // cleanup.
    auto draft = readDraft(*stored, nowMs);
    if (!draft)
        store->remove(kDraftPrefix + name);
    return draft;
}

void clearDraft(KvStore *store, const QString &name)
{
    if (store)
        store->remove(kDraftPrefix + name);
}

int clearExpiredDrafts(KvStore *store, qint64 nowMs)
{
    if (!store)
        return 0;
    int removed = 0;
    // keys(kDraftPrefix) lists only draft entries; a key whose value is gone by the time it is
    // read also counts as removed.
    for (const QString &key : store->keys(kDraftPrefix)) {
        const auto stored = store->value(key);
        if (!stored || !readDraft(*stored, nowMs)) {
            store->remove(key);
            ++removed;
        }
    }
    return removed;
}

QJsonObject notificationPrefs(KvStore *store)
{
    return notificationPrefsFrom(store ? store->value(kNotificationPrefsKey) : std::nullopt);
}

void setNotificationPrefs(KvStore *store, const QJsonObject &prefs)
{
    if (store)
        store->set(kNotificationPrefsKey, QString::fromUtf8(QJsonDocument(prefs).toJson(QJsonDocument::Compact)));
}

QJsonObject updateNotificationPref(KvStore *store, const QString &key, const QJsonValue &value)
{
    // Read, merge, write: the key is set over the stored preferences already merged with the
    // defaults, so the saved object keeps every default key. With a null store the merged object
    // is returned but nothing is saved.
    QJsonObject prefs = notificationPrefs(store);
    prefs.insert(key, value);
    setNotificationPrefs(store, prefs);
    return prefs;
}

} // namespace tarnel::frame
