/*
 * Implements the clock-in stamp model. clockInStamp creates a stamp with an ISO UTC start and a
 * rounded local HH:MM start. startPause and endPause add pause spans, and finishStamp rounds the
 * end and turns the measured pause milliseconds into minutes. calculatePauses and applyAutoPause
 * then work on a day's stamps through their HH:MM strings via parseMins. Stamps and the rule
 * structs convert to and from JSON. Timestamps stay ISO strings and are parsed only where a
 * computation needs them.
 */
#include "stamps.h"
#include "worktime.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <algorithm>

namespace tarnel::time {

namespace {

// For example, 7 becomes "07".
QString pad2(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// Unparsable text gives an invalid QDateTime, which callers check with isValid.
QDateTime parseTs(const QString &iso)
{
    return QDateTime::fromString(iso, Qt::ISODateWithMs);
}

QString isoUtc(const QDateTime &dt)
{
    // Stored in UTC with milliseconds, so the strings do not depend on the device's time zone.
    return dt.toUTC().toString(Qt::ISODateWithMs);
}

int intOr(const QJsonObject &o, const char *key, int fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // Only JSON numbers are read; a string such as "30" falls back.
    return v.isDouble() ? v.toInt(fallback) : fallback;
}

bool boolOr(const QJsonObject &o, const char *key, bool fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isBool() ? v.toBool() : fallback;
}

// The keys toJson writes and fromJson reads. Any other key is carried in extra. gapAfterMin is not
// among them, so it is never serialised.
const QStringList kKnownKeys = {
    QStringLiteral("id"),           QStringLiteral("site"),        QStringLiteral("projectId"),
    QStringLiteral("startTime"),    QStringLiteral("roundedFrom"), QStringLiteral("endTime"),
    QStringLiteral("roundedTo"),    QStringLiteral("pauseMin"),    QStringLiteral("pauseStartTime"),
    QStringLiteral("totalPauseMs"), QStringLiteral("pauseLog"),    QStringLiteral("note"),
    QStringLiteral("taetigkeit")};

} // namespace

QJsonObject ClockStamp::toJson() const
{
    // Starts from extra so that unknown fields survive a round trip. The known keys inserted below
    // overwrite any entry of the same name.
    QJsonObject o = extra;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("site"), site);
    // Optional fields are left out when empty; fromJson reads a missing key back as an empty
    // string, so the round trip agrees.
    if (!projectId.isEmpty())
        o.insert(QStringLiteral("projectId"), projectId);
    o.insert(QStringLiteral("startTime"), startTime);
    o.insert(QStringLiteral("roundedFrom"), roundedFrom);
    if (!endTime.isEmpty())
        o.insert(QStringLiteral("endTime"), endTime);
    if (!roundedTo.isEmpty())
        o.insert(QStringLiteral("roundedTo"), roundedTo);
    o.insert(QStringLiteral("pauseMin"), pauseMin);
    if (!pauseStartTime.isEmpty())
        o.insert(QStringLiteral("pauseStartTime"), pauseStartTime);
    o.insert(QStringLiteral("totalPauseMs"), double(totalPauseMs));
    QJsonArray log;
    for (const auto &p : pauseLog)
        log.append(QJsonObject{{QStringLiteral("from"), p.from}, {QStringLiteral("to"), p.to}});
    o.insert(QStringLiteral("pauseLog"), log);
    if (!note.isEmpty())
        o.insert(QStringLiteral("note"), note);
    if (!activity.isEmpty())
        o.insert(QStringLiteral("taetigkeit"), activity);
    return o;
}

std::optional<ClockStamp> ClockStamp::fromJson(const QJsonObject &o)
{
    // A stamp without string id and startTime is rejected; dayStamps drops such entries.
    if (!o.value(QStringLiteral("id")).isString() || !o.value(QStringLiteral("startTime")).isString())
        return std::nullopt;
    ClockStamp s;
    s.id = o.value(QStringLiteral("id")).toString();
    s.site = o.value(QStringLiteral("site")).toString();
    s.projectId = o.value(QStringLiteral("projectId")).toString();
    s.startTime = o.value(QStringLiteral("startTime")).toString();
    s.roundedFrom = o.value(QStringLiteral("roundedFrom")).toString();
    s.endTime = o.value(QStringLiteral("endTime")).toString();
    s.roundedTo = o.value(QStringLiteral("roundedTo")).toString();
    // A negative or missing pause becomes 0.
    s.pauseMin = std::max(0, intOr(o, "pauseMin", 0));
    s.pauseStartTime = o.value(QStringLiteral("pauseStartTime")).toString();
    s.totalPauseMs = qint64(std::max(0.0, o.value(QStringLiteral("totalPauseMs")).toDouble(0)));
    for (const QJsonValue &v : o.value(QStringLiteral("pauseLog")).toArray()) {
        const QJsonObject p = v.toObject();
        s.pauseLog.append({p.value(QStringLiteral("from")).toString(), p.value(QStringLiteral("to")).toString()});
    }
    s.note = o.value(QStringLiteral("note")).toString();
    s.activity = o.value(QStringLiteral("taetigkeit")).toString();
    // Every key not in kKnownKeys is kept unchanged in extra.
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!kKnownKeys.contains(it.key()))
            s.extra.insert(it.key(), it.value());
    return s;
}

