/*
 * Pure working-time rules: clock texts and pauses to net minutes, hour and German date formatting,
 * working days and holiday-aware target minutes, account start dates and month-closure lookups.
 * Date keys "YYYY-MM-DD" link them: toDateStr writes them and parseDateKey reads them strictly,
 * while parseAccountDate is looser. The three calcNetMinutes overloads turn an int, text or
 * QVariant pause into the int version, which the crew summary builds on. Holidays come from
 * holidaysForRange and isHoliday. The only state is the cached German locale.
 */
#include "worktime.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace tarnel::time {

namespace {

const QLocale &german()
{
    // A function-local static is built once, on first use, and that initialization is thread-safe.
    static const QLocale loc(QLocale::German, QLocale::Germany);
    return loc;
}

// A clock part as a whole number; an empty part reads as 0, anything else non-numeric fails.
std::optional<int> clockPart(const QString &part)
{
    const QString t = part.trimmed();
    if (t.isEmpty())
        return 0;
    bool ok = false;
    const int v = t.toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// Needs at least one colon, so "8" fails. "08:30:15" gives 510 because seconds are ignored, and
// ":30" gives 30 because an empty hour reads 0. Ranges are not checked, so "25:99" gives 1599.
std::optional<int> clockMinutes(const QString &clock)
{
    const QStringList parts = clock.split(u':');
    if (parts.size() < 2)
        return std::nullopt;
    const auto h = clockPart(parts[0]);
    const auto m = clockPart(parts[1]);
    if (!h || !m)
        return std::nullopt;
    return *h * 60 + *m;
}

// Zero-pads to at least two digits: 7 gives "07". Larger values keep all their digits.
QString pad2(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

} // namespace

// Skips leading whitespace, takes one optional sign, then reads digits until the first non-digit:
// "+45min" gives 45, while "-" or "abc" gives nullopt.
std::optional<qint64> parseLeadingInt(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    qint64 value = 0;
    qsizetype digits = 0;
    // At most 18 digits are read, because 18 nines stay below qint64's maximum; further digits are
    // ignored rather than overflowing.
    while (i < n && text[i] >= u'0' && text[i] <= u'9' && digits < 18) {
        value = value * 10 + (text[i].unicode() - u'0');
        ++i;
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    return negative ? -value : value;
}

int calcNetMinutes(const QString &start, const QString &end, int pauseMinutes)
{
    const auto s = clockMinutes(start);
    const auto e = clockMinutes(end);
    if (!s || !e)
        return 0;
    // A negative pause would lengthen the day; it is treated as no pause.
    const int pause = std::max(0, pauseMinutes);
    // 07:00 to 16:00 with a 30-minute pause gives 540 - 30 = 510. There is no overnight wrap:
    // 22:00 to 06:00 gives 0.
    return std::max(0, *e - *s - pause);
}

int calcNetMinutes(const QString &start, const QString &end, const QString &pause)
{
    const auto p = parseLeadingInt(pause);
    // Clamping before the int cast keeps huge texts from overflowing int; "-15" gives 0.
    const qint64 clamped = p ? std::clamp<qint64>(*p, 0, 1'000'000) : 0;
    return calcNetMinutes(start, end, int(clamped));
}

int calcNetMinutes(const QString &start, const QString &end, const QVariant &pause)
{
    if (!pause.isValid() || pause.isNull())
        return calcNetMinutes(start, end, 0);
    switch (pause.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        // Integers are clamped in 64 bits before narrowing to int.
        return calcNetMinutes(start, end, int(std::clamp<qint64>(pause.toLongLong(), 0, 1'000'000)));
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = pause.toDouble();
        if (!std::isfinite(d))
            return calcNetMinutes(start, end, 0);
        // Whole minutes only; a fractional pause is cut like the stored integer column would.
        return calcNetMinutes(start, end, int(std::clamp(d, 0.0, 1e6)));
    }
    default:
        // Any other type, including a QString, goes through the text parser, so a value with no
        // leading digits counts as a 0 pause.
        return calcNetMinutes(start, end, pause.toString());
    }
}

QString formatHours(qint64 minutes)
{
    // The sign is stripped so h and m are computed on the magnitude and the minus is added once in
    // front: -60 gives "-1h", and 0 gives "0h".
    const qint64 a = minutes < 0 ? -minutes : minutes;
    const qint64 h = a / 60, m = a % 60;
    QString text = m == 0 ? QStringLiteral("%1h").arg(h) : QStringLiteral("%1:%2h").arg(h).arg(pad2(int(m)));
    return minutes < 0 ? u'-' + text : text;
}

QString formatDuration(qint64 minutes)
{
    // 425 gives "7h 05min".
    const qint64 a = std::max<qint64>(0, minutes);
    return QStringLiteral("%1h %2min").arg(a / 60).arg(pad2(int(a % 60)));
}

// Unlike clockMinutes this never fails: a missing or non-numeric part counts 0, so "8" gives 480
// and "ab:15" gives 15.
int parseMins(const QString &clock)
{
    const QStringList parts = clock.split(u':');
    auto part = [&](int i) {
        if (i >= parts.size())
            return 0;
        bool ok = false;
        const int v = parts[i].trimmed().toInt(&ok);
        return ok ? v : 0;
    };
    return part(0) * 60 + part(1);
}

int jsWeekday(const QDate &date)
{
    // Qt numbers Monday 1 to Sunday 7; % 7 turns only Sunday into 0. An invalid date, where Qt
    // returns 0, also gives 0.
    return date.dayOfWeek() % 7;
}

bool isWeekendDay(const QDate &date, const WorkDays &workDays)
{
    const int wd = jsWeekday(date);
    // Without a list, Saturday and Sunday are the weekend.
    if (!workDays)
        return wd == 0 || wd == 6;
    // With a list, every weekday missing from it counts as weekend, so an empty list makes every
    // day non-working.
    return !workDays->contains(wd);
}

// Both ends are inclusive. A Monday-to-Sunday week with no holidays and the default work days
// gives 5.
int workingDays(const QDate &from, const QDate &to, const QString &stateCode, const WorkDays &workDays)
{
    if (!from.isValid() || !to.isValid() || from > to)
        return 0;
    const QList<Holiday> holidays = holidaysForRange(from, to, stateCode);
    int count = 0;
    for (QDate d = from; d <= to; d = d.addDays(1))
        if (!isWeekendDay(d, workDays) && !isHoliday(d, holidays))
            ++count;
    return count;
}

qint64 targetMinutes(const TargetInput &in)
{
    // A stored 0 is kept as 0; only an unset target takes the 480 default.
    const int daily = in.dailyTargetMinutes.value_or(kDefaultDailyTargetMinutes);
    const QDate today = in.today.value_or(QDate::currentDate());
    if (!in.from.isValid() || !in.to.isValid() || in.from > in.to)
        return 0;
    // Days after today carry no target, days before the account start neither.
    QDate last = in.to;
    // The range is clipped to today and to the account start. From the 1st to the 31st, with today
    // the 12th and the start on the 5th, only the 5th to the 12th are counted.
    if (today.isValid() && today < last)
        last = today;
    QDate first = in.from;
    if (in.start && in.start->isValid() && *in.start > first)
        first = *in.start;
    if (first > last)
        return 0;

    // Absence bounds are date keys compared as text. For well-formed keys that is the
    // calendar order, so they are compared as dates; anything else keeps text order.
    struct Span {
        QDate from, to;
        const TargetAbsence *raw = nullptr; // set when a bound is no well-formed key
    };
    QList<Span> reducing;
    // Only the listed absence types reduce the target; any other type is ignored.
    for (const auto &a : in.absences) {
        if (!kTargetReducingAbsences.contains(a.type))
            continue;
        const QDate f = parseDateKey(a.from), t = parseDateKey(a.to);
        if (f.isValid() && t.isValid())
            reducing.append({f, t, nullptr});
        else
            reducing.append({{}, {}, &a});
    }

    // Holidays are read for the requested range, which contains the clipped range.
    const QList<Holiday> holidays = holidaysForRange(in.from, in.to, in.stateCode);
    qint64 total = 0;
    for (QDate d = first; d <= last; d = d.addDays(1)) {
        if (isWeekendDay(d, in.workDays) || isHoliday(d, holidays))
            continue;
        bool absent = false;
        // The first span covering the day ends the search.
        for (const Span &s : reducing) {
            if (s.raw) {
                const QString key = toDateStr(d);
                absent = s.raw->from <= key && key <= s.raw->to;
            } else {
                absent = s.from <= d && d <= s.to;
            }
            if (absent)
                break;
        }
        if (absent)
            continue;
        // Five counted days at 480 minutes add up to 2400.
        total += daily;
    }
    return total;
}

QString toDateStr(const QDate &date)
{
    // Years outside 0 to 9999 give an empty text, so the key is always exactly ten characters or
    // empty.
    if (!date.isValid() || date.year() < 0 || date.year() > 9999)
        return {};
    QString out(10, Qt::Uninitialized);
    QChar *c = out.data();
    int y = date.year();
    // Year digits are written right to left, so year 25 becomes "0025".
    for (int i = 3; i >= 0; --i, y /= 10)
        c[i] = QChar(u'0' + y % 10);
    c[4] = c[7] = u'-';
    c[5] = QChar(u'0' + date.month() / 10);
    c[6] = QChar(u'0' + date.month() % 10);
    c[8] = QChar(u'0' + date.day() / 10);
    c[9] = QChar(u'0' + date.day() % 10);
    return out;
}

QDate parseDateKey(const QString &key)
{
    // Exact length and dash positions are required; the digit loop below then accepts ASCII digits
    // only.
    if (key.size() != 10 || key[4] != u'-' || key[7] != u'-')
        return {};
    int v[3] = {0, 0, 0};
    const int start[3] = {0, 5, 8}, len[3] = {4, 2, 2};
    for (int p = 0; p < 3; ++p) {
        for (int i = start[p]; i < start[p] + len[p]; ++i) {
            const char16_t ch = key[i].unicode();
            if (ch < u'0' || ch > u'9')
                return {};
            v[p] = v[p] * 10 + (ch - u'0');
        }
    }
    // Year 0000 also gives an invalid date, because QDate has no year 0.
    return QDate(v[0], v[1], v[2]); // invalid for 2025-02-30: no roll-over
}

int isoWeek(const QDate &date)
{
    return date.weekNumber();
}

int isoWeekYear(const QDate &date)
{
    int year = 0;
    // weekNumber writes the ISO week's year, which can differ from date.year() in the days around
    // New Year.
    date.weekNumber(&year);
    return year;
}

QString formatDateDE(const QDate &date)
{
    if (!date.isValid())
        return {};
    // The two-string arg fills %1 and %2 in one pass; the year then fills %3, zero-padded to four
    // digits.
    return QStringLiteral("%1.%2.%3")
        .arg(pad2(date.day()), pad2(date.month()))
        .arg(date.year(), 4, 10, QLatin1Char('0'));
}

QString formatDateDE(const QString &dateKey)
{
    const QString t = dateKey.trimmed();
    QDate d = parseDateKey(t);
    // A full timestamp is tried only when the strict key fails and the text is longer than a key.
    if (!d.isValid() && t.size() > 10) {
        // A full timestamp shows its local calendar day.
        const QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
        if (dt.isValid())
            d = dt.toLocalTime().date();
    }
    return formatDateDE(d);
}

QString formatDateShort(const QDate &date)
{
    if (!date.isValid())
        return {};
    return pad2(date.day()) + u'.' + pad2(date.month()) + u'.';
}

QString weekdayShort(const QDate &date)
{
    if (!date.isValid())
        return {};
    QString name = german().dayName(date.dayOfWeek(), QLocale::ShortFormat);
    // The locale's short day name may end with a dot, which is chopped.
    if (name.endsWith(u'.'))
        name.chop(1);
    return name;
}

QDate startOfWeek(const QDate &date)
{
    // For a Wednesday (3), 1 - 3 = -2 days reaches Monday.
    return date.isValid() ? date.addDays(1 - date.dayOfWeek()) : QDate();
}

QDateTime startOfWeek(const QDateTime &dt)
{
    // The local date is taken first, so the Monday is the one of the local calendar day.
    return startOfWeek(dt.toLocalTime().date()).startOfDay();
}

QDateTime startOfMonth(const QDate &date)
{
    return QDate(date.year(), date.month(), 1).startOfDay();
}

QDateTime endOfMonth(const QDate &date)
{
    const QDate last(date.year(), date.month(), date.daysInMonth());
    return QDateTime(last, QTime(23, 59, 59, 999));
}

DateRange dateRange(const QString &mode, const QDate &date)
{
    DateRange r;
    if (mode == u"day") {
        r.start = date.startOfDay();
        r.end = QDateTime(date, QTime(23, 59, 59, 999));
        r.label = german().toString(date, QStringLiteral("dddd, d. MMMM yyyy"));
    } else if (mode == u"week") {
        const QDate monday = startOfWeek(date);
        r.start = monday.startOfDay();
        r.end = QDateTime(monday.addDays(6), QTime(23, 59, 59, 999));
        // Week and year both come from the ISO week, so a late-December date can read as week 1 of
        // the next year.
        r.label = QStringLiteral("KW %1, %2").arg(isoWeek(date)).arg(isoWeekYear(date));
    } else {
        r.start = startOfMonth(date);
        r.end = endOfMonth(date);
        r.label = german().standaloneMonthName(date.month(), QLocale::LongFormat) + u' ' + QString::number(date.year());
    }
    return r;
}

// Looser than parseDateKey: leading whitespace and any digit count are allowed, and anything after
// the day, such as a timestamp's time part, is ignored. A zero part, or a part too long for toInt
// (which then gives 0), is rejected.
std::optional<QDate> parseAccountDate(const QString &dateKey)
{
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d+)-(\\d+)-(\\d+)"));
    const auto m = re.match(dateKey);
    if (!m.hasMatch())
        return std::nullopt;
    const int y = m.captured(1).toInt(), mo = m.captured(2).toInt(), d = m.captured(3).toInt();
    if (y == 0 || mo == 0 || d == 0)
        return std::nullopt;
    const QDate date(y, mo, d);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QDate> accountDate(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::QDate:
        return value.toDate().isValid() ? std::optional<QDate>(value.toDate()) : std::nullopt;
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        // A timestamp counts by its local calendar day.
        return dt.isValid() ? std::optional<QDate>(dt.toLocalTime().date()) : std::nullopt;
    }
    case QMetaType::QString:
        return parseAccountDate(value.toString());
    default:
        return std::nullopt;
    }
}

