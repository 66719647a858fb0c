// The trash service: remaining days, and what each call sends and makes of the answer. A local
// HTTP receiver stands in for the server; the rules themselves are the database's and are
// tested against the real server by the documents area.
#include "core/backendclient.h"
#include "core/trash.h"
#include "core/tests/httpreceiver.h"

#include <QtTest>

#include <QCoro/QCoroTask>

using namespace tarnel;
using tarnel::testing::HttpReceiver;
using tarnel::testing::Recorded;

// Checks trashDaysRemaining on its own, then drives each Trash call against a local HttpReceiver.
// The receiver records the one request sent and plays back a chosen status and body.
class TrashTest : public QObject {
    Q_OBJECT
private slots:
    void daysRemaining_data()
    {
        // Seconds from the deletion stamp back to the fixed "now"; negative values mean the stamp
        // lies in the future.
        QTest::addColumn<qint64>("agoSeconds");
        QTest::addColumn<int>("days");
        const qint64 day = 24 * 3600;
        // With 30 retention days, whole elapsed days are subtracted. 0 s leaves 30.
        QTest::newRow("just now") << qint64(0) << 30;
        // 86340 s is under one whole day, so it still counts as 0 days gone and leaves 30.
        QTest::newRow("23 h 59 min") << day - 60 << 30;
        QTest::newRow("one day") << day << 29;
        // 29 days 23 hours rounds down to 29 whole days: 30 - 29 = 1.
        QTest::newRow("29 d 23 h") << 29 * day + 23 * 3600 << 1;
        QTest::newRow("30 d") << 30 * day << 0;
        // 31 days would give -1, which is held at 0.
        QTest::newRow("31 d never below 0") << 31 * day << 0;
        QTest::newRow("a year") << 365 * day << 0;
        // A stamp two hours ahead gives a negative elapsed time, which counts as no days gone.
        QTest::newRow("stamped 2 h ahead (clock skew)") << -2 * 3600LL << 30;
    }
    void daysRemaining()
    {
        QFETCH(qint64, agoSeconds);
        QFETCH(int, days);
        const QDateTime now(QDate(2026, 3, 29), QTime(12, 0), Qt::UTC); // across the change to summer time
        // The count is taken from elapsed milliseconds, so a clock change on that date does not
        // shift it.
        QCOMPARE(trashDaysRemaining(now.addSecs(-agoSeconds), now), days);
        // The same instant in local time gives the same count.
        QCOMPARE(trashDaysRemaining(now.addSecs(-agoSeconds).toLocalTime(), now), days);
    }

