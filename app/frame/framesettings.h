#pragma once
// The Organisation's frame settings: Bundesland, trades, module switches, Polier and member
// permissions, role labels, second factor only in Sellan. Each setter is a thin call over
// AuthProvider::updateOrganizationAsync, which makes the admin check the database enforces
// too. QML receives tarnel::toVariant(result) through `.then(...)`.
#include "core/result.h"
#include "core/services.h"

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

class QQmlEngine;
class QJSEngine;

namespace tarnel::account {
class AuthProvider;
}

namespace tarnel::frame {

class FrameSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    TARNEL_QML_SERVICE(FrameSettings)

public:
    explicit FrameSettings(account::AuthProvider *auth, QObject *parent = nullptr);

    Q_INVOKABLE QCoro::QmlTask updateBundesland(const QString &bundesland);
    Q_INVOKABLE QCoro::QmlTask updateTrades(const QStringList &trades);
    Q_INVOKABLE QCoro::QmlTask updateEnabledModules(const QVariantMap &modules);
    Q_INVOKABLE QCoro::QmlTask updatePolierPermissions(const QVariantMap &permissions);
    Q_INVOKABLE QCoro::QmlTask updateMemberPermissions(const QVariantMap &permissions);
    Q_INVOKABLE QCoro::QmlTask updateRoleLabels(const QVariantMap &labels);
    Q_INVOKABLE QCoro::QmlTask updateMfaOnlySellan(bool onlySellan);

private:
    QCoro::QmlTask adminSetting(QJsonObject values, const QString &notAllowed);

    account::AuthProvider *m_auth;
};

} // namespace tarnel::frame
