#pragma once
// Push messages to colleagues' phones. The app never sees push tokens: every sender asks the
// server function "push-send", which checks sender and recipients, derives the sender's name,
// builds title and text, reads the tokens and forwards one request to the push service.
//
// The request body (built in one place, `pushBody`): {"kind": <a kind an area registered>,
// "recipients": [user ids, each once] (not for kinds whose recipients the server finds), ...the
// kind's fields}. The areas' module files register their kinds and build their bodies; the
// server function's README lists every kind and its fields. The reply: {"sent": n,
// "withoutToken": m}.
//
// A push never blocks or fails the action that caused it: callers may ignore the result, a
// failure is logged here.
#include "core/result.h"
#include "core/services.h"

#include "frame/registry.h"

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

// The body for "push-send", or nothing when there is nothing to send (no recipient left, the
// kind's check refused). Recipients are taken once each and never include the sender where the
// kind excludes it; kinds whose recipients the server finds name none.
std::optional<QJsonObject> pushBody(const PushKindSpec &kind, const QStringList &recipients, const QJsonObject &fields,
                                    const QString &senderId);
// The same by name over the kinds the areas registered; an unknown kind sends nothing.
std::optional<QJsonObject> pushBody(const QString &kind, const QStringList &recipients, const QJsonObject &fields,
                                    const QString &senderId);

// The server's counts of one push request.
struct PushCounts {
    int sent = 0;
    int withoutToken = 0;
    QVariantMap toVariant() const { return {{"sent", sent}, {"withoutToken", withoutToken}}; }
};
// The counts when the server answered (zero when there was nothing to send), else its error.
using PushResult = Result<PushCounts>;

// The sender.
class PushSender : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    TARNEL_QML_SERVICE(PushSender)

public:
    // `senderId` gives the signed-in user (the sender) at the time of the call.
    PushSender(BackendClient *client, std::function<QString()> senderId, QObject *parent = nullptr);

    QCoro::Task<PushResult> send(std::optional<QJsonObject> body);

    // The signed-in user, who sends.
    QString senderId() const { return m_senderId(); }

    // QML: a registered kind to the given recipients, resolving with toVariant's
    // {ok, queued, value: {sent, withoutToken}, error}.
    Q_INVOKABLE QCoro::QmlTask sendKind(const QString &kind, const QStringList &recipients, const QVariantMap &fields);

private:
    BackendClient *m_client;
    std::function<QString()> m_senderId;
};

} // namespace tarnel::frame
