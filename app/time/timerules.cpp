/*
 * Exposes the working-time functions to QML as a stateless singleton. Each invokable turns
 * QML-friendly arguments (variants, maps, doubles) into the pure functions' types, calls the
 * function of the same name in tarnel::time, and turns the result back into variants and maps.
 * Single date arguments all go through dateFromVariant. Missing values are kept apart from empty
 * ones: a null work-day set becomes std::nullopt, and results without a value come back as null.
 */
#include "timerules.h"
#include "csvread.h"
#include "stamps.h"
#include "timesettings.h"
#include "worktime.h"

#include <QJsonObject>

#include <cmath>

namespace tarnel::time {

namespace {

// An invalid or null variant gives std::nullopt, which differs from an empty list; an empty JS
// array yields an empty list. Entries go through toInt, so [1, 2, 3, 4, 5] gives {1, 2, 3, 4, 5}
// and a non-numeric entry becomes 0.
WorkDays workDaysFrom(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    QList<int> days;
    for (const QVariant &d : v.toList())
        days.append(d.toInt());
    return days;
}

// Each holiday becomes {date: date key, name}, in the order the pure function returned them.
QVariantList holidayList(const QList<Holiday> &holidays)
{
    QVariantList out;
    for (const auto &h : holidays)
        out.append(QVariantMap{{QStringLiteral("date"), toDateStr(h.date)}, {QStringLiteral("name"), h.name}});
    return out;
}

// Minute counts from QML arrive as doubles. NaN and infinity give 0; anything else is rounded half
// away from zero, so 89.5 becomes 90 and -0.5 becomes -1.
qint64 wholeMinutes(double minutes)
{
    return std::isfinite(minutes) ? qint64(std::llround(minutes)) : 0;
}

} // namespace

QDate dateFromVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QDate:
        return value.toDate();
    // A JavaScript Date arrives as a QDateTime and is moved to local time before taking the day.
    // So 23:30 UTC on 2025-03-07 becomes 2025-03-08 where local time is one hour ahead.
    case QMetaType::QDateTime:
        return value.toDateTime().toLocalTime().date();
    case QMetaType::QString: {
        const QString s = value.toString();
        // The first ten characters are read as a date key. A string of ten characters or fewer, or
        // one whose prefix is no valid key, returns that result as it is, possibly invalid.
        const QDate d = parseDateKey(s.left(10));
        if (s.size() <= 10 || !d.isValid())
            return d;
        // A longer string is tried as a full ISO timestamp, so "2025-03-07T23:30:00Z" counts by
        // its local day. If that parse fails the prefix date is used, so "2025-03-07 abc" gives
        // 2025-03-07.
        const QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
        return dt.isValid() ? dt.toLocalTime().date() : d;
    }
    // Numbers, null and every other type give an invalid QDate.
    default:
        return {};
    }
}

TimeRules::TimeRules(QObject *parent) : QObject(parent)
{ }

QVariantList TimeRules::bundeslaender() const
{
    QVariantList out;
    for (const auto &b : BUNDESLAENDER())
        out.append(QVariantMap{{QStringLiteral("code"), b.code}, {QStringLiteral("name"), b.name}});
    return out;
}

QVariantList TimeRules::roundingOptions() const
{
    QVariantList out;
    for (int m : kRoundingOptions)
        out.append(m);
    return out;
}

QString TimeRules::werkstattSite() const
{
    return kWerkstattSite;
}

QStringList TimeRules::defaultReminderTemplates() const
{
    return time::defaultReminderTemplates();
}

QStringList TimeRules::reminderTemplates(const QVariantMap &organization) const
{
    return time::reminderTemplates(QJsonObject::fromVariantMap(organization));
}

int TimeRules::calcNetMinutes(const QString &start, const QString &end, const QVariant &pause) const
{
    return tarnel::time::calcNetMinutes(start, end, pause);
}

QString TimeRules::formatHours(double minutes) const
{
    return tarnel::time::formatHours(wholeMinutes(minutes));
}

