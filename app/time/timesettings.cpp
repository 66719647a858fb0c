/*
 * Writes the Organisation's time-tracking settings and the user's own default times. Most setters
 * build a JSON object of column values and pass it through adminSetting, which forwards it to
 * AuthProvider::updateOrganizationAsync with a refusal message. The roles setter calls that method
 * itself, and the default times go to updateOwnProfileAsync. Each QML entry point wraps its Status
 * task with qml(). Only the Werkstatt setter also uses BackendClient, to rename hours booked on
 * the old name.
 */
#include "time/timesettings.h"

#include "account/accountrules.h"
#include "account/authprovider.h"
#include "core/backendclient.h"
#include "core/errorreporting.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace tarnel::time {

namespace {
const QString kAdminsOnly = QStringLiteral("Nur Admins können diese Einstellung ändern");
const QString kOwnerOnly = QStringLiteral("Nur der Besitzer kann diese Einstellung ändern");
const QString kDefaultWerkstatt = QStringLiteral("Werkstatt");

QCoro::QmlTask qml(QCoro::Task<Status> task)
{
    return std::move(task).then([](Status r) { return tarnel::toVariant(r); });
}
} // namespace

double clampDailyHours(double hours)
{
    // The NaN check is needed because std::clamp returns NaN unchanged. Otherwise 0.5 becomes 1,
    // 30 becomes 24, and the infinities land on the nearer bound.
    if (std::isnan(hours))
        return 1;
    return std::clamp(hours, 1.0, 24.0);
}

QStringList cleanedTemplates(const QStringList &texts)
{
    QStringList out;
    // Order and duplicates are kept; "  Hallo " is stored as "Hallo" and entries of only
    // whitespace are dropped.
    for (const QString &t : texts)
        if (!t.trimmed().isEmpty())
            out << t.trimmed();
    return out;
}

const QStringList &defaultReminderTemplates()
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
    // A missing key or a value that is not an array gives an empty array here. Non-string and
    // blank entries are skipped, but kept entries are not trimmed, unlike in cleanedTemplates. If
    // none remain, the defaults are returned.
    for (const QJsonValue &v : organization.value(QLatin1String("reminder_templates")).toArray())
        if (v.isString() && !v.toString().trimmed().isEmpty())
            out << v.toString();
    return out.isEmpty() ? defaultReminderTemplates() : out;
}

TimeSettings::TimeSettings(account::AuthProvider *auth, BackendClient *client, QObject *parent)
    : QObject(parent), m_auth(auth), m_client(client)
{ }

QCoro::Task<Status> TimeSettings::adminSetting(QJsonObject values, QString notAllowed)
{
    const QString refusal = notAllowed.isEmpty() ? kAdminsOnly : notAllowed;
    co_return co_await m_auth->updateOrganizationAsync(values, refusal);
}

QCoro::Task<Status> TimeSettings::updateWerkstattSettingsAsync(bool enabled, QString name)
{
    // The organization's id and current Werkstatt name are read before the settings update is
    // awaited, and both are used for the rename afterwards.
    const QJsonObject org = m_auth->organization();
    // Blank names map to "Werkstatt" on both sides, so an empty old name and a blank new one
    // compare equal and nothing is renamed. A new name of "  Halle " compares "Werkstatt" with
    // "Halle".
    const QString newName = name.trimmed().isEmpty() ? kDefaultWerkstatt : name.trimmed();
    QString oldName = org.value("werkstatt_name").toString();
    if (oldName.isEmpty())
        oldName = kDefaultWerkstatt;
    const QString orgId = org.value("id").toString();
    const QJsonObject values{{"werkstatt_enabled", enabled}, {"werkstatt_name", newName}};
    // A refused or failed settings update returns at once, so hours are never renamed to a name
    // that was not saved.
    if (const Status s = co_await adminSetting(values); !s.ok())
        co_return s;
    if (newName != oldName) {
        const QJsonObject rename{{"site", newName}};
        // Only this organization's entries whose site equals the old name and that have no project
        // are renamed. Entries booked on projects keep their site.
        const Response r = co_await m_client->execute(m_client->from(QStringLiteral("time_entries"))
                                                          .update(rename)
                                                          .eq("organization_id", orgId)
                                                          .eq("site", oldName)
                                                          .isNull("project_id"));
        // A failed rename is only logged; the method still reports success because the settings
        // themselves were saved.
        if (!r.ok())
            logLine(QStringLiteral("Werkstatt"), QStringLiteral("Alte Stundeneinträge nicht umbenannt"),
                    r.error.message);
    }
    co_return Status::success();
}

