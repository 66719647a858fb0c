#pragma once
// The Organisation's material settings: the wood quality classes. A thin call over
// AuthProvider::updateOrganizationAsync, which makes the admin check the database enforces
// too. QML receives tarnel::toVariant(result) through `.then(...)`.
#include "core/result.h"
#include "core/services.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>

class QQmlEngine;
class QJSEngine;

namespace tarnel::account {
class AuthProvider;
}

namespace tarnel::material {

class MaterialSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    TARNEL_QML_SERVICE(MaterialSettings)

public:
    explicit MaterialSettings(account::AuthProvider *auth, QObject *parent = nullptr);

    Q_INVOKABLE QCoro::QmlTask updateWoodQualityClasses(const QVariantList &classes);

private:
    account::AuthProvider *m_auth;
};

} // namespace tarnel::material
