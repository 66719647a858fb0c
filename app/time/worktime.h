#pragma once
// Working-time arithmetic, date keys, ISO weeks, target minutes and the other pure rules
// every time screen shares, so the same day yields the same number everywhere.
// No I/O and no QObject, so they are tested with plain tables of cases.
#include "holidays.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace tarnel::time {

// Weekday numbers 0 = Sunday ... 6 = Saturday; nullopt means Monday to Friday.
using WorkDays = std::optional<QList<int>>;

constexpr int kDefaultDailyTargetMinutes = 480;
inline const QString kWerkstattSite = QStringLiteral("Werkstatt");
inline const QStringList kTargetReducingAbsences = {QStringLiteral("Urlaub"), QStringLiteral("Krank"),
                                                    QStringLiteral("SKUG")};
inline const QList<int> kRoundingOptions = {1, 5, 10, 15, 30};

// --- reading numbers the way the stored texts expect -----------------------------------
// Leading integer of a text ("30,5" -> 30, " 12abc" -> 12); nullopt when none.
std::optional<qint64> parseLeadingInt(const QString &text);

// --- arithmetic and formatting ----------------------------------------------------------
// Net minutes between two clock times (HH:MM, seconds ignored) minus the pause; never < 0.
// Unparseable times give 0; a pause text that does not parse counts 0, a negative pause 0.
int calcNetMinutes(const QString &start, const QString &end, int pauseMinutes);
int calcNetMinutes(const QString &start, const QString &end, const QString &pause);
int calcNetMinutes(const QString &start, const QString &end, const QVariant &pause);

QString formatHours(qint64 minutes);    // 7:30h, 8h, -1:15h
QString formatDuration(qint64 minutes); // 7h 05min; negatives show 0h 00min
int parseMins(const QString &clock);    // minutes since midnight, missing parts 0

// The JavaScript weekday number (0 = Sunday) of a date.
int jsWeekday(const QDate &date);
bool isWeekendDay(const QDate &date, const WorkDays &workDays = std::nullopt);
int workingDays(const QDate &from, const QDate &to, const QString &stateCode, const WorkDays &workDays = std::nullopt);

struct TargetAbsence {
    QString type;
    QString from; // date key, inclusive
    QString to;   // date key, inclusive
};

struct TargetInput {
    QDate from;
    QDate to;
    std::optional<QDate> start; // account start date
    QList<TargetAbsence> absences;
    WorkDays workDays;
    QString stateCode;                     // Bundesland
    std::optional<int> dailyTargetMinutes; // 0 is a valid target
    std::optional<QDate> today;            // default: today
};

// Target minutes of a range: daily target on every working, non-holiday day up to today,
// from the start date on, without target-reducing absences.
qint64 targetMinutes(const TargetInput &in);

// --- dates ------------------------------------------------------------------------------
QString toDateStr(const QDate &date); // YYYY-MM-DD
inline QString toDateString(const QDate &date)
{
    return toDateStr(date);
}
// Strict date key: four-digit year, real calendar date; invalid QDate otherwise.
QDate parseDateKey(const QString &key);
int isoWeek(const QDate &date);
int isoWeekYear(const QDate &date);           // year of the week's Thursday
QString formatDateDE(const QDate &date);      // DD.MM.YYYY
QString formatDateDE(const QString &dateKey); // accepts a key or an ISO timestamp's date
QString formatDateShort(const QDate &date);   // DD.MM.
QString weekdayShort(const QDate &date);      // Mo, Di, ...
QDate startOfWeek(const QDate &date);         // Monday of its ISO week
QDateTime startOfWeek(const QDateTime &dt);   // Monday 00:00 local
QDateTime startOfMonth(const QDate &date);    // first day 00:00 local
QDateTime endOfMonth(const QDate &date);      // last day 23:59:59.999 local

struct DateRange {
    QDateTime start;
    QDateTime end;
    QString label;
};
// mode "day", "week", anything else = month.
DateRange dateRange(const QString &mode, const QDate &date);

// --- account start dates ----------------------------------------------------------------
std::optional<QDate> parseAccountDate(const QString &dateKey);
// A candidate: a date key text, a QDate or QDateTime; anything else is none.
std::optional<QDate> accountDate(const QVariant &value);
std::optional<QDate> accountStartFor(const QVariant &organization, const QVariant &person, const QVariant &firstEntry);
std::optional<QDate> cutoffDateFor(const QVariant &organization, const QVariant &person);
QString formatAccountDate(const QVariant &value);      // DD.MM.YYYY or empty
QString formatAccountDateShort(const QVariant &value); // DD.MM.YY or empty

// --- workshop time ----------------------------------------------------------------------
bool isWerkstatt(const QString &site, const QString &projectId, const QString &siteName = kWerkstattSite);

// --- month closures (pure part) ---------------------------------------------------------
struct MonthClosure {
    QString id;
    QString organizationId;
    QString userId;
    int year = 0;
    int month = 0;
    QString lockedBy;
    QString lockedAt;
};
QString closureKey(const QString &userId, int year, int month); // uid:2025-03
std::optional<MonthClosure> findClosure(const QList<MonthClosure> &closures, const QString &userId, int year,
                                        int month);
bool isMonthLocked(const QList<MonthClosure> &closures, const QString &userId, const QDate &date, bool lockEnabled);

// --- crew entry -------------------------------------------------------------------------
struct CrewOverride {
    std::optional<QString> from;
    std::optional<QString> to;
    std::optional<QString> pauseMin;
};
struct CrewSummary {
    int totalMinutes = 0;
    int perPersonMinutes = 0;
    QString totalText;
    QString perPersonText;
};
CrewSummary calculateSummary(const QString &from, const QString &to, const QString &pause, const QStringList &userIds,
                             const QHash<QString, CrewOverride> &overrides = {});

} // namespace tarnel::time