QString TimeRules::formatDuration(double minutes) const
{
    return tarnel::time::formatDuration(wholeMinutes(minutes));
}

int TimeRules::parseMins(const QString &clock) const
{
    return tarnel::time::parseMins(clock);
}

bool TimeRules::isWeekendDay(const QVariant &date, const QVariant &workDays) const
{
    return tarnel::time::isWeekendDay(dateFromVariant(date), workDaysFrom(workDays));
}

int TimeRules::workingDays(const QVariant &from, const QVariant &to, const QString &state,
                           const QVariant &workDays) const
{
    return tarnel::time::workingDays(dateFromVariant(from), dateFromVariant(to), state, workDaysFrom(workDays));
}

double TimeRules::targetMinutes(const QVariantMap &m) const
{
    TargetInput in;
    in.from = dateFromVariant(m.value(QStringLiteral("from")));
    in.to = dateFromVariant(m.value(QStringLiteral("to")));
    const QDate start = dateFromVariant(m.value(QStringLiteral("start")));
    // start and today are set only when they parse to a valid date; otherwise TargetInput keeps
    // its own defaults for them.
    if (start.isValid())
        in.start = start;
    for (const QVariant &v : m.value(QStringLiteral("absences")).toList()) {
        const QVariantMap a = v.toMap();
        // Absence dates are taken with toString, not through dateFromVariant, and are passed on as
        // strings.
        in.absences.append({a.value(QStringLiteral("type")).toString(), a.value(QStringLiteral("from")).toString(),
                            a.value(QStringLiteral("to")).toString()});
    }
    in.workDays = workDaysFrom(m.value(QStringLiteral("workDays")));
    in.stateCode = m.value(QStringLiteral("stateCode")).toString();
    const QVariant daily = m.value(QStringLiteral("dailyTargetMinutes"));
    // A present, non-null daily target is rounded to whole minutes, so 450.6 becomes 451. A
    // missing one leaves TargetInput's default.
    if (daily.isValid() && !daily.isNull())
        in.dailyTargetMinutes = int(std::lround(daily.toDouble()));
    const QDate today = dateFromVariant(m.value(QStringLiteral("today")));
    if (today.isValid())
        in.today = today;
    return double(tarnel::time::targetMinutes(in));
}

QVariantMap TimeRules::dateRange(const QString &mode, const QVariant &date) const
{
    const DateRange r = tarnel::time::dateRange(mode, dateFromVariant(date));
    return {{QStringLiteral("start"), r.start}, {QStringLiteral("end"), r.end}, {QStringLiteral("label"), r.label}};
}

QString TimeRules::toDateStr(const QVariant &date) const
{
    return tarnel::time::toDateStr(dateFromVariant(date));
}

int TimeRules::isoWeek(const QVariant &date) const
{
    return tarnel::time::isoWeek(dateFromVariant(date));
}

QString TimeRules::formatDateDE(const QVariant &date) const
{
    return tarnel::time::formatDateDE(dateFromVariant(date));
}

QString TimeRules::formatDateShort(const QVariant &date) const
{
    return tarnel::time::formatDateShort(dateFromVariant(date));
}

QString TimeRules::weekdayShort(const QVariant &date) const
{
    return tarnel::time::weekdayShort(dateFromVariant(date));
}

QString TimeRules::startOfWeek(const QVariant &date) const
{
    return tarnel::time::toDateStr(tarnel::time::startOfWeek(dateFromVariant(date)));
}

QVariantList TimeRules::holidaysForYear(int year, const QString &state) const
{
    return holidayList(tarnel::time::holidaysForYear(year, state));
}

QVariantList TimeRules::holidaysForRange(const QVariant &from, const QVariant &to, const QString &state) const
{
    return holidayList(tarnel::time::holidaysForRange(dateFromVariant(from), dateFromVariant(to), state));
}

QString TimeRules::holidayName(const QVariant &date, const QString &state) const
{
    const QDate d = dateFromVariant(date);
    if (!d.isValid())
        return {};
    // The holiday list is computed for the date's own year and the given state, and the date is
    // looked up in it.
    const auto h = isHoliday(d, tarnel::time::holidaysForYear(d.year(), state));
    return h ? h->name : QString();
}

