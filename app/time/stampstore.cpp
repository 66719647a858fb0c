/*
 * Persists clock stamps and settings as compact JSON strings in a LocalKeys store. The running
 * stamp and each day's stamp list use keys scoped to the user id. The input mode and the three
 * rules use unscoped keys. clockIn writes only the active-stamp key. clockOut finishes the running
 * stamp, appends it to its start day's list, recomputes the gaps, writes the list and only then
 * removes the active stamp. Missing or malformed data reads back as empty or default values.
 */
#include "stampstore.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tarnel::time {

namespace {
QString compact(const QJsonDocument &doc)
{
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}

// A write to the device's store: done, or refused by the store.
Status stored(bool written)
{
    // Every refused write maps to this one message; LocalKeys reports only a bool.
    return written ? Status::success() : Status::failure(QString::fromUtf8("Speicherfehler"));
}
} // namespace

// Keeps a reference to keys, so the LocalKeys object must outlive this store.
StampStore::StampStore(LocalKeys &keys, QString userId) : m_keys(keys), m_userId(std::move(userId))
{ }

QString StampStore::scoped(const QString &key) const
{
    // With a user id, a key K becomes "K:" followed by the id; with an empty id, K stays as is.
    return m_userId.isEmpty() ? key : key + u':' + m_userId;
}

QString StampStore::activeStampKey() const
{
    return scoped(kActiveStampKey);
}

QString StampStore::dayStampsKey(const QString &dateKey) const
{
    return scoped(kDayStampsPrefix + dateKey);
}

std::optional<QJsonObject> StampStore::readObject(const QString &key) const
{
    const auto raw = m_keys.value(key);
    if (!raw)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(raw->toUtf8());
    // Broken JSON or a non-object gives nullopt, and the callers fall back to defaults.
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<ClockStamp> StampStore::activeStamp() const
{
    const auto o = readObject(activeStampKey());
    // A stored object without a string id or startTime counts as no running stamp, so clockIn may
    // overwrite it.
    return o ? ClockStamp::fromJson(*o) : std::nullopt;
}

Status StampStore::setActiveStamp(const std::optional<ClockStamp> &stamp)
{
    if (!stamp) {
        m_keys.remove(activeStampKey()); // failures of removal are ignored
        return Status::success();
    }
    return stored(m_keys.set(activeStampKey(), compact(QJsonDocument(stamp->toJson()))));
}

QList<ClockStamp> StampStore::dayStamps(const QString &dateKey) const
{
    QList<ClockStamp> out;
    const auto raw = m_keys.value(dayStampsKey(dateKey));
    if (!raw)
        return out;
    const QJsonDocument doc = QJsonDocument::fromJson(raw->toUtf8());
    // Broken JSON or a non-array reads as an empty list. Invalid entries are skipped one by one.
    for (const QJsonValue &v : doc.array())
        if (const auto s = ClockStamp::fromJson(v.toObject()))
            out.append(*s);
    return out;
}

Result<QList<ClockStamp>> StampStore::addDayStamp(const QString &dateKey, const ClockStamp &stamp)
{
    // Appends without sorting and without recomputing gaps, unlike clockOut.
    QList<ClockStamp> list = dayStamps(dateKey);
    list.append(stamp);
    const Status written = setDayStamps(dateKey, list);
    if (!written.ok())
        return written.error();
    return list;
}

Status StampStore::setDayStamps(const QString &dateKey, const QList<ClockStamp> &stamps)
{
    QJsonArray arr;
    for (const auto &s : stamps)
        arr.append(s.toJson());
    return stored(m_keys.set(dayStampsKey(dateKey), compact(QJsonDocument(arr))));
}

void StampStore::clearDayStamps(const QString &dateKey)
{
    m_keys.remove(dayStampsKey(dateKey));
}

QString StampStore::inputMode() const
{
    const auto raw = m_keys.value(kInputModeKey);
    // A missing or unrecognised stored value falls back to late entry.
    if (raw && (*raw == kInputModeStamping || *raw == kInputModeLateEntry))
        return *raw;
    return kInputModeLateEntry;
}

Status StampStore::setInputMode(const QString &mode)
{
    if (mode != kInputModeStamping && mode != kInputModeLateEntry)
        return Status::failure(QString::fromUtf8("Unbekannte Erfassungsart: ") + mode);
    return stored(m_keys.set(kInputModeKey, mode));
}

AutoPauseRule StampStore::autoPauseRule() const
{
    return AutoPauseRule::fromJson(readObject(kAutoPauseRuleKey).value_or(QJsonObject()));
}

Status StampStore::setAutoPauseRule(const AutoPauseRule &rule)
{
    return stored(m_keys.set(kAutoPauseRuleKey, compact(QJsonDocument(rule.toJson()))));
}

StampReminderRule StampStore::stampReminderRule() const
{
    return StampReminderRule::fromJson(readObject(kStampReminderKey).value_or(QJsonObject()));
}

Status StampStore::setStampReminderRule(const StampReminderRule &rule)
{
    return stored(m_keys.set(kStampReminderKey, compact(QJsonDocument(rule.toJson()))));
}

HoursReminderRule StampStore::hoursReminderRule() const
{
    return HoursReminderRule::fromJson(readObject(kHoursReminderKey).value_or(QJsonObject()));
}

Status StampStore::setHoursReminderRule(const HoursReminderRule &rule)
{
    return stored(m_keys.set(kHoursReminderKey, compact(QJsonDocument(rule.toJson()))));
}

Result<ClockStamp> StampStore::clockIn(const QString &site, const QString &projectId, const QDateTime &now,
                                       int roundingMinutes)
{
    // Only one running stamp per scoped key: a parsable active stamp blocks a second clock-in.
    if (activeStamp())
        return Result<ClockStamp>::failure(QString::fromUtf8("Es läuft bereits eine Stempelung."));
    const ClockStamp s = clockInStamp(site, projectId, now, roundingMinutes);
    const Status written = setActiveStamp(s);
    if (!written.ok())
        return written.error();
    return s;
}

Result<StampStore::ClockOut> StampStore::clockOut(const QDateTime &now, int roundingMinutes, int pauseRoundingMinutes)
{
    const auto running = activeStamp();
    if (!running)
        return Result<ClockOut>::failure(QString::fromUtf8("Es läuft keine Stempelung."));
    ClockOut out;
    out.stamp = finishStamp(*running, now, roundingMinutes, pauseRoundingMinutes);
    // The day comes from the stamp's local start date, so a stretch past midnight is filed under
    // the day it started.
    out.dayKey = stampDayKey(out.stamp);
    QList<ClockStamp> day = dayStamps(out.dayKey);
    day.append(out.stamp);
    out.dayStamps = calculatePauses(day);
    // The day list is written before the active stamp is cleared. If the write fails, the running
    // stamp stays and clock-out can be retried.
    const Status written = setDayStamps(out.dayKey, out.dayStamps);
    if (!written.ok())
        return written.error();
    // The removal result is ignored, as in setActiveStamp.
    setActiveStamp(std::nullopt);
    return out;
}

} // namespace tarnel::time
