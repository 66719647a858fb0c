// Clock-in storage: per-user keys, defaults for missing or broken values, clock in and out.
#include "time/stampstore.h"
#include "time/worktime.h"

#include <QtTest>

using namespace tarnel::time;

namespace {
// In-memory LocalKeys for the tests. value gives nullopt for an absent key. set refuses every
// write while failWrites is true and leaves data untouched. remove reports whether the key was
// there.
class MemoryKeys final : public LocalKeys {
public:
    // Public so tests can plant raw, even malformed, values under the store's keys and read back
    // exactly what was written.
    QHash<QString, QString> data;
    // Switched on to make each later set call fail, as storage that cannot be written would.
    bool failWrites = false;
    std::optional<QString> value(const QString &key) const override
    {
        const auto it = data.constFind(key);
        return it == data.cend() ? std::nullopt : std::optional<QString>(*it);
    }
    bool set(const QString &key, const QString &value) override
    {
        if (failWrites)
            return false;
        data.insert(key, value);
        return true;
    }
    bool remove(const QString &key) override { return data.remove(key) > 0; }
};

// Builds a local time on the given day of the fixed test month, so tests can state clock times as
// day, hour and minute.
QDateTime at(int day, int h, int m)
{
    return QDateTime(QDate(2025, 3, day), QTime(h, m));
}
} // namespace

class TstStampStore : public QObject {
    Q_OBJECT

private slots:
    void defaultsAndBrokenValues();
    void perUserKeys();
    void clockInAndOutOverADay();
    void failedWriteKeepsRunningStamp();
    void rulesRoundTrip();
};

void TstStampStore::defaultsAndBrokenValues()
{
    MemoryKeys keys;
    StampStore store(keys, QStringLiteral("u1"));
    QVERIFY(!store.activeStamp());
    QVERIFY(store.dayStamps(QStringLiteral("2025-03-03")).isEmpty());
    QCOMPARE(store.inputMode(), QStringLiteral("nacherfassung"));
    QCOMPARE(store.autoPauseRule().afterMinutes, 360);
    QCOMPARE(store.hoursReminderRule().enabled, false);

    // Truncated JSON for the running stamp reads as no running stamp.
    keys.data.insert(store.activeStampKey(), QStringLiteral("{kaputt"));
    // A list holding a bare number and an object with only a site reads as an empty day.
    keys.data.insert(store.dayStampsKey(QStringLiteral("2025-03-03")), QStringLiteral("[1, {\"site\": \"x\"}]"));
    // The device-wide keys carry no user suffix, so the test writes them under their plain names.
    keys.data.insert(QStringLiteral("tarnel_stunden_input_mode"), QStringLiteral("irgendwas"));
    keys.data.insert(QStringLiteral("tarnel_hours_reminder"), QStringLiteral("{\"enabled\": true}"));
    // An array where an object is expected: the whole rule falls back, so pauseMinutes is the
    // default 30.
    keys.data.insert(QStringLiteral("tarnel_auto_pause_rule"), QStringLiteral("[]"));
    QVERIFY(!store.activeStamp());
    QVERIFY(store.dayStamps(QStringLiteral("2025-03-03")).isEmpty());
    QCOMPARE(store.inputMode(), QStringLiteral("nacherfassung"));
    const HoursReminderRule hours = store.hoursReminderRule(); // older value: missing fields default
    QCOMPARE(hours.enabled, true);
    QCOMPARE(hours.hour, 18);
    QCOMPARE(hours.minute, 30);
    QCOMPARE(store.autoPauseRule().pauseMinutes, 30);
    // setInputMode refuses values outside the known modes by returning false. A known mode is
    // stored and read back.
    QVERIFY(!store.setInputMode(QStringLiteral("falsch")));
    QVERIFY(store.setInputMode(QStringLiteral("stempeln")));
    QCOMPARE(store.inputMode(), QStringLiteral("stempeln"));
}

// Two stores share one key storage. The user id suffix keeps their running stamps apart, while the
// input mode key is common to both.
void TstStampStore::perUserKeys()
{
    MemoryKeys keys;
    StampStore anna(keys, QStringLiteral("ua")), bert(keys, QStringLiteral("ub"));
    // Keys are the base name, a colon and the user id. A day's stamps carry the day inside the
    // base name.
    QCOMPARE(anna.activeStampKey(), QStringLiteral("tarnel_active_stamp:ua"));
    QCOMPARE(anna.dayStampsKey(QStringLiteral("2025-03-03")), QStringLiteral("tarnel_stamps_2025-03-03:ua"));
    QVERIFY(anna.clockIn(QStringLiteral("Dach"), QString(), at(3, 7, 0), 15));
    QVERIFY(!bert.activeStamp()); // another user's running stamp is not visible
    // Succeeds although the other user has a running stamp, because that stamp sits under a
    // different key.
    QVERIFY(bert.clockIn(QStringLiteral("Keller"), QString(), at(3, 7, 5), 15));
    QCOMPARE(anna.activeStamp()->site, QStringLiteral("Dach"));
    // The input mode is a device setting shared by everyone.
    anna.setInputMode(QStringLiteral("stempeln"));
    QCOMPARE(bert.inputMode(), QStringLiteral("stempeln"));
}