QCoro::Task<Status> TimeSettings::updateDailyHoursAsync(double hours)
{
    const QJsonObject values{{"daily_hours", clampDailyHours(hours)}};
    co_return co_await adminSetting(values);
}

QCoro::Task<Status> TimeSettings::updateTimeDefaultsAsync(QString start, QString end, int breakMinutes)
{
    const QJsonObject values{
        {"default_start_time", start}, {"default_end_time", end}, {"default_break_minutes", breakMinutes}};
    // These values go to the user's own profile, not the organization, and no refusal message is
    // passed.
    co_return co_await m_auth->updateOwnProfileAsync(values);
}

QCoro::QmlTask TimeSettings::updateVacationSettings(double daysPerYear, bool accrualEnabled)
{
    return qml(adminSetting({{"vacation_days_per_year", daysPerYear}, {"vacation_accrual_enabled", accrualEnabled}},
                            QStringLiteral("Nur Admins können Urlaubseinstellungen ändern")));
}
QCoro::QmlTask TimeSettings::updateTeamHoursVisible(bool visible)
{
    return qml(adminSetting({{"team_hours_visible", visible}}));
}
QCoro::QmlTask TimeSettings::updateWerkstattSettings(bool enabled, const QString &name)
{
    return qml(updateWerkstattSettingsAsync(enabled, name));
}
QCoro::QmlTask TimeSettings::updateRoundingMinutes(int roundingMinutes, int pauseRoundingMinutes)
{
    return qml(adminSetting({{"rounding_minutes", roundingMinutes}, {"pause_rounding_minutes", pauseRoundingMinutes}}));
}
QCoro::QmlTask TimeSettings::updateTaetigkeitEnabled(bool enabled)
{
    return qml(adminSetting({{"taetigkeit_enabled", enabled}}));
}
QCoro::QmlTask TimeSettings::updateMonthLockEnabled(bool enabled)
{
    return qml(adminSetting({{"month_lock_enabled", enabled}}));
}
QCoro::QmlTask TimeSettings::updateBalanceStartDate(const QString &date)
{
    const QString iso = account::validIsoDate(date);
    // When account::validIsoDate returns an empty string, the column is sent as JSON null rather
    // than as an empty string.
    return qml(adminSetting({{"balance_start_date", iso.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(iso)}}));
}
QCoro::QmlTask TimeSettings::updateKolonneEnabled(bool enabled)
{
    return qml(adminSetting({{"kolonne_enabled", enabled}}));
}
QCoro::QmlTask TimeSettings::updateReminderTemplates(const QStringList &templates)
{
    // Templates are cleaned before saving, so reminderTemplates later reads trimmed, non-blank
    // entries.
    return qml(adminSetting({{"reminder_templates", QJsonArray::fromStringList(cleanedTemplates(templates))}}));
}
QCoro::QmlTask TimeSettings::updateDailyHours(double hours)
{
    return qml(updateDailyHoursAsync(hours));
}
QCoro::QmlTask TimeSettings::updateLoehneAbsenceValuation(const QVariant &valuation)
{
    return qml(adminSetting({{"loehne_absence_valuation", QJsonValue::fromVariant(valuation)}}));
}
QCoro::QmlTask TimeSettings::updateHourCategoriesEnabled(bool enabled)
{
    return qml(adminSetting({{"stunden_categories_enabled", enabled}}));
}
QCoro::QmlTask TimeSettings::updateWorkDays(const QVariantList &workDays)
{
    return qml(adminSetting({{"work_days", QJsonArray::fromVariantList(workDays)}}));
}
QCoro::QmlTask TimeSettings::updateSokaBauPct(double pct)
{
    return qml(adminSetting({{"soka_bau_pct", pct}}));
}
QCoro::QmlTask TimeSettings::updateTimeTrackingRoles(const QStringList &roles)
{
    // Unlike the other setters, this passes the owner-only message and a third argument, true, to
    // updateOrganizationAsync.
    return qml(m_auth->updateOrganizationAsync({{"time_tracking_roles", QJsonArray::fromStringList(roles)}}, kOwnerOnly,
                                               true));
}
QCoro::QmlTask TimeSettings::updateTimeDefaults(const QString &start, const QString &end, int breakMinutes)
{
    return qml(updateTimeDefaultsAsync(start, end, breakMinutes));
}

} // namespace tarnel::time
