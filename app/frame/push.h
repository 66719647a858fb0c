#pragma once
// Push messages to colleagues' phones. The app never sees push tokens: every sender asks the
// server function "push-send", which checks sender and recipients, derives the sender's name,
// builds title and text, reads the tokens and forwards one request to the push service.
//
// The request body (one place, `pushBody`; the server function's README has the same table):
//   {"kind": "kolonne" | "stunden" | "reminder" | "wareneingang" | "beanstandung" |
//            "absence_request" | "absence_decision",
//    "recipients": [user ids, each once]   (not for "beanstandung" and "absence_request": the
//                                           server sends those to the admins / admins and
//                                           foremen of the Organisation),
//    ...the kind's fields:
//      kolonne:          "hours" (number), "site"
//      stunden:          "action" ("eingetragen" | "bearbeitet"), "day" ("YYYY-MM-DD"), "site"
//      reminder:         "text" (trimmed, never empty)
//      wareneingang:     "count" (number of lines), "supplier", "project"
//      beanstandung:     "supplier", "items" (list of complaint texts)
//      absence_request:  "text" (the absence as text)
//      absence_decision: "approved" (bool), "what" (the absence as text)}
// The reply: {"sent": n, "withoutToken": m}.
//
// Failures are swallowed: a push never blocks or fails the action that caused it.
#include "core/services.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

class QQmlEngine;
class QJSEngine;

namespace tarnel {
class BackendClient;
}

namespace tarnel::frame {

const QStringList &kPushKinds();
const QStringList &defaultReminderTemplateList();
// The Organisation's reminder templates, or the defaults when it has none.
QStringList reminderTemplates(const QJsonObject &organization);

// The body for "push-send", or nothing when there is nothing to send (unknown kind, no
// recipient left, empty reminder text). Recipients are taken once each and never include the
// sender where the message goes to others ("wareneingang"); "beanstandung" and
// "absence_request" name no recipients, the server finds them.
std::optional<QJsonObject> pushBody(const QString &kind, const QStringList &recipients, const QJsonObject &fields,
                                    const QString &senderId);

std::optional<QJsonObject> kolonnePushBody(const QStringList &crew, double hours, const QString &site,
                                           const QString &senderId);
std::optional<QJsonObject> hoursPushBody(const QString &ownerId, const QString &day, const QString &site,
                                           bool edited, const QString &senderId);
std::optional<QJsonObject> reminderPushBody(const QStringList &recipients, const QString &text,
                                            const QString &senderId);
std::optional<QJsonObject> goodsReceiptPushBody(const QString &projectCreatorId, int count, const QString &supplier,
                                                const QString &projectName, const QString &senderId);
std::optional<QJsonObject> complaintPushBody(const QString &supplier, const QStringList &items);
std::optional<QJsonObject> absenceRequestPushBody(const QString &text);
std::optional<QJsonObject> absenceDecisionPushBody(const QString &applicantId, const QString &what, bool approved,
                                                   const QString &senderId);

struct PushResult
{
    int sent = 0;
    int withoutToken = 0;
    bool delivered = false;     // the server answered the request
    QVariantMap toVariant() const { return {{"sent", sent}, {"withoutToken", withoutToken}}; }
};

// The senders. Each resolves with the server's counts (zero on any failure) and never fails.
class PushSender : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    TARNEL_QML_SERVICE(PushSender)

public:
    // `senderId` gives the signed-in user (the sender) at the time of the call.
    PushSender(BackendClient *client, std::function<QString()> senderId, QObject *parent = nullptr);

    QCoro::Task<PushResult> send(std::optional<QJsonObject> body);

    QCoro::Task<PushResult> sendKolonnePush(QStringList crew, double hours, QString site);
    QCoro::Task<PushResult> sendHoursPush(QString ownerId, QString day, QString site, bool edited);
    QCoro::Task<PushResult> sendReminderPush(QString userId, QString text);
    QCoro::Task<PushResult> sendReminderPushMulti(QStringList userIds, QString text);
    QCoro::Task<PushResult> sendGoodsReceiptPush(QString projectCreatorId, int count, QString supplier,
                                                 QString projectName);
    // To all admins (absence requests: admins and foremen) of the sender's Organisation but
    // the sender; the server finds them.
    QCoro::Task<PushResult> sendComplaintPush(QString supplier, QStringList items);
    QCoro::Task<PushResult> sendAbsenceRequestPush(QString text);
    QCoro::Task<PushResult> sendAbsenceDecisionPush(QString applicantId, QString what, bool approved);

    // QML: the same, resolving with {sent, withoutToken}.
    Q_INVOKABLE QCoro::QmlTask kolonne(const QStringList &crew, double hours, const QString &site);
    Q_INVOKABLE QCoro::QmlTask stunden(const QString &ownerId, const QString &day, const QString &site, bool edited);
    Q_INVOKABLE QCoro::QmlTask reminder(const QString &userId, const QString &text);
    Q_INVOKABLE QCoro::QmlTask reminderMulti(const QStringList &userIds, const QString &text);
    Q_INVOKABLE QStringList defaultReminderTemplates() const { return defaultReminderTemplateList(); }

private:
    BackendClient *m_client;
    std::function<QString()> m_senderId;
};

} // namespace tarnel::frame
