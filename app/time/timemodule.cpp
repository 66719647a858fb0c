/*
 * Builds the time area's push-message bodies, sends them, and registers the area's two routes and
 * five push kinds with the frame. Each kind lives in a function-local static, so registerModule
 * and the body builders give the frame the same PushKindSpec object. A builder passes its kind,
 * recipients, payload fields and sender id to frame::pushBody. Each send function reads the sender
 * id from the given PushSender at call time and awaits PushSender::send with that body.
 */
#include "time/timemodule.h"

#include "frame/registry.h"

namespace tarnel::time {

namespace {
const frame::PushKindSpec &kolonneKind()
{
    // Built once on the first call and kept for the program's life, so the returned reference
    // never dangles.
    static const frame::PushKindSpec k{QStringLiteral("kolonne"), false, false, {}};
    return k;
}
const frame::PushKindSpec &hoursKind()
{
    static const frame::PushKindSpec k{QStringLiteral("stunden"), false, false, {}};
    return k;
}
const frame::PushKindSpec &reminderKind()
{
    // The hook trims the body's text in place and returns false when nothing is left. For example
    // "  Bitte eintragen " is stored as "Bitte eintragen", while "   " gives false.
    static const frame::PushKindSpec k{QStringLiteral("reminder"), false, false, [](QJsonObject &body) {
                                           const QString text = body.value(QLatin1String("text")).toString().trimmed();
                                           if (text.isEmpty())
                                               return false;
                                           body.insert(QStringLiteral("text"), text);
                                           return true;
                                       }};
    return k;
}
const frame::PushKindSpec &absenceRequestKind()
{
    // This is the only kind with its second field set. Its body is also the only one built with no
    // recipients and no sender id.
    static const frame::PushKindSpec k{QStringLiteral("absence_request"), true, false, {}};
    return k;
}
const frame::PushKindSpec &absenceDecisionKind()
{
    static const frame::PushKindSpec k{QStringLiteral("absence_decision"), false, false, {}};
    return k;
}
} // namespace

std::optional<QJsonObject> kolonnePushBody(const QStringList &crew, double hours, const QString &site,
                                           const QString &senderId)
{
    return frame::pushBody(kolonneKind(), crew, {{"hours", hours}, {"site", site}}, senderId);
}

std::optional<QJsonObject> hoursPushBody(const QString &ownerId, const QString &day, const QString &site, bool edited,
                                         const QString &senderId)
{
    // The edited flag picks the action word: true gives "bearbeitet" and false gives
    // "eingetragen". The single recipient is the entry's owner.
    const QString action = edited ? QStringLiteral("bearbeitet") : QStringLiteral("eingetragen");
    return frame::pushBody(hoursKind(), {ownerId}, {{"action", action}, {"day", day}, {"site", site}}, senderId);
}

std::optional<QJsonObject> reminderPushBody(const QStringList &recipients, const QString &text, const QString &senderId)
{
    return frame::pushBody(reminderKind(), recipients, {{"text", text}}, senderId);
}

std::optional<QJsonObject> absenceRequestPushBody(const QString &text)
{
    return frame::pushBody(absenceRequestKind(), {}, {{"text", text}}, {});
}

std::optional<QJsonObject> absenceDecisionPushBody(const QString &applicantId, const QString &what, bool approved,
                                                   const QString &senderId)
{
    return frame::pushBody(absenceDecisionKind(), {applicantId}, {{"approved", approved}, {"what", what}}, senderId);
}

QCoro::Task<frame::PushResult> sendKolonnePush(frame::PushSender &push, QStringList crew, double hours, QString site)
{
    co_return co_await push.send(kolonnePushBody(crew, hours, site, push.senderId()));
}

QCoro::Task<frame::PushResult> sendHoursPush(frame::PushSender &push, QString ownerId, QString day, QString site,
                                             bool edited)
{
    co_return co_await push.send(hoursPushBody(ownerId, day, site, edited, push.senderId()));
}

QCoro::Task<frame::PushResult> sendReminderPush(frame::PushSender &push, QString userId, QString text)
{
    // A QStringList built from one QString holds exactly that id, so this is sendReminderPushMulti
    // with one recipient.
    const QStringList ids(userId);
    co_return co_await push.send(reminderPushBody(ids, text, push.senderId()));
}

QCoro::Task<frame::PushResult> sendReminderPushMulti(frame::PushSender &push, QStringList userIds, QString text)
{
    co_return co_await push.send(reminderPushBody(userIds, text, push.senderId()));
}

QCoro::Task<frame::PushResult> sendAbsenceRequestPush(frame::PushSender &push, QString text)
{
    co_return co_await push.send(absenceRequestPushBody(text));
}

QCoro::Task<frame::PushResult> sendAbsenceDecisionPush(frame::PushSender &push, QString applicantId, QString what,
                                                       bool approved)
{
    co_return co_await push.send(absenceDecisionPushBody(applicantId, what, approved, push.senderId()));
}

void registerModule(frame::AreaRegistry &registry)
{
    const QString area = QStringLiteral("time");
    // Both route patterns lead to the one area "time". The loop then registers each of the five
    // kinds once, using the same static objects the body builders use.
    registry.addRoute(QStringLiteral("/(sellan)/stunden"), area);
    registry.addRoute(QStringLiteral("/(zuvo)/stunden"), area);
    for (const frame::PushKindSpec *k :
         {&kolonneKind(), &hoursKind(), &reminderKind(), &absenceRequestKind(), &absenceDecisionKind()})
        registry.addPushKind(*k);
}

} // namespace tarnel::time
