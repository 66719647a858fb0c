/*
 * Tests the SQLite-backed KvStore through real files in temporary folders. They cover values that
 * survive closing and reopening the store, overwrites, prefix key listing and the changed signal
 * across two handles on one file. They also cover three kinds of damaged file, each of which must
 * be moved aside under a "kv.sqlite.corrupt-*" name and replaced by a working store, and a healthy
 * file, which must be left alone.
 */
#include "core/kvstore.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using tarnel::KvStore;

class KvStoreTest : public QObject {
    Q_OBJECT
private slots:
    // The inner scope closes the first store, so the second store at the same path must read
    // everything back from disk.
    void persistsAcrossRestart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("kv.sqlite");
        {
            KvStore s(path);
            QVERIFY(s.set("tarnel_theme_mode", "dark"));
            QVERIFY(s.set("tarnel_cache:abc", R"({"a":[1,2]})"));
            // Setting an existing key overwrites it; the reopened store returns only the later
            // value.
            QVERIFY(s.set("tarnel_cache:abc", R"({"a":[3]})"));
            QVERIFY(s.set("x%_y", "1"));
        }
        KvStore s(path);
        QCOMPARE(s.get("tarnel_theme_mode").toString(), QString("dark"));
        QCOMPARE(s.get("tarnel_cache:abc").toString(), QString(R"({"a":[3]})"));
        // A missing key gives an invalid QVariant rather than an empty string.
        QVERIFY(!s.get("missing").isValid());
        // keys() lists the keys that start with the given prefix.
        QCOMPARE(s.keys("tarnel_cache:"), QStringList{"tarnel_cache:abc"});
        QCOMPARE(s.keys("x%"), QStringList{"x%_y"});
        QVERIFY(s.remove("tarnel_theme_mode"));
        // value() returns an optional, which is empty once the key has been removed.
        QVERIFY(!s.value("tarnel_theme_mode").has_value());
    }

    void twoHandlesSeeEachOthersWrites()
    {
        // Two windows share the one process-wide store; a second handle on the same file
        // (as another process would have) sees committed writes too.
        QTemporaryDir dir;
        const QString path = dir.filePath("kv.sqlite");
        KvStore a(path);
        KvStore b(path);
        QSignalSpy spy(&a, &KvStore::changed);
        QVERIFY(a.set("k", "1"));
        // changed fires once for a single set on the handle that wrote.
        QCOMPARE(spy.count(), 1);
        // The write through a is at once visible through b on the same file, and the other way
        // round below.
        QCOMPARE(b.get("k").toString(), QString("1"));
        QVERIFY(b.set("k", "2"));
        QCOMPARE(a.get("k").toString(), QString("2"));
    }

    void damagedFileIsRecreated_data()
    {
        QTest::addColumn<int>("damage");
        // Each row names one kind of damage that damagedFileIsRecreated inflicts before opening
        // the store.
        QTest::newRow("not a database") << 0;
        QTest::newRow("torn pages") << 1;
        QTest::newRow("another table shape") << 2;
    }
    void damagedFileIsRecreated()
    {
        QFETCH(int, damage);
        QTemporaryDir dir;
        const QString path = dir.filePath("kv.sqlite");
        // Kind 0 is a file of 8192 'x' bytes, which is no SQLite file at all.
        if (damage == 0) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(8192, 'x'));
        } else if (damage == 1) {
            {
                KvStore s(path);
                // 120 values of 1000 characters each make the file larger than eight 4096-byte
                // blocks, which the size check confirms before the damage.
                for (int i = 0; i < 120; ++i)
                    QVERIFY(s.set(QString("tarnel_cache:%1").arg(i), QString(1000, QChar('a' + i % 26))));
            }
            QFile f(path);
            QVERIFY(f.size() > 8 * 4096);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Overwrites the three 4096-byte blocks starting at byte offset 16384 (16384 to 28671)
            // with 0xff, breaking pages in the middle of a file whose header is still valid.
            f.seek(4 * 4096);
            f.write(QByteArray(3 * 4096, '\xff'));
        } else {
            // Kind 2 is a valid SQLite file whose kv table has a single integer column. It is made
            // through its own named connection, so that it is separate from any connection the
            // store opens.
            const QString conn = "other-shape";
            {
                QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", conn);
                db.setDatabaseName(path);
                QVERIFY(db.open());
                QVERIFY(QSqlQuery(db).exec("CREATE TABLE kv (k INTEGER)"));
                // The inner scope destroys the QSqlDatabase handle before removeDatabase,
                // otherwise Qt warns that the connection is still in use.
                db.close();
            }
            QSqlDatabase::removeDatabase(conn);
        }

        // The store is expected to log a warning matching "beschädigt"; the test keeps it out of
        // the log.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("beschädigt"));
        KvStore s(path);
        // recovered() reports that the store had to start over; the new store must then accept and
        // return writes.
        QVERIFY(s.recovered());
        QVERIFY(s.set("k", "v"));
        QCOMPARE(s.get("k").toString(), QString("v"));
        // The damaged file is kept aside, not silently destroyed.
        QCOMPARE(QDir(dir.path()).entryList({"kv.sqlite.corrupt-*"}).size(), 1);
    }

    void healthyFileIsNotTouched()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("kv.sqlite");
        {
            KvStore s(path);
            QVERIFY(s.set("k", "v"));
        }
        KvStore s(path);
        // A store that opened an intact file reports no recovery and creates no "corrupt" copy.
        QVERIFY(!s.recovered());
        QCOMPARE(QDir(dir.path()).entryList({"kv.sqlite.corrupt-*"}).size(), 0);
    }
};

QTEST_GUILESS_MAIN(KvStoreTest)
#include "tst_kvstore.moc"
