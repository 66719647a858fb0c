/*
 * Builds and sends push requests to the backend function "push-send". pushBody copies the caller's
 * fields, sets kind, lets the kind's prepare hook edit or reject the body and, unless the server
 * finds recipients itself, adds a deduplicated recipient list. An empty optional means there is
 * nothing to send. PushSender::send turns a body into counts or an error, and sendKind joins both
 * for QML with the sender id current at the time of the call.
 */
#include "frame/push.h"

#include "core/backendclient.h"
#include "core/errorreporting.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QQmlEngine>

namespace tarnel::frame {

std::optional<QJsonObject> pushBody(const PushKindSpec &kind, const QStringList &recipients, const QJsonObject &fields,
                                    const QString &senderId)
{
    QJsonObject body = fields;
    body.insert(QStringLiteral("kind"), kind.kind);
    // prepare runs after kind is set, so it sees and may change it; returning false drops the push
    // entirely.
    if (kind.prepare && !kind.prepare(body))
        return std::nullopt;
    // The server sends these to the admins (and foremen) of the Organisation itself.
    if (kind.serverFindsRecipients)
        return body;
    QStringList ids;
    for (const QString &r : recipients) {
        // Empty ids, repeats and, when excludesSender is set, the sender are skipped. For example,
        // ["a", "", "a", "me", "b"] with sender "me" gives ["a", "b"]; if nothing is left, no body
        // is built.
        if (r.isEmpty() || ids.contains(r) || (kind.excludesSender && r == senderId))
            continue;
        ids << r;
    }
    if (ids.isEmpty())
        return std::nullopt;
    body.insert(QStringLiteral("recipients"), QJsonArray::fromStringList(ids));
    return body;
}

std::optional<QJsonObject> pushBody(const QString &kind, const QStringList &recipients, const QJsonObject &fields,
                                    const QString &senderId)
{
    const AreaRegistry *registry = tarnel::service<AreaRegistry>();
    const PushKindSpec *definition = registry ? registry->pushKind(kind) : nullptr;
    // An unknown kind or a missing AreaRegistry yields nothing, which send turns into the default
    // counts without calling the backend.
    if (!definition)
        return std::nullopt;
    return pushBody(*definition, recipients, fields, senderId);
}

// ------------------------------------------------------------------ sender

PushSender::PushSender(BackendClient *client, std::function<QString()> senderId, QObject *parent)
    : QObject(parent), m_client(client), m_senderId(std::move(senderId))
{ }

QCoro::Task<PushResult> PushSender::send(std::optional<QJsonObject> body)
{
    PushCounts counts;
    if (!body)
        co_return counts;
    const FunctionResult r = co_await m_client->invoke(QStringLiteral("push-send"), *body);
    if (!r.ok()) {
        // Pushes are a courtesy: the action that caused them has already succeeded.
        logLine(QStringLiteral("Push"), QStringLiteral("Senden fehlgeschlagen"), r.error.message);
        BackendError error = r.error;
        co_return error;
    }
    const QJsonObject o = r.data.toObject();
    // A missing or non-numeric field in the reply reads as 0.
    counts.sent = o.value(QLatin1String("sent")).toInt();
    counts.withoutToken = o.value(QLatin1String("withoutToken")).toInt();
    co_return counts;
}

QCoro::QmlTask PushSender::sendKind(const QString &kind, const QStringList &recipients, const QVariantMap &fields)
{
    // m_senderId is called on each send, so the excluded sender follows whoever is signed in at
    // that moment.
    return send(pushBody(kind, recipients, QJsonObject::fromVariantMap(fields), m_senderId())).then([](PushResult r) {
        return r.ok() ? tarnel::toVariant(Result<QVariantMap>(r->toVariant()))
                      : tarnel::toVariant(Result<QVariantMap>(r.error()));
    });
}

} // namespace tarnel::frame
