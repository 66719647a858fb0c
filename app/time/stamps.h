#pragma once
// Clock stamps of the clock-in mode and their rules: rounding, pauses, automatic pause.
// Pure value types and functions; storage lives in stampstore.h.
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace tarnel::time {

struct PauseSpan {
    QString from; // ISO timestamps
    QString to;
};

struct ClockStamp {
    QString id;
    QString site;
    QString projectId;      // empty for free text
    QString startTime;      // ISO 8601
    QString roundedFrom;    // HH:MM
    QString endTime;        // empty while running
    QString roundedTo;      // empty while running
    int pauseMin = 0;       // pause measured inside this stretch
    QString pauseStartTime; // set while a pause runs
    qint64 totalPauseMs = 0;
    QList<PauseSpan> pauseLog;
    QString note;
    QString activity;  // key "taetigkeit"
    QJsonObject extra; // fields other screens attach (kept on round trips)

    // Minutes between this stamp's rounded end and the next stamp's rounded start.
    // Computed by calculatePauses, never stored: a gap is not part of either entry.
    int gapAfterMin = 0;

    bool isRunning() const { return endTime.isEmpty(); }
    QJsonObject toJson() const;
    static std::optional<ClockStamp> fromJson(const QJsonObject &o);
};

struct RoundedTime {
    int hours = 0;
    int minutes = 0;
    bool wrapped = false; // rounding passed midnight (23:53 -> 00:00)
};

// Local clock time rounded to the interval, a half rounding up. The date is not advanced.
RoundedTime roundToInterval(const QDateTime &at, int intervalMinutes = 15);
QString formatRounded(const QDateTime &at, int intervalMinutes = 15);
// Rounded clock-in time; a start that would round past midnight stays at 23:59.
QString formatRoundedStart(const QDateTime &at, int intervalMinutes = 15);
// Rounded clock-out time on the stamp's start day: "23:59" when rounding wraps past midnight
// or the stretch ended on a later day.
QString formatRoundedEnd(const QDateTime &start, const QDateTime &end, int intervalMinutes = 15);

// Sorts by start and fills gapAfterMin; every stamp keeps the pause measured inside it.
QList<ClockStamp> calculatePauses(QList<ClockStamp> stamps);

struct AutoPauseRule {
    bool enabled = true;
    int afterMinutes = 360;
    int pauseMinutes = 30;
    QJsonObject toJson() const;
    static AutoPauseRule fromJson(const QJsonObject &o); // stored fields over the defaults
};

struct StampReminderRule {
    bool enabled = true;
    int eveningHour = 20;
    int maxHours = 10;
    QJsonObject toJson() const;
    static StampReminderRule fromJson(const QJsonObject &o);
};

struct HoursReminderRule {
    bool enabled = false;
    int hour = 18;
    int minute = 30;
    QJsonObject toJson() const;
    static HoursReminderRule fromJson(const QJsonObject &o);
};
inline const HoursReminderRule kDefaultHoursReminderRule{};

struct AutoPausedStamps {
    QList<ClockStamp> stamps;
    bool autoApplied = false;
    int autoMinutes = 0;
};
// Tops the day's pause up to the rule's minutes once the gross time reaches the threshold.
// Gaps between stamps count as pause taken.
AutoPausedStamps applyAutoPause(const QList<ClockStamp> &stamps, const AutoPauseRule &rule);

// "stempel_" + ms since 1970 + "_" + six random characters of 0-9a-z.
QString stampId(qint64 msSinceEpoch = QDateTime::currentMSecsSinceEpoch());

// A new running stamp.
ClockStamp clockInStamp(const QString &site, const QString &projectId, const QDateTime &now, int roundingMinutes);
void startPause(ClockStamp &stamp, const QDateTime &now);
void endPause(ClockStamp &stamp, const QDateTime &now);
// Pause minutes measured by the clock, rounded (half up) to the pause interval.
int roundedPauseMinutes(qint64 totalPauseMs, int pauseRoundingMinutes);
// Ends a running stamp: closes a running pause, sets end, rounded end and measured pause.
ClockStamp finishStamp(ClockStamp stamp, const QDateTime &now, int roundingMinutes, int pauseRoundingMinutes);
// The date key of the day a stamp belongs to (the local day it started).
QString stampDayKey(const ClockStamp &stamp);
// Net minutes of a finished stamp: rounded end - rounded start - pause, at least 0.
int stampNetMinutes(const ClockStamp &stamp);

} // namespace tarnel::time