QVariant TimeRules::parseCsvNumber(const QString &text) const
{
    const auto v = tarnel::time::parseCsvNumber(text);
    // QVariant::fromValue(nullptr) reaches QML as null, whereas an invalid QVariant would reach it
    // as undefined.
    return v ? QVariant(*v) : QVariant::fromValue(nullptr);
}

QVariantMap TimeRules::parseCSV(const QString &text) const
{
    const CsvTable t = tarnel::time::parseCSV(text);
    QVariantList rows;
    // Each row is appended as one QVariant holding a QStringList, so dataRows is a list of lists,
    // one per data row.
    for (const QStringList &r : t.dataRows)
        rows.append(r);
    return {{QStringLiteral("rawHeaders"), t.rawHeaders},
            {QStringLiteral("headers"), t.headers},
            {QStringLiteral("dataRows"), rows}};
}

QVariantMap TimeRules::autoMatchColumns(const QStringList &headers, const QVariantList &fields) const
{
    QList<CsvField> list;
    for (const QVariant &f : fields) {
        const QVariantMap m = f.toMap();
        list.append({m.value(QStringLiteral("key")).toString(), m.value(QStringLiteral("aliases")).toStringList()});
    }
    QVariantMap out;
    const auto matched = tarnel::time::autoMatchColumns(headers, list);
    for (auto it = matched.cbegin(); it != matched.cend(); ++it)
        out.insert(it.key(), it.value() >= 0 ? QVariant(it.value()) : QVariant::fromValue(nullptr));
    return out;
}

QString TimeRules::closureKey(const QString &userId, int year, int month) const
{
    return tarnel::time::closureKey(userId, year, month);
}

bool TimeRules::isWerkstatt(const QString &site, const QString &projectId, const QString &siteName) const
{
    // An empty siteName falls back to kWerkstattSite, the same value the werkstattSite property
    // exposes.
    return tarnel::time::isWerkstatt(site, projectId, siteName.isEmpty() ? kWerkstattSite : siteName);
}

QString TimeRules::formatAccountDate(const QVariant &value) const
{
    // Only a QDateTime is first reduced to its local day; strings, QDate values and other types
    // are passed on unchanged.
    return tarnel::time::formatAccountDate(value.typeId() == QMetaType::QDateTime ? QVariant(dateFromVariant(value))
                                                                                  : value);
}

QString TimeRules::formatAccountDateShort(const QVariant &value) const
{
    return tarnel::time::formatAccountDateShort(
        value.typeId() == QMetaType::QDateTime ? QVariant(dateFromVariant(value)) : value);
}

QString TimeRules::formatRounded(const QDateTime &at, int minutes) const
{
    return tarnel::time::formatRounded(at, minutes);
}

QVariantMap TimeRules::calculateSummary(const QString &from, const QString &to, const QString &pause,
                                        const QStringList &userIds, const QVariantMap &overrides) const
{
    QHash<QString, CrewOverride> ov;
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) {
        const QVariantMap o = it->toMap();
        CrewOverride c;
        // A missing or null field stays std::nullopt, meaning no override for it. Any other value
        // is taken with toString, so a pauseMin of 30 becomes "30".
        auto field = [&](const char *key) -> std::optional<QString> {
            const QVariant v = o.value(QLatin1String(key));
            return v.isValid() && !v.isNull() ? std::optional<QString>(v.toString()) : std::nullopt;
        };
        c.from = field("from");
        c.to = field("to");
        c.pauseMin = field("pauseMin");
        ov.insert(it.key(), c);
    }
    const CrewSummary s = tarnel::time::calculateSummary(from, to, pause, userIds, ov);
    return {{QStringLiteral("totalMinutes"), s.totalMinutes},
            {QStringLiteral("perPersonMinutes"), s.perPersonMinutes},
            {QStringLiteral("totalText"), s.totalText},
            {QStringLiteral("perPersonText"), s.perPersonText}};
}

} // namespace tarnel::time
