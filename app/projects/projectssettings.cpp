/*
 * Sends the four warning and alert thresholds (budget percentages and overtime hours) as one
 * organisation update through the auth provider, and hands QML the result as a variant.
 */
#include "projects/projectssettings.h"

#include "account/authprovider.h"

#include <QJsonObject>

namespace tarnel::projects {

ProjectsSettings::ProjectsSettings(account::AuthProvider *auth, QObject *parent) : QObject(parent), m_auth(auth)
{ }

QCoro::QmlTask ProjectsSettings::updateWarningThresholds(double warningBudgetPct, double alertBudgetPct,
                                                         double warningOvertimeHours, double alertOvertimeHours)
{
    // The four keys are the organisation columns written together in one call; the German text
    // goes along as the message for a refused change, and the Status becomes a QML value through
    // toVariant.
    return m_auth
        ->updateOrganizationAsync({{"warning_budget_pct", warningBudgetPct},
                                   {"alert_budget_pct", alertBudgetPct},
                                   {"warning_overtime_hours", warningOvertimeHours},
                                   {"alert_overtime_hours", alertOvertimeHours}},
                                  QStringLiteral("Nur Admins können diese Einstellung ändern"))
        .then([](Status r) { return tarnel::toVariant(r); });
}

} // namespace tarnel::projects