namespace {
// Returns the latest present date; if none is present, nullopt.
std::optional<QDate> latest(std::initializer_list<std::optional<QDate>> dates)
{
    std::optional<QDate> best;
    for (const auto &d : dates)
        if (d && (!best || *d > *best))
            best = d;
    return best;
}
} // namespace

std::optional<QDate> accountStartFor(const QVariant &organization, const QVariant &person, const QVariant &firstEntry)
{
    // The account starts at the latest of the three candidates, so every one of them must already
    // have begun.
    return latest({accountDate(organization), accountDate(person), accountDate(firstEntry)});
}

std::optional<QDate> cutoffDateFor(const QVariant &organization, const QVariant &person)
{
    return latest({accountDate(organization), accountDate(person)});
}

QString formatAccountDate(const QVariant &value)
{
    const auto d = accountDate(value);
    return d ? formatDateDE(*d) : QString();
}

QString formatAccountDateShort(const QVariant &value)
{
    const auto d = accountDate(value);
    if (!d)
        return {};
    // ((year % 100) + 100) % 100 keeps the two-digit year non-negative even for negative years.
    return pad2(d->day()) + u'.' + pad2(d->month()) + u'.' + pad2(((d->year() % 100) + 100) % 100);
}

bool isWerkstatt(const QString &site, const QString &projectId, const QString &siteName)
{
    // Workshop time only when no project is set and the site matches exactly, case included.
    return projectId.isEmpty() && site == siteName;
}

