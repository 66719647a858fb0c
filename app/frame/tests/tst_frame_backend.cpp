// The push sender and the watchers through the real backend client against a local HTTP
// receiver that records each request and answers as the test says. The kinds and watchers are
// made up here; the areas test their own.
#include "core/backendclient.h"
#include "core/realtimeclient.h"
#include "core/tests/httpreceiver.h"
#include "frame/push.h"
#include "frame/registry.h"
#include "frame/watchers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <QCoro/QCoroTask>

using namespace tarnel;
using namespace tarnel::frame;

namespace {
// Two watchers for everyone around one for admins only, the way areas register them.
QList<WatchSpec> testWatches()
{
    // Three watchers in registration order: 'alerts' and 'receipts' take every role, 'levels' only
    // "admin". Their row handlers stay empty because these tests only check which channels open,
    // so a member runs two watchers and an admin runs three.
    const auto everyone = [](const QString &) { return true; };
    return {
        {QStringLiteral("alerts"),
         QStringLiteral("test_alerts"),
         QStringLiteral("INSERT"),
         QStringLiteral("alerts-push"),
         everyone,
         {}},
        {QStringLiteral("levels"),
         QStringLiteral("test_levels"),
         QStringLiteral("UPDATE"),
         QStringLiteral("levels-push"),
         [](const QString &role) { return role == QLatin1String("admin"); },
         {}},
        {QStringLiteral("receipts"),
         QStringLiteral("test_receipts"),
         QStringLiteral("INSERT"),
         QStringLiteral("receipts-push"),
         everyone,
         {}},
    };
}

// The plain kind keeps every recipient given. The not-to-sender kind sets excludesSender, so
// pushBody drops the sender's id. The refusing kind's prepare always returns false, so pushBody
// yields nothing for it.
const PushKindSpec kPlainKind{QStringLiteral("test_plain"), false, false, {}};
const PushKindSpec kNotToSenderKind{QStringLiteral("test_not_to_sender"), false, true, {}};
const PushKindSpec kRefusingKind{QStringLiteral("test_refusing"), false, false, [](QJsonObject &) { return false; }};
} // namespace

using tarnel::testing::await;
using tarnel::testing::bodyOf;
using tarnel::testing::HttpReceiver;
using tarnel::testing::Recorded;

class TstFrameBackend : public QObject {
    Q_OBJECT

private slots:
    void pushGoesToTheServerFunction();
    void pushFailuresAreSwallowed();
    void nothingToSendSendsNothing();
    void watchersFollowTheUser();
    void watcherWaitsForItsTable();
};

// Checks one whole send. The receiver answers 200 with both counts, and send must parse both of
// them from that reply. It must post exactly one request to the push-send path. The body must hold
// the kind, the recipients and the caller's fields side by side at the top level.
void TstFrameBackend::pushGoesToTheServerFunction()
{
    HttpReceiver rx;
    rx.answer = [](const Recorded &) { return qMakePair(200, QByteArray(R"({"sent":1,"withoutToken":2})")); };
    BackendClient client(rx.url(), "anon");
    PushSender push(&client, [] { return QStringLiteral("u-me"); });

    // senderId() calls the function given to the constructor, which gives "u-me" here. That id is
    // not among u1..u3, so the plain kind keeps all three recipients.
    const PushResult r =
        await(push.send(pushBody(kPlainKind, {"u1", "u2", "u3"}, {{"site", "Dach Müller"}}, push.senderId())));
    QVERIFY(r.ok());
    QCOMPARE(r->sent, 1);
    QCOMPARE(r->withoutToken, 2);
    const auto calls = rx.to("/functions/v1/push-send");
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().method, QByteArray("POST"));
    QCOMPARE(bodyOf(calls.first()),
             QJsonDocument::fromJson(R"({"kind":"test_plain","recipients":["u1","u2","u3"],"site":"Dach Müller"})")
                 .object());
    // The client never names a token: the server reads them itself.
    QVERIFY(!calls.first().body.contains("token"));
}

// Covers both ways a send can fail, an error status from the server and no server at all. In both
// cases send must resolve to a non-ok result instead of throwing or hanging.
void TstFrameBackend::pushFailuresAreSwallowed()
{
    {
        HttpReceiver rx;
        // A 500 reply still counts as exactly one request. The result is not ok, and valueOr falls
        // back to a default PushCounts, so sent reads 0.
        rx.answer = [](const Recorded &) { return qMakePair(500, QByteArray(R"({"error":"Push-Dienst aus"})")); };
        BackendClient client(rx.url(), "anon");
        PushSender push(&client, [] { return QStringLiteral("u-me"); });
        const PushResult r = await(push.send(pushBody(kPlainKind, {"u1"}, {{"day", "2026-12-14"}}, "u-me")));
        QVERIFY(!r.ok());
        QCOMPARE(r.valueOr({}).sent, 0);
        QCOMPARE(rx.requests.size(), 1);
    }
    // No server at all.
    QTcpServer closed;
    // Port 0 lets the system pick a free port. The listener is closed before the client uses that
    // port, so the request finds nothing listening.
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    BackendClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), "anon");
    PushSender push(&client, [] { return QStringLiteral("u-me"); });
    const PushResult r = await(push.send(pushBody(kPlainKind, {"u1"}, {{"what", "Urlaub"}}, "u-me")));
    QVERIFY(!r.ok());
}