RoundedTime roundToInterval(const QDateTime &at, int interval)
{
    interval = std::max(1, interval);
    // Works on the local wall clock and ignores seconds.
    const QTime t = at.toLocalTime().time();
    const int h = t.hour(), m = t.minute();
    // Computes floor((2m+i)/(2i))*i. With i=15, minute 7 gives (14+15)/30=0, so it rounds to 0,
    // and minute 8 gives 1, so it rounds to 15. Minute 53 gives 4*15=60 and carries into the next
    // hour.
    const int r = (2 * m + interval) / (2 * interval) * interval; // half up
    if (r >= 60)
        return {(h + 1) % 24, 0, h == 23};
    return {h, r, false};
}

QString formatRounded(const QDateTime &at, int interval)
{
    const RoundedTime r = roundToInterval(at, interval);
    return pad2(r.hours) + u':' + pad2(r.minutes);
}

QString formatRoundedStart(const QDateTime &at, int interval)
{
    // 00:00 would put the start before the stretch, on the same day.
    return roundToInterval(at, interval).wrapped ? QStringLiteral("23:59") : formatRounded(at, interval);
}

QString formatRoundedEnd(const QDateTime &start, const QDateTime &end, int interval)
{
    // An entry ends on the day it starts; past midnight it ends at the day's last minute.
    if (start.isValid() && end.toLocalTime().date() > start.toLocalTime().date())
        return QStringLiteral("23:59");
    return roundToInterval(end, interval).wrapped ? QStringLiteral("23:59") : formatRounded(end, interval);
}

QList<ClockStamp> calculatePauses(QList<ClockStamp> stamps)
{
    // stable_sort keeps stored order for equal starts. When either start cannot be parsed, the raw
    // strings are compared instead.
    std::stable_sort(stamps.begin(), stamps.end(), [](const ClockStamp &a, const ClockStamp &b) {
        const QDateTime ta = parseTs(a.startTime), tb = parseTs(b.startTime);
        if (ta.isValid() && tb.isValid())
            return ta < tb;
        return a.startTime < b.startTime;
    });
    for (qsizetype i = 0; i < stamps.size(); ++i) {
        ClockStamp &s = stamps[i];
        s.gapAfterMin = 0;
        // A gap needs this stamp finished and the next one with a rounded start. For example,
        // 08:00–12:00 followed by a 12:30 start gives 30. Overlaps give 0, and so does the last
        // stamp.
        if (i + 1 < stamps.size() && !s.roundedTo.isEmpty() && !stamps[i + 1].roundedFrom.isEmpty())
            s.gapAfterMin = std::max(0, parseMins(stamps[i + 1].roundedFrom) - parseMins(s.roundedTo));
    }
    return stamps;
}

AutoPausedStamps applyAutoPause(const QList<ClockStamp> &stamps, const AutoPauseRule &rule)
{
    // Starts as an unchanged copy, so every early return reports autoApplied false and 0 minutes.
    AutoPausedStamps res{stamps, false, 0};
    if (!rule.enabled || stamps.isEmpty())
        return res;
    int worked = 0, pauses = 0;
    for (qsizetype i = 0; i < stamps.size(); ++i) {
        const ClockStamp &s = stamps[i];
        if (!s.roundedTo.isEmpty())
            worked += parseMins(s.roundedTo) - parseMins(s.roundedFrom);
        pauses += s.pauseMin;
        // Time off between two stretches is a break too.
        if (i + 1 < stamps.size() && !s.roundedTo.isEmpty() && !stamps[i + 1].roundedFrom.isEmpty())
            pauses += std::max(0, parseMins(stamps[i + 1].roundedFrom) - parseMins(s.roundedTo));
    }
    // With the defaults 360/30, the stretches 07:00–12:00 and 12:15–14:00 give worked 405 and
    // pauses 15. 15 minutes are then missing, and they are added.
    if (worked < rule.afterMinutes || pauses >= rule.pauseMinutes)
        return res;
    const int missing = rule.pauseMinutes - pauses;
    // The last stamp in the list receives all the missing minutes.
    res.stamps.last().pauseMin += missing;
    res.autoApplied = true;
    res.autoMinutes = missing;
    return res;
}

QJsonObject AutoPauseRule::toJson() const
{
    return {{QStringLiteral("enabled"), enabled},
            {QStringLiteral("afterMinutes"), afterMinutes},
            {QStringLiteral("pauseMinutes"), pauseMinutes}};
}