QString closureKey(const QString &userId, int year, int month)
{
    return userId + u':' + QString::number(year) + u'-' + pad2(month);
}

std::optional<MonthClosure> findClosure(const QList<MonthClosure> &closures, const QString &userId, int year, int month)
{
    // The first match wins; duplicate closures for the same month are never seen.
    for (const auto &c : closures)
        if (c.userId == userId && c.year == year && c.month == month)
            return c;
    return std::nullopt;
}

bool isMonthLocked(const QList<MonthClosure> &closures, const QString &userId, const QDate &date, bool lockEnabled)
{
    // With locking off or an invalid date, no month is locked.
    if (!lockEnabled || !date.isValid())
        return false;
    return findClosure(closures, userId, date.year(), date.month()).has_value();
}

CrewSummary calculateSummary(const QString &from, const QString &to, const QString &pause, const QStringList &userIds,
                             const QHash<QString, CrewOverride> &overrides)
{
    CrewSummary s;
    // An override that is missing or empty falls back to the shared value.
    auto pick = [](const std::optional<QString> &v, const QString &fallback) {
        return v && !v->isEmpty() ? *v : fallback;
    };
    for (const QString &uid : userIds) {
        const auto it = overrides.constFind(uid);
        if (it == overrides.cend()) {
            s.totalMinutes += calcNetMinutes(from, to, pause);
        } else {
            s.totalMinutes += calcNetMinutes(pick(it->from, from), pick(it->to, to), pick(it->pauseMin, pause));
        }
    }
    // Per-person minutes ignore overrides and are 0 when there are no users. Two users on 07:00 to
    // 15:30 with pause "30" get 480 each; if one has the override to "12:00", that user gets 270,
    // so the total is 750 ("12:30h") while per person stays "8h".
    s.perPersonMinutes = userIds.isEmpty() ? 0 : calcNetMinutes(from, to, pause);
    s.totalText = formatHours(s.totalMinutes);
    s.perPersonText = formatHours(s.perPersonMinutes);
    return s;
}

} // namespace tarnel::time