// Each of the four bodies is std::nullopt: the check refuses, the recipient list is empty, the
// only recipient is the sender of an excluding kind, or nullopt is passed directly. send must
// issue no request for any of them. No answer is set because none is expected.
void TstFrameBackend::nothingToSendSendsNothing()
{
    HttpReceiver rx;
    BackendClient client(rx.url(), "anon");
    PushSender push(&client, [] { return QStringLiteral("u-me"); });
    await(push.send(pushBody(kRefusingKind, {"u1"}, {}, "u-me")));
    await(push.send(pushBody(kPlainKind, {}, {}, "u-me")));
    await(push.send(pushBody(kNotToSenderKind, {"u-me"}, {}, "u-me")));
    await(push.send(std::nullopt));
    QCOMPARE(rx.requests.size(), 0);
}

void TstFrameBackend::watchersFollowTheUser()
{
    HttpReceiver rx;
    // REST reads of any table get an empty array, so each watcher's look for its table succeeds.
    // Every other path gets a 404.
    rx.answer = [](const Recorded &r) {
        return r.path.startsWith("/rest/v1/") ? qMakePair(200, QByteArray("[]")) : qMakePair(404, QByteArray("{}"));
    };
    BackendClient client(rx.url(), "anon");
    Watchers w(&client, testWatches());

    w.setContext("w", "o1", "member");
    // wanted() follows the role at once. running() fills only after the table looks answer, hence
    // the QTRY wait.
    QCOMPARE(w.wanted(), (QStringList{"alerts", "receipts"}));
    QTRY_COMPARE(w.running(), (QStringList{"alerts", "receipts"}));
    QCOMPARE(client.realtime()->channels().size(), 2);
    // A second start while running does nothing.
    w.setContext("w", "o1", "member");
    // The wait gives a second start time to open channels, so the unchanged count shows that none
    // was opened.
    QTest::qWait(100);
    QCOMPARE(client.realtime()->channels().size(), 2);

    // The same user promoted to admin also runs the admins' watcher.
    w.setContext("w", "o1", "admin");
    // Promotion to admin adds 'levels' without restarting the others. Each channel name is the
    // watcher's channel with "-" and the organisation id appended.
    QTRY_COMPARE(w.running(), (QStringList{"alerts", "levels", "receipts"}));
    QStringList names;
    for (RealtimeChannel *ch : client.realtime()->channels())
        names << ch->name();
    names.sort();
    QCOMPARE(names, (QStringList{"alerts-push-o1", "levels-push-o1", "receipts-push-o1"}));

    // Signed out: every watcher ends.
    w.setContext({}, {}, {});
    // Both lists are checked right after setContext, without waiting, so signing out ends the
    // watchers and removes their channels synchronously.
    QVERIFY(w.running().isEmpty());
    QVERIFY(client.realtime()->channels().isEmpty());
}

void TstFrameBackend::watcherWaitsForItsTable()
{
    HttpReceiver rx;
    bool receiptsExist = false;
    // The receipts' table does not exist yet.
    rx.answer = [&receiptsExist](const Recorded &r) {
        // While receiptsExist is false, reads of test_receipts get 404 with an error body, so that
        // watcher stays stopped. The other tables answer normally.
        if (r.path.startsWith("/rest/v1/test_receipts") && !receiptsExist)
            return qMakePair(404, QByteArray(R"({"code":"42P01","message":"relation does not exist"})"));
        return r.path.startsWith("/rest/v1/") ? qMakePair(200, QByteArray("[]")) : qMakePair(404, QByteArray("{}"));
    };
    BackendClient client(rx.url(), "anon");
    Watchers w(&client, testWatches());
    // With the retry shortened to 300 ms, QTRY's timeout sees several further looks at the missing
    // table.
    w.setTableRetryMs(300);
    w.setContext("w", "o1", "member");
    QTRY_COMPARE(w.running(), QStringList{"alerts"});
    QTRY_VERIFY(rx.to("/rest/v1/test_receipts").size() >= 2); // looked for again
    QCOMPARE(w.running(), QStringList{"alerts"});
    // The table arrives: the watcher starts at its next look.
    receiptsExist = true;
    // Flipping the flag makes the next retry succeed, and 'receipts' joins without a new
    // setContext.
    QTRY_COMPARE(w.running(), (QStringList{"alerts", "receipts"}));
    w.setContext({}, {}, {});
    QVERIFY(w.running().isEmpty());
}

QTEST_GUILESS_MAIN(TstFrameBackend)
#include "tst_frame_backend.moc"
