#pragma once
// The working-time rules for screens: a stateless QML singleton over the pure functions.
// Dates are accepted as date keys ("2025-03-07"), JavaScript dates or QDate values.
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace tarnel::time {

class TimeRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList bundeslaender READ bundeslaender CONSTANT)
    Q_PROPERTY(QVariantList roundingOptions READ roundingOptions CONSTANT)
    Q_PROPERTY(QString werkstattSite READ werkstattSite CONSTANT)
    Q_PROPERTY(QStringList defaultReminderTemplates READ defaultReminderTemplates CONSTANT)

public:
    explicit TimeRules(QObject *parent = nullptr);

    QVariantList bundeslaender() const;
    QVariantList roundingOptions() const;
    QString werkstattSite() const;
    QStringList defaultReminderTemplates() const;

    // The Organisation's reminder templates, or the defaults when it has none.
    Q_INVOKABLE QStringList reminderTemplates(const QVariantMap &organization) const;

    Q_INVOKABLE int calcNetMinutes(const QString &start, const QString &end, const QVariant &pause) const;
    Q_INVOKABLE QString formatHours(double minutes) const;
    Q_INVOKABLE QString formatDuration(double minutes) const;
    Q_INVOKABLE int parseMins(const QString &clock) const;
    Q_INVOKABLE bool isWeekendDay(const QVariant &date, const QVariant &workDays = {}) const;
    Q_INVOKABLE int workingDays(const QVariant &from, const QVariant &to, const QString &state,
                                const QVariant &workDays = {}) const;
    // {from, to, start?, absences?: [{type, from, to}], workDays?, stateCode?, dailyTargetMinutes?, today?}
    Q_INVOKABLE double targetMinutes(const QVariantMap &input) const;
    Q_INVOKABLE QVariantMap dateRange(const QString &mode, const QVariant &date) const;
    Q_INVOKABLE QString toDateStr(const QVariant &date) const;
    Q_INVOKABLE int isoWeek(const QVariant &date) const;
    Q_INVOKABLE QString formatDateDE(const QVariant &date) const;
    Q_INVOKABLE QString formatDateShort(const QVariant &date) const;
    Q_INVOKABLE QString weekdayShort(const QVariant &date) const;
    Q_INVOKABLE QString startOfWeek(const QVariant &date) const;                    // date key of the Monday
    Q_INVOKABLE QVariantList holidaysForYear(int year, const QString &state) const; // [{date, name}]
    Q_INVOKABLE QVariantList holidaysForRange(const QVariant &from, const QVariant &to, const QString &state) const;
    Q_INVOKABLE QString holidayName(const QVariant &date, const QString &state) const; // empty when none
    Q_INVOKABLE QVariant parseCsvNumber(const QString &text) const;                    // null when not a number
    // {rawHeaders, headers, dataRows}
    Q_INVOKABLE QVariantMap parseCSV(const QString &text) const;
    // fields: [{key, aliases: [...]}] -> {key: column index or null}
    Q_INVOKABLE QVariantMap autoMatchColumns(const QStringList &headers, const QVariantList &fields) const;
    Q_INVOKABLE QString closureKey(const QString &userId, int year, int month) const;
    Q_INVOKABLE bool isWerkstatt(const QString &site, const QString &projectId, const QString &siteName = {}) const;
    Q_INVOKABLE QString formatAccountDate(const QVariant &value) const;
    Q_INVOKABLE QString formatAccountDateShort(const QVariant &value) const;
    Q_INVOKABLE QString formatRounded(const QDateTime &at, int minutes = 15) const;
    Q_INVOKABLE QVariantMap calculateSummary(const QString &from, const QString &to, const QString &pause,
                                             const QStringList &userIds, const QVariantMap &overrides = {}) const;
};

// A calendar day from a date key, QDate or QDateTime (its local day); invalid otherwise.
QDate dateFromVariant(const QVariant &value);

} // namespace tarnel::time