    // What each call sends, and that an answer without a row (the access rules refused
    // quietly, or the record is gone) is no success.
    void callsAndEmptyAnswers_data()
    {
        // The call to make, the method, path and body expected in the one recorded request, the
        // body the receiver answers with, and whether the call should succeed.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("ok");
        const QString id = QStringLiteral("11111111-1111-1111-1111-111111111111");
        // Restore sends PATCH with select=id and a filter on deleted_at not null, clearing both
        // deletion fields; an answer with one row counts as done.
        QTest::newRow("restore, row changed")
            << "restore" << QByteArray("PATCH") << "/rest/v1/things?select=id&id=eq." + id + "&deleted_at=not.is.null"
            << R"({"deleted_at":null,"deleted_by":null})" << QByteArray(R"([{"id":"x"}])") << true;
        // A 200 with an empty array means no row was changed, which restoreItem turns into a
        // not_found failure.
        QTest::newRow("restore, refused quietly")
            << "restore" << QByteArray("PATCH") << "/rest/v1/things?select=id&id=eq." + id + "&deleted_at=not.is.null"
            << R"({"deleted_at":null,"deleted_by":null})" << QByteArray("[]") << false;
        // A permanent delete likewise asks for the id back and only matches rows that are already
        // in the trash.
        QTest::newRow("delete for good, row gone")
            << "delete" << QByteArray("DELETE") << "/rest/v1/things?select=id&id=eq." + id + "&deleted_at=not.is.null"
            << "" << QByteArray(R"([{"id":"x"}])") << true;
        QTest::newRow("delete for good, refused quietly")
            << "delete" << QByteArray("DELETE") << "/rest/v1/things?select=id&id=eq." + id + "&deleted_at=not.is.null"
            << "" << QByteArray("[]") << false;
        // Purge posts the organization as p_org_id to the RPC; the numeric answer 3 is read as the
        // count, and purgeAllExpired reports success.
        QTest::newRow("purge") << "purge" << QByteArray("POST") << "/rest/v1/rpc/purge_all_expired_trash"
                               << R"({"p_org_id":"org"})" << QByteArray("3") << true;
    }
    void callsAndEmptyAnswers()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(QByteArray, answer);
        QFETCH(bool, ok);
        HttpReceiver server;
        // Every request gets status 200 and this row's body; the lambda copies the body because it
        // outlives this scope.
        server.answer = [answer](const Recorded &) { return qMakePair(200, answer); };
        BackendClient client(server.url(), QStringLiteral("anon"));
        Trash trash(&client);
        const QString id = QStringLiteral("11111111-1111-1111-1111-111111111111");
        Status status;
        if (call == QLatin1String("restore"))
            status = QCoro::waitFor(trash.restoreItem(QStringLiteral("things"), id));
        else if (call == QLatin1String("delete"))
            status = QCoro::waitFor(trash.permanentDelete(QStringLiteral("things"), id));
        else
            status = QCoro::waitFor(trash.purgeAllExpired(QStringLiteral("org")));
        QCOMPARE(status.ok(), ok);
        // A failure must carry a message the user can be shown, not an empty string.
        if (!ok)
            QVERIFY(!status.message().isEmpty());
        // Exactly one request must have gone out, with no retry or second lookup.
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(server.requests.first().method, method);
        // The recorded path includes the query string, so the filters and select are checked along
        // with it.
        QCOMPARE(server.requests.first().path, path);
        QCOMPARE(QString::fromUtf8(server.requests.first().body), body);
    }

    void softDeleteMarksOnlyLiveRows()
    {
        HttpReceiver server;
        // An empty 204 answer is enough, because softDelete asks for no rows back.
        server.answer = [](const Recorded &) { return qMakePair(204, QByteArray()); };
        BackendClient client(server.url(), QStringLiteral("anon"));
        const Status s = QCoro::waitFor(Trash(&client).softDelete(QStringLiteral("things"), QStringLiteral("a1")));
        QVERIFY2(s.ok(), qPrintable(s.message()));
        QCOMPARE(server.requests.size(), 1);
        const Recorded &r = server.requests.first();
        QCOMPARE(r.method, QByteArray("PATCH"));
        // The deleted_at=is.null filter restricts the update to rows that are not already in the
        // trash.
        QCOMPARE(r.path, QStringLiteral("/rest/v1/things?id=eq.a1&deleted_at=is.null"));
        const QJsonObject sent = tarnel::testing::bodyOf(r);
        // The body holds only deleted_at, sent as an ISO timestamp with milliseconds.
        QCOMPARE(sent.keys(), QStringList{QStringLiteral("deleted_at")});
        QVERIFY(QDateTime::fromString(sent.value("deleted_at").toString(), Qt::ISODateWithMs).isValid());
    }

    void failuresKeepTheServersMessage()
    {
        HttpReceiver server;
        server.answer = [](const Recorded &) {
            // A 403 carrying an error object as JSON, with code, message and details.
            return qMakePair(403, QByteArray(R"({"code":"42501","message":"Keine Berechtigung","details":"x"})"));
        };
        BackendClient client(server.url(), QStringLiteral("anon"));
        const Status s = QCoro::waitFor(Trash(&client).permanentDelete(QStringLiteral("things"), QStringLiteral("a1")));
        QVERIFY(!s.ok());
        // The failed Status keeps the server's code and message rather than a generic text.
        QCOMPARE(s.error().code, QStringLiteral("42501"));
        QCOMPARE(s.message(), QStringLiteral("Keine Berechtigung"));
    }
};

QTEST_GUILESS_MAIN(TrashTest)
#include "tst_trash.moc"
