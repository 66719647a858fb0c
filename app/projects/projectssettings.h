#pragma once
// The Organisation's project settings: the warning and alert thresholds of budget and overtime.
// A thin call over AuthProvider::updateOrganizationAsync, which makes the admin check the
// database enforces too. QML receives tarnel::toVariant(result) through `.then(...)`.
#include "core/result.h"
#include "core/services.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>

class QQmlEngine;
class QJSEngine;

namespace tarnel::account {
class AuthProvider;
}

namespace tarnel::projects {

class ProjectsSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    TARNEL_QML_SERVICE(ProjectsSettings)

public:
    explicit ProjectsSettings(account::AuthProvider *auth, QObject *parent = nullptr);

    Q_INVOKABLE QCoro::QmlTask updateWarningThresholds(double warningBudgetPct, double alertBudgetPct,
                                                       double warningOvertimeHours, double alertOvertimeHours);

private:
    account::AuthProvider *m_auth;
};

} // namespace tarnel::projects
