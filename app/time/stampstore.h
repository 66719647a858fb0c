#pragma once
// Device-local storage of the clock-in mode: the running stamp and the finished stamps of a
// day (per signed-in user), the clock-in rules and the input mode (per device).
#include "time/stamps.h"
#include "core/result.h"
#include "time/localkeys.h"

namespace tarnel::time {

inline const QString kAutoPauseRuleKey = QStringLiteral("tarnel_auto_pause_rule");
inline const QString kStampReminderKey = QStringLiteral("tarnel_stempel_reminder");
inline const QString kHoursReminderKey = QStringLiteral("tarnel_hours_reminder");
inline const QString kInputModeKey = QStringLiteral("tarnel_stunden_input_mode");
inline const QString kActiveStampKey = QStringLiteral("tarnel_active_stamp");
inline const QString kDayStampsPrefix = QStringLiteral("tarnel_stamps_");
inline const QString kInputModeLateEntry = QStringLiteral("nacherfassung");
inline const QString kInputModeStamping = QStringLiteral("stempeln");

class StampStore {
public:
    // Stamps are kept per user: their keys end in ":" + userId (none without a user).
    StampStore(LocalKeys &keys, QString userId);

    QString activeStampKey() const;
    QString dayStampsKey(const QString &dateKey) const;

    // Writes fail with "Speicherfehler" when the device's store refuses them.
    std::optional<ClockStamp> activeStamp() const;
    Status setActiveStamp(const std::optional<ClockStamp> &stamp); // none removes the key
    QList<ClockStamp> dayStamps(const QString &dateKey) const;
    // Appends and returns the new list.
    Result<QList<ClockStamp>> addDayStamp(const QString &dateKey, const ClockStamp &stamp);
    Status setDayStamps(const QString &dateKey, const QList<ClockStamp> &stamps);
    void clearDayStamps(const QString &dateKey);

    QString inputMode() const;
    // Only "stempeln" and "nacherfassung" are taken.
    Status setInputMode(const QString &mode);
    AutoPauseRule autoPauseRule() const;
    Status setAutoPauseRule(const AutoPauseRule &rule);
    StampReminderRule stampReminderRule() const;
    Status setStampReminderRule(const StampReminderRule &rule);
    HoursReminderRule hoursReminderRule() const;
    Status setHoursReminderRule(const HoursReminderRule &rule);

    // Starts a stamp unless one is running; fails when one runs or it could not be stored.
    Result<ClockStamp> clockIn(const QString &site, const QString &projectId, const QDateTime &now,
                               int roundingMinutes);
    struct ClockOut {
        ClockStamp stamp;            // the finished stamp
        QString dayKey;              // the day it was booked to (its start day)
        QList<ClockStamp> dayStamps; // that day's list after calculatePauses
    };
    // Ends the running stamp and books it to its start day; fails when none runs. The running
    // stamp is removed only after the day's list was stored, so a failed write loses nothing.
    Result<ClockOut> clockOut(const QDateTime &now, int roundingMinutes, int pauseRoundingMinutes);

private:
    QString scoped(const QString &key) const;
    std::optional<QJsonObject> readObject(const QString &key) const;
    LocalKeys &m_keys;
    QString m_userId;
};

} // namespace tarnel::time