void TstStampStore::clockInAndOutOverADay()
{
    MemoryKeys keys;
    StampStore store(keys, QStringLiteral("u1"));
    QVERIFY(store.clockIn(QStringLiteral("Dach"), QStringLiteral("p1"), at(3, 6, 58), 15));
    QVERIFY(!store.clockIn(QStringLiteral("Keller"), QString(), at(3, 7, 30), 15)); // one runs already
    // A copy: the pause edits below change only this local value, so setActiveStamp must write it
    // back before clockOut can count the pause.
    auto running = *store.activeStamp();
    startPause(running, at(3, 9, 0));
    endPause(running, at(3, 9, 12));
    QVERIFY(store.setActiveStamp(running));
    // Clocking out at 12:02 with 15 and 5: the start 06:58 becomes 07:00, the end becomes 12:00,
    // and the 12-minute pause from 09:00 to 09:12 is stored as 10.
    const auto first = store.clockOut(at(3, 12, 2), 15, 5);
    QVERIFY(first);
    QCOMPARE(first->dayKey, QStringLiteral("2025-03-03"));
    QCOMPARE(first->stamp.roundedFrom, QStringLiteral("07:00"));
    QCOMPARE(first->stamp.roundedTo, QStringLiteral("12:00"));
    QCOMPARE(first->stamp.pauseMin, 10);
    // A successful clockOut removes the running stamp, which lets the next clockIn go through.
    QVERIFY(!store.activeStamp());

    // Second stretch after a 30-minute gap runs past midnight: booked to its start day.
    QVERIFY(store.clockIn(QStringLiteral("Keller"), QString(), at(3, 12, 30), 15));
    // Ends half an hour after midnight: the stamp stays on its start day, its end is capped at
    // 23:59, and the next day gets nothing.
    const auto second = store.clockOut(at(4, 0, 30), 15, 5);
    QVERIFY(second);
    QCOMPARE(second->dayKey, QStringLiteral("2025-03-03"));
    QCOMPARE(second->stamp.roundedTo, QStringLiteral("23:59"));
    const QList<ClockStamp> day = store.dayStamps(QStringLiteral("2025-03-03"));
    QCOMPARE(day.size(), 2);
    QCOMPARE(day[0].pauseMin, 10); // own pause kept, the gap is not added
    QCOMPARE(day[1].pauseMin, 0);
    QVERIFY(store.dayStamps(QStringLiteral("2025-03-04")).isEmpty());
    // With nothing running, clockOut returns an empty result instead of a stamp.
    QVERIFY(!store.clockOut(at(4, 1, 0), 15, 5)); // nothing running

    // addDayStamp appends to the stored list, even a copy of an existing entry, and returns the
    // new list: 2 + 1 = 3.
    const auto withThird = store.addDayStamp(QStringLiteral("2025-03-03"), day[0]);
    QCOMPARE(withThird->size(), 3);
    store.clearDayStamps(QStringLiteral("2025-03-03"));
    QVERIFY(store.dayStamps(QStringLiteral("2025-03-03")).isEmpty());
}

// When the write fails, clockOut reports failure and the running stamp stays, so the stretch is
// not lost. Once writes work again, the same stretch is booked exactly once.
void TstStampStore::failedWriteKeepsRunningStamp()
{
    MemoryKeys keys;
    StampStore store(keys, QStringLiteral("u1"));
    QVERIFY(store.clockIn(QStringLiteral("Dach"), QString(), at(3, 7, 0), 15));
    keys.failWrites = true;
    QVERIFY(!store.clockOut(at(3, 12, 0), 15, 5));
    QVERIFY(store.activeStamp()); // nothing lost: the stretch can be clocked out again
    QVERIFY(!store.addDayStamp(QStringLiteral("2025-03-03"), *store.activeStamp()));
    keys.failWrites = false;
    QVERIFY(store.clockOut(at(3, 12, 0), 15, 5));
    // One entry, not two: the failed attempt left nothing in the day list.
    QCOMPARE(store.dayStamps(QStringLiteral("2025-03-03")).size(), 1);
}

void TstStampStore::rulesRoundTrip()
{
    MemoryKeys keys;
    // An empty user id yields keys with no suffix at all, not a trailing colon.
    StampStore store(keys, QString());
    QCOMPARE(store.activeStampKey(), QStringLiteral("tarnel_active_stamp"));
    // Fields in order enabled, afterMinutes, pauseMinutes, as the stored JSON below shows.
    QVERIFY(store.setAutoPauseRule({false, 480, 45}));
    // The third field is maxHours, read back as 12.
    QVERIFY(store.setStampReminderRule({false, 22, 12}));
    QVERIFY(store.setHoursReminderRule({true, 17, 15}));
    QCOMPARE(store.autoPauseRule().toJson(), (AutoPauseRule{false, 480, 45}.toJson()));
    QCOMPARE(store.stampReminderRule().maxHours, 12);
    QCOMPARE(store.hoursReminderRule().minute, 15);
    // Stored as compact JSON. QJsonObject keeps its keys sorted, hence the order afterMinutes,
    // enabled, pauseMinutes.
    QCOMPARE(keys.data.value(QStringLiteral("tarnel_auto_pause_rule")),
             QStringLiteral("{\"afterMinutes\":480,\"enabled\":false,\"pauseMinutes\":45}"));
}

QTEST_GUILESS_MAIN(TstStampStore)
#include "tst_stampstore.moc"
