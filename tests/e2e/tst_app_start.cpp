// Starts the real `tarnel` executable offscreen and checks what it opens.
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

// Every test launches the binary named by TARNEL_APP_BIN with a temporary HOME. m_home lives as
// long as the test object, so all test functions of one run share that folder and the store left
// by earlier starts.
class AppStartTest : public QObject {
    Q_OBJECT

    struct Run {
        // The defaults stay when the process never starts, so a failed start reads as a crash with
        // the start error in `err`.
        int exitCode = -1;
        QProcess::ExitStatus status = QProcess::CrashExit;
        QString out;
        QString err;
    };

    QTemporaryDir m_home;

    // Gives the process 10 s to start and 60 s to finish. On timeout it kills the process and
    // waits, so the exit status is final before output and codes are read.
    Run start(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform and the software Quick backend let the app draw without a display
        // or GPU.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_QUICK_BACKEND", "software");
        // A private data folder per test run, as on a fresh machine.
        env.insert("HOME", m_home.path());
        // All three XDG folders point inside m_home, so no data, config or cache from the machine
        // running the tests reaches the app.
        env.insert("XDG_DATA_HOME", m_home.filePath("data"));
        env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        env.insert("XDG_CACHE_HOME", m_home.filePath("cache"));
        p.setProcessEnvironment(env);
        p.start(qEnvironmentVariable("TARNEL_APP_BIN"), args);
        Run r;
        if (!p.waitForStarted(10000)) {
            r.err = p.errorString();
            return r;
        }
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
        }
        r.exitCode = p.exitCode();
        r.status = p.exitStatus();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // The key-value store the app creates under XDG_DATA_HOME.
    QString kvFile() const { return m_home.filePath("data/de.tarnel.desktop/tarnel-kv.sqlite"); }

private slots:
    void initTestCase()
    {
        // Fails the whole run up front when the binary is missing, instead of in every test.
        QVERIFY2(QFileInfo(qEnvironmentVariable("TARNEL_APP_BIN")).isExecutable(), "TARNEL_APP_BIN");
        QVERIFY(m_home.isValid());
    }

    void opensMainWindow_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("warnsRoute");
        // Backend and key as the demo passes them. The other rows leave them out, showing a route
        // opens without these options.
        const QStringList demo{"--backend", "http://127.0.0.1:54321", "--anon-key", "anon-test"};
        QTest::newRow("as the demo starts it") << demo << "/" << false;
        QTest::newRow("route /kontakte") << (demo + QStringList{"--route", "/kontakte"}) << "/kontakte" << false;
        QTest::newRow("grouped route with query") << QStringList{"--route", "/(sellan)/baustellen?tab=zeitleiste"}
                                                  << "/(sellan)/baustellen?tab=zeitleiste" << false;
        QTest::newRow("shared link") << QStringList{"--route=/shared/abc"} << "/shared/abc" << false;
        // An unknown route falls back to "/" and is the only row that expects the warning on
        // stderr.
        QTest::newRow("unknown route shows the start") << QStringList{"--route", "/gibtsnicht"} << "/" << true;
        // Stray words, unknown flags and an empty "--anon-key=" must not keep --route from being
        // honoured.
        QTest::newRow("unknown options are ignored")
            << QStringList{"--bogus", "-z", "stray", "--route", "/kontakte", "--anon-key="} << "/kontakte" << false;
    }
    void opensMainWindow()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, route);
        QFETCH(bool, warnsRoute);
        // This flag makes the app print one line per window and quit, so the test needs no display
        // or timing.
        const Run r = start(args + QStringList{"--print-window-title-and-quit"});
        QVERIFY2(r.status == QProcess::NormalExit && r.exitCode == 0, qPrintable(r.err));
        // One window, the main one, drawn with its descriptor's title and size.
        QCOMPARE(r.out, QString("main\tTarnel — Die App fürs Handwerk\t1280x800\t%1\tsichtbar\n").arg(route));
        QCOMPARE(r.err.contains("Unbekannte Route"), warnsRoute);
        // The store file must exist after a normal start.
        QVERIFY(QFileInfo::exists(kvFile()));
    }

    void damagedStoreIsRecreatedAndAppStarts()
    {
        // Empties the store's folder, so the count of corrupt copies below sees only what this
        // start makes.
        QDir().mkpath(QFileInfo(kvFile()).absolutePath());
        for (const QString &f : QDir(QFileInfo(kvFile()).absolutePath()).entryList(QDir::Files))
            QFile::remove(QFileInfo(kvFile()).absolutePath() + "/" + f);
        {
            QFile f(kvFile());
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 10000 bytes of 'Z' are not a valid SQLite file, so the app must treat the store as
            // damaged.
            f.write(QByteArray(10000, 'Z'));
        }
        const Run r = start({"--print-window-title-and-quit"});
        QVERIFY2(r.status == QProcess::NormalExit && r.exitCode == 0, qPrintable(r.err));
        QVERIFY(r.out.startsWith("main\tTarnel — Die App fürs Handwerk\t"));
        QVERIFY2(r.err.contains("beschädigt"), qPrintable(r.err));
        // Exactly one damaged file is kept aside under a tarnel-kv.sqlite.corrupt-* name.
        QCOMPARE(QDir(QFileInfo(kvFile()).absolutePath()).entryList({"tarnel-kv.sqlite.corrupt-*"}).size(), 1);

        // What the app left behind is a working store again.
        {
            // A named connection of its own. The inner block ends every handle on it before
            // removeDatabase runs, which Qt requires.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
            db.setDatabaseName(kvFile());
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("SELECT count(*) FROM kv"));
            QSqlQuery mode(db);
            QVERIFY(mode.exec("PRAGMA journal_mode") && mode.next());
            // The recreated store must be back in WAL journal mode.
            QCOMPARE(mode.value(0).toString(), QString("wal"));
            db.close();
        }
        QSqlDatabase::removeDatabase("check");

        // A start on the recreated store must not report damage again.
        const Run again = start({"--print-window-title-and-quit"});
        QCOMPARE(again.exitCode, 0);
        QVERIFY(!again.err.contains("beschädigt"));
    }

    void versionAndHelp()
    {
        const Run v = start({"--version"});
        QCOMPARE(v.exitCode, 0);
        QCOMPARE(v.out, QString("Tarnel 1.0.7\n"));
        const Run h = start({"--help"});
        QCOMPARE(h.exitCode, 0);
        // Help must list at least --route and --self-test.
        QVERIFY(h.out.contains("--route"));
        QVERIFY(h.out.contains("--self-test"));
    }
};

// GUILESS, because the app under test runs in its own child process; this test process draws
// nothing itself.
QTEST_GUILESS_MAIN(AppStartTest)
#include "tst_app_start.moc"
