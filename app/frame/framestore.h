#pragma once
// Device-local frame data in the key-value store: drafts ("tarnel_draft:" + name, 7 days) and
// the notification preferences. Every call swallows storage errors.
#include "frame/framerules.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace tarnel {
class KvStore;
}

namespace tarnel::frame {

void saveDraft(KvStore *store, const QString &name, const QJsonValue &data, qint64 nowMs);
// The draft, or nothing; an expired or unreadable entry is removed on the way.
std::optional<Draft> loadDraft(KvStore *store, const QString &name, qint64 nowMs);
void clearDraft(KvStore *store, const QString &name);
// Removes every draft older than 7 days and every one that cannot be read; returns how many.
int clearExpiredDrafts(KvStore *store, qint64 nowMs);

QJsonObject notificationPrefs(KvStore *store);
void setNotificationPrefs(KvStore *store, const QJsonObject &prefs);
QJsonObject updateNotificationPref(KvStore *store, const QString &key, const QJsonValue &value);

} // namespace tarnel::frame
