#include "frame/push.h"

#include "core/backendclient.h"
#include "core/errorreporting.h"
#include "account/authprovider.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QQmlEngine>

namespace tarnel::frame {

namespace {

QJsonArray toArray(const QStringList &l)
{
    QJsonArray a;
    for (const QString &s : l)
        a.append(s);
    return a;
}
} // namespace

const QStringList &kPushKinds()
{
    static const QStringList kinds = {"kolonne",      "stunden",         "reminder",        "wareneingang",
                                      "beanstandung", "absence_request", "absence_decision"};
    return kinds;
}

const QStringList &defaultReminderTemplateList()
{
    static const QStringList templates = {
        QStringLiteral("Erfasse noch deine Stunden."),
        QStringLiteral("Bitte trage deine Stunden nach."),
        QStringLiteral("Deine Stunden für diese Woche fehlen noch."),
    };
    return templates;
}

QStringList reminderTemplates(const QJsonObject &organization)
{
    QStringList out;
    for (const QJsonValue &v : organization.value(QLatin1String("reminder_templates")).toArray())
        if (v.isString() && !v.toString().trimmed().isEmpty())
            out << v.toString();
    return out.isEmpty() ? defaultReminderTemplateList() : out;
}

std::optional<QJsonObject> pushBody(const QString &kind, const QStringList &recipients, const QJsonObject &fields,
                                    const QString &senderId)
{
    if (!kPushKinds().contains(kind))
        return std::nullopt;
    QJsonObject body = fields;
    body.insert(QStringLiteral("kind"), kind);
    if (kind == QLatin1String("reminder")) {
        const QString text = fields.value(QLatin1String("text")).toString().trimmed();
        if (text.isEmpty())
            return std::nullopt;
        body.insert(QStringLiteral("text"), text);
    }
    // The server sends these to the admins (and foremen) of the Organisation itself.
    if (kind == QLatin1String("beanstandung") || kind == QLatin1String("absence_request"))
        return body;
    QStringList ids;
    for (const QString &r : recipients) {
        if (r.isEmpty() || ids.contains(r) || (kind == QLatin1String("wareneingang") && r == senderId))
            continue;
        ids << r;
    }
    if (ids.isEmpty())
        return std::nullopt;
    body.insert(QStringLiteral("recipients"), toArray(ids));
    return body;
}

std::optional<QJsonObject> kolonnePushBody(const QStringList &crew, double hours, const QString &site,
                                           const QString &senderId)
{
    return pushBody(QStringLiteral("kolonne"), crew, {{"hours", hours}, {"site", site}}, senderId);
}

std::optional<QJsonObject> hoursPushBody(const QString &ownerId, const QString &day, const QString &site,
                                           bool edited, const QString &senderId)
{
    const QString action = edited ? QStringLiteral("bearbeitet") : QStringLiteral("eingetragen");
    return pushBody(QStringLiteral("stunden"), {ownerId}, {{"action", action}, {"day", day}, {"site", site}},
                    senderId);
}

std::optional<QJsonObject> reminderPushBody(const QStringList &recipients, const QString &text,
                                            const QString &senderId)
{
    return pushBody(QStringLiteral("reminder"), recipients, {{"text", text}}, senderId);
}

std::optional<QJsonObject> goodsReceiptPushBody(const QString &projectCreatorId, int count, const QString &supplier,
                                                const QString &projectName, const QString &senderId)
{
    return pushBody(QStringLiteral("wareneingang"), {projectCreatorId},
                    {{"count", count}, {"supplier", supplier}, {"project", projectName}}, senderId);
}

std::optional<QJsonObject> complaintPushBody(const QString &supplier, const QStringList &items)
{
    return pushBody(QStringLiteral("beanstandung"), {}, {{"supplier", supplier}, {"items", toArray(items)}}, {});
}

std::optional<QJsonObject> absenceRequestPushBody(const QString &text)
{
    return pushBody(QStringLiteral("absence_request"), {}, {{"text", text}}, {});
}

std::optional<QJsonObject> absenceDecisionPushBody(const QString &applicantId, const QString &what, bool approved,
                                                   const QString &senderId)
{
    return pushBody(QStringLiteral("absence_decision"), {applicantId}, {{"approved", approved}, {"what", what}},
                    senderId);
}

// ------------------------------------------------------------------ sender

PushSender::PushSender(BackendClient *client, std::function<QString()> senderId, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_senderId(std::move(senderId))
{
}




QCoro::Task<PushResult> PushSender::send(std::optional<QJsonObject> body)
{
    PushResult result;
    if (!body)
        co_return result;
    const FunctionResult r = co_await m_client->invoke(QStringLiteral("push-send"), *body);
    if (!r.ok()) {
        // Pushes are a courtesy: the action that caused them has already succeeded.
        logLine(QStringLiteral("Push"), QStringLiteral("Senden fehlgeschlagen"), r.error.message);
        co_return result;
    }
    const QJsonObject o = r.data.toObject();
    result.delivered = true;
    result.sent = o.value(QLatin1String("sent")).toInt();
    result.withoutToken = o.value(QLatin1String("withoutToken")).toInt();
    co_return result;
}

QCoro::Task<PushResult> PushSender::sendKolonnePush(QStringList crew, double hours, QString site)
{
    co_return co_await send(kolonnePushBody(crew, hours, site, m_senderId()));
}

QCoro::Task<PushResult> PushSender::sendHoursPush(QString ownerId, QString day, QString site, bool edited)
{
    co_return co_await send(hoursPushBody(ownerId, day, site, edited, m_senderId()));
}

QCoro::Task<PushResult> PushSender::sendReminderPush(QString userId, QString text)
{
    const QStringList ids(userId);
    const auto body = reminderPushBody(ids, text, m_senderId());
    co_return co_await send(body);
}

QCoro::Task<PushResult> PushSender::sendReminderPushMulti(QStringList userIds, QString text)
{
    co_return co_await send(reminderPushBody(userIds, text, m_senderId()));
}

QCoro::Task<PushResult> PushSender::sendGoodsReceiptPush(QString projectCreatorId, int count, QString supplier,
                                                         QString projectName)
{
    co_return co_await send(goodsReceiptPushBody(projectCreatorId, count, supplier, projectName, m_senderId()));
}

QCoro::Task<PushResult> PushSender::sendComplaintPush(QString supplier, QStringList items)
{
    co_return co_await send(complaintPushBody(supplier, items));
}

QCoro::Task<PushResult> PushSender::sendAbsenceRequestPush(QString text)
{
    co_return co_await send(absenceRequestPushBody(text));
}

QCoro::Task<PushResult> PushSender::sendAbsenceDecisionPush(QString applicantId, QString what, bool approved)
{
    co_return co_await send(absenceDecisionPushBody(applicantId, what, approved, m_senderId()));
}

namespace {
QCoro::QmlTask asVariant(QCoro::Task<PushResult> task)
{
    return std::move(task).then([](PushResult r) { return r.toVariant(); });
}
} // namespace

QCoro::QmlTask PushSender::kolonne(const QStringList &crew, double hours, const QString &site)
{
    return asVariant(sendKolonnePush(crew, hours, site));
}

QCoro::QmlTask PushSender::stunden(const QString &ownerId, const QString &day, const QString &site, bool edited)
{
    return asVariant(sendHoursPush(ownerId, day, site, edited));
}

QCoro::QmlTask PushSender::reminder(const QString &userId, const QString &text)
{
    return asVariant(sendReminderPush(userId, text));
}

QCoro::QmlTask PushSender::reminderMulti(const QStringList &userIds, const QString &text)
{
    return asVariant(sendReminderPushMulti(userIds, text));
}

} // namespace tarnel::frame
