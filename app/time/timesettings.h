#pragma once
// The Organisation's time-tracking settings (vacation, team hours, Werkstatt, rounding,
// Taetigkeit, month lock, balance start, Kolonne, reminders, daily hours, absence valuation,
// Stunden categories, work days, SOKA-BAU, who records hours) and the user's own default
// times. Each setter is a thin call over AuthProvider::updateOrganizationAsync, which makes
// the checks (admin; owner for the roles that record hours) that the database enforces too.
// QML receives tarnel::toVariant(result) through `.then(...)`.
#include "core/result.h"
#include "core/services.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

class QQmlEngine;
class QJSEngine;

namespace tarnel {
class BackendClient;
namespace account {
class AuthProvider;
}
} // namespace tarnel

namespace tarnel::time {

// Daily hours are kept between 1 and 24.
double clampDailyHours(double hours);
// Reminder templates: trimmed, empty ones dropped.
QStringList cleanedTemplates(const QStringList &texts);
// The reminder templates offered when the Organisation has none of its own.
const QStringList &defaultReminderTemplates();
// The Organisation's reminder templates ("reminder_templates"), or the defaults when it has none.
QStringList reminderTemplates(const QJsonObject &organization);

class TimeSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    TARNEL_QML_SERVICE(TimeSettings)

public:
    TimeSettings(account::AuthProvider *auth, BackendClient *client, QObject *parent = nullptr);

    // Switches the Werkstatt and names it; hours booked on the old name without a project
    // follow the new name.
    QCoro::Task<Status> updateWerkstattSettingsAsync(bool enabled, QString name);
    QCoro::Task<Status> updateDailyHoursAsync(double hours);
    // The user's own default start, end and break.
    QCoro::Task<Status> updateTimeDefaultsAsync(QString start, QString end, int breakMinutes);

    Q_INVOKABLE QCoro::QmlTask updateVacationSettings(double daysPerYear, bool accrualEnabled);
    Q_INVOKABLE QCoro::QmlTask updateTeamHoursVisible(bool visible);
    Q_INVOKABLE QCoro::QmlTask updateWerkstattSettings(bool enabled, const QString &name);
    Q_INVOKABLE QCoro::QmlTask updateRoundingMinutes(int roundingMinutes, int pauseRoundingMinutes);
    Q_INVOKABLE QCoro::QmlTask updateTaetigkeitEnabled(bool enabled);
    Q_INVOKABLE QCoro::QmlTask updateMonthLockEnabled(bool enabled);
    Q_INVOKABLE QCoro::QmlTask updateBalanceStartDate(const QString &date);
    Q_INVOKABLE QCoro::QmlTask updateKolonneEnabled(bool enabled);
    Q_INVOKABLE QCoro::QmlTask updateReminderTemplates(const QStringList &templates);
    Q_INVOKABLE QCoro::QmlTask updateDailyHours(double hours);
    Q_INVOKABLE QCoro::QmlTask updateLoehneAbsenceValuation(const QVariant &valuation);
    Q_INVOKABLE QCoro::QmlTask updateHourCategoriesEnabled(bool enabled);
    Q_INVOKABLE QCoro::QmlTask updateWorkDays(const QVariantList &workDays);
    Q_INVOKABLE QCoro::QmlTask updateSokaBauPct(double pct);
    // Owner only.
    Q_INVOKABLE QCoro::QmlTask updateTimeTrackingRoles(const QStringList &roles);
    Q_INVOKABLE QCoro::QmlTask updateTimeDefaults(const QString &start, const QString &end, int breakMinutes);

private:
    QCoro::Task<Status> adminSetting(QJsonObject values, QString notAllowed = {});

    account::AuthProvider *m_auth;
    BackendClient *m_client;
};

} // namespace tarnel::time