AutoPauseRule AutoPauseRule::fromJson(const QJsonObject &o)
{
    // Each field keeps its default unless the stored value has the right JSON type.
    AutoPauseRule r;
    r.enabled = boolOr(o, "enabled", r.enabled);
    r.afterMinutes = intOr(o, "afterMinutes", r.afterMinutes);
    r.pauseMinutes = intOr(o, "pauseMinutes", r.pauseMinutes);
    return r;
}

QJsonObject StampReminderRule::toJson() const
{
    return {{QStringLiteral("enabled"), enabled},
            {QStringLiteral("eveningHour"), eveningHour},
            {QStringLiteral("maxHours"), maxHours}};
}

StampReminderRule StampReminderRule::fromJson(const QJsonObject &o)
{
    StampReminderRule r;
    r.enabled = boolOr(o, "enabled", r.enabled);
    r.eveningHour = intOr(o, "eveningHour", r.eveningHour);
    r.maxHours = intOr(o, "maxHours", r.maxHours);
    return r;
}

QJsonObject HoursReminderRule::toJson() const
{
    return {{QStringLiteral("enabled"), enabled}, {QStringLiteral("hour"), hour}, {QStringLiteral("minute"), minute}};
}

HoursReminderRule HoursReminderRule::fromJson(const QJsonObject &o)
{
    HoursReminderRule r;
    r.enabled = boolOr(o, "enabled", r.enabled);
    r.hour = intOr(o, "hour", r.hour);
    r.minute = intOr(o, "minute", r.minute);
    return r;
}

QString stampId(qint64 ms)
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString suffix;
    for (int i = 0; i < 6; ++i)
        suffix.append(QLatin1Char(alphabet[QRandomGenerator::system()->bounded(36)]));
    return QStringLiteral("stempel_%1_%2").arg(ms).arg(suffix);
}

ClockStamp clockInStamp(const QString &site, const QString &projectId, const QDateTime &now, int roundingMinutes)
{
    ClockStamp s;
    s.id = stampId(now.toMSecsSinceEpoch());
    s.site = site;
    s.projectId = projectId;
    s.startTime = isoUtc(now);
    s.roundedFrom = formatRoundedStart(now, roundingMinutes);
    return s;
}

void startPause(ClockStamp &stamp, const QDateTime &now)
{
    // Does nothing while a pause already runs, so a repeated start keeps the first start time.
    if (stamp.pauseStartTime.isEmpty())
        stamp.pauseStartTime = isoUtc(now);
}

void endPause(ClockStamp &stamp, const QDateTime &now)
{
    // Ending without a running pause changes nothing.
    if (stamp.pauseStartTime.isEmpty())
        return;
    const QDateTime from = parseTs(stamp.pauseStartTime);
    // An unparsable start still gets a log entry but adds no time. A negative span, from a clock
    // set back, adds 0.
    if (from.isValid())
        stamp.totalPauseMs += std::max<qint64>(0, from.msecsTo(now));
    stamp.pauseLog.append({stamp.pauseStartTime, isoUtc(now)});
    stamp.pauseStartTime.clear();
}

int roundedPauseMinutes(qint64 totalPauseMs, int p)
{
    p = std::max(1, p);
    const qint64 ms = std::max<qint64>(0, totalPauseMs);
    const qint64 unit = qint64(p) * 60000;
    // Half-up rounding in milliseconds. With p=5, 7.5 min (450000 ms) gives (900000+300000)/600000
    // = 2, so 10. 7 min gives 1, so 5.
    return int((2 * ms + unit) / (2 * unit) * p); // half up
}

ClockStamp finishStamp(ClockStamp stamp, const QDateTime &now, int roundingMinutes, int pauseRoundingMinutes)
{
    // A running pause is closed first, so its time up to now is included in pauseMin.
    endPause(stamp, now);
    stamp.endTime = isoUtc(now);
    stamp.roundedTo = formatRoundedEnd(parseTs(stamp.startTime), now, roundingMinutes);
    stamp.pauseMin = roundedPauseMinutes(stamp.totalPauseMs, pauseRoundingMinutes);
    return stamp;
}

QString stampDayKey(const ClockStamp &stamp)
{
    const QDateTime start = parseTs(stamp.startTime);
    // The day is the local start date, so a stretch that starts at 23:30 belongs to that day. An
    // unparsable start gives an empty key.
    return start.isValid() ? toDateStr(start.toLocalTime().date()) : QString();
}

int stampNetMinutes(const ClockStamp &stamp)
{
    if (stamp.roundedTo.isEmpty())
        return 0;
    return std::max(0, parseMins(stamp.roundedTo) - parseMins(stamp.roundedFrom) - stamp.pauseMin);
}

} // namespace tarnel::time
