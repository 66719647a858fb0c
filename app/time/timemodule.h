#pragma once
// The time area's registration with the frame: its routes and the push messages it sends
// ("kolonne", "stunden", "reminder", "absence_request", "absence_decision").
#include "frame/push.h"

#include <QJsonObject>
#include <QStringList>
#include <optional>

#include <QCoro/QCoroTask>

namespace tarnel::frame {
class AreaRegistry;
}

namespace tarnel::time {

void registerModule(frame::AreaRegistry &registry);

// The request bodies (see frame::pushBody): kolonne {hours, site}; stunden {action
// "eingetragen" | "bearbeitet", day "YYYY-MM-DD", site}; reminder {text, trimmed, never empty};
// absence_request {text} to the admins and foremen; absence_decision {approved, what}.
std::optional<QJsonObject> kolonnePushBody(const QStringList &crew, double hours, const QString &site,
                                           const QString &senderId);
std::optional<QJsonObject> hoursPushBody(const QString &ownerId, const QString &day, const QString &site, bool edited,
                                         const QString &senderId);
std::optional<QJsonObject> reminderPushBody(const QStringList &recipients, const QString &text,
                                            const QString &senderId);
std::optional<QJsonObject> absenceRequestPushBody(const QString &text);
std::optional<QJsonObject> absenceDecisionPushBody(const QString &applicantId, const QString &what, bool approved,
                                                   const QString &senderId);

// The senders; each resolves with the server's counts (zero on any failure) and never fails.
QCoro::Task<frame::PushResult> sendKolonnePush(frame::PushSender &push, QStringList crew, double hours, QString site);
QCoro::Task<frame::PushResult> sendHoursPush(frame::PushSender &push, QString ownerId, QString day, QString site,
                                             bool edited);
QCoro::Task<frame::PushResult> sendReminderPush(frame::PushSender &push, QString userId, QString text);
QCoro::Task<frame::PushResult> sendReminderPushMulti(frame::PushSender &push, QStringList userIds, QString text);
QCoro::Task<frame::PushResult> sendAbsenceRequestPush(frame::PushSender &push, QString text);
QCoro::Task<frame::PushResult> sendAbsenceDecisionPush(frame::PushSender &push, QString applicantId, QString what,
                                                       bool approved);

} // namespace tarnel::time
