#include "core/kvstore.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using tarnel::KvStore;

class KvStoreTest : public QObject
{
    Q_OBJECT
private slots:
    void persistsAcrossRestart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("kv.sqlite");
        {
            KvStore s(path);
            QVERIFY(s.set("tarnel_theme_mode", "dark"));
            QVERIFY(s.set("tarnel_cache:abc", R"({"a":[1,2]})"));
            QVERIFY(s.set("tarnel_cache:abc", R"({"a":[3]})"));
            QVERIFY(s.set("x%_y", "1"));
        }
        KvStore s(path);
        QCOMPARE(s.get("tarnel_theme_mode").toString(), QString("dark"));
        QCOMPARE(s.get("tarnel_cache:abc").toString(), QString(R"({"a":[3]})"));
        QVERIFY(!s.get("missing").isValid());
        QCOMPARE(s.keys("tarnel_cache:"), QStringList{"tarnel_cache:abc"});
        QCOMPARE(s.keys("x%"), QStringList{"x%_y"});
        QVERIFY(s.remove("tarnel_theme_mode"));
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
        QCOMPARE(spy.count(), 1);
        QCOMPARE(b.get("k").toString(), QString("1"));
        QVERIFY(b.set("k", "2"));
        QCOMPARE(a.get("k").toString(), QString("2"));
    }

    void corruptFileIsRecreated()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("kv.sqlite");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'x'));
        f.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("beschädigt"));
        KvStore s(path);
        QVERIFY(s.recovered());
        QVERIFY(s.set("k", "v"));
        QCOMPARE(s.get("k").toString(), QString("v"));
    }
};

QTEST_GUILESS_MAIN(KvStoreTest)
#include "tst_kvstore.moc"
