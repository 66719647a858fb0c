// Clock stamps through the real key-value store file, read back by a second store instance.
#include "core/kvstore.h"
#include "time/kvlocalkeys.h"
#include "time/stampstore.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tarnel::time;

class TstKvKeys : public QObject {
    Q_OBJECT

private slots:
    void stampsSurviveReopen();
};

// Everything is written in an inner scope, so the first KvStore is gone before the same file is
// opened again; only what reached the file can be read back.
void TstKvKeys::stampsSurviveReopen()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("kv.sqlite"));
    {
        tarnel::KvStore kv(file);
        KvStoreKeys keys(&kv);
        StampStore store(keys, QStringLiteral("u1"));
        QVERIFY(
            store.clockIn(QStringLiteral("Dach"), QStringLiteral("p1"), QDateTime(QDate(2025, 3, 3), QTime(7, 0)), 15));
        QVERIFY(store.clockOut(QDateTime(QDate(2025, 3, 3), QTime(12, 0)), 15, 5));
        QVERIFY(store.clockIn(QStringLiteral("Keller"), QString(), QDateTime(QDate(2025, 3, 3), QTime(12, 30)), 15));
        QVERIFY(store.setAutoPauseRule({true, 420, 45}));
    }
    tarnel::KvStore kv(file);
    KvStoreKeys keys(&kv);
    StampStore store(keys, QStringLiteral("u1"));
    QCOMPARE(store.activeStamp()->site, QStringLiteral("Keller"));
    const auto day = store.dayStamps(QStringLiteral("2025-03-03"));
    QCOMPARE(day.size(), 1);
    // The 12:00 clock-out already sits on the 15-minute grid, so the booked end stays 12:00.
    QCOMPARE(day[0].roundedTo, QStringLiteral("12:00"));
    QCOMPARE(day[0].projectId, QStringLiteral("p1"));
    QCOMPARE(store.autoPauseRule().afterMinutes, 420);
    // Day lists are stored under the day prefix, the date and ':' plus the user id.
    QVERIFY(kv.keys(QStringLiteral("tarnel_stamps_")).contains(QStringLiteral("tarnel_stamps_2025-03-03:u1")));
    // Another user id on the same file sees no running stamp.
    QVERIFY(!StampStore(keys, QStringLiteral("u2")).activeStamp());
    store.setActiveStamp(std::nullopt);
    // Setting no stamp deletes the scoped key instead of storing an empty value.
    QVERIFY(!kv.value(QStringLiteral("tarnel_active_stamp:u1")));
}

QTEST_GUILESS_MAIN(TstKvKeys)
#include "tst_kvkeys.moc"
