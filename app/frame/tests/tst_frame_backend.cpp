// Push senders and watchers through the real backend client against a local HTTP receiver
// that records each request and answers as the test says.
#include "core/backendclient.h"
#include "core/realtimeclient.h"
#include "frame/push.h"
#include "frame/registry.h"
#include "frame/watchers.h"
#include "material/materialmodule.h"
#include "time/timemodule.h"
#include "projects/projectsmodule.h"
#include "httpreceiver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <QCoro/QCoroTask>

using namespace tarnel;
using namespace tarnel::frame;

namespace {
// The watchers the areas register at start-up.
QList<WatchSpec> areaWatches()
{
    AreaRegistry registry;
    projects::registerModule(registry);
    material::registerModule(registry);
    return registry.watches();
}
} // namespace

using tarnel::testing::HttpReceiver;
using tarnel::testing::Recorded;

namespace {

template <typename T> T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

QJsonObject bodyOf(const Recorded &r)
{
    return QJsonDocument::fromJson(r.body).object();
}

} // namespace

class TstFrameBackend : public QObject {
    Q_OBJECT

private slots:
    void pushGoesToTheServerFunction();
    void reminderMultiReportsCounts();
    void pushFailuresAreSwallowed();
    void nothingToSendSendsNothing();
    void watchersFollowTheUser();
    void watcherWaitsForItsTable();
};

void TstFrameBackend::pushGoesToTheServerFunction()
{
    HttpReceiver rx;
    rx.answer = [](const Recorded &) { return qMakePair(200, QByteArray(R"({"sent":2,"withoutToken":0})")); };
    BackendClient client(rx.url(), "anon");
    PushSender push(&client, [] { return QStringLiteral("u-me"); });

    const PushResult r = await(time::sendKolonnePush(push, {"u1", "u2"}, 7.5, "Dach Müller"));
    QVERIFY(r.ok());
    QCOMPARE(r->sent, 2);
    const auto calls = rx.to("/functions/v1/push-send");
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().method, QByteArray("POST"));
    QCOMPARE(bodyOf(calls.first()),
             QJsonDocument::fromJson(R"({"kind":"kolonne","recipients":["u1","u2"],"hours":7.5,"site":"Dach Müller"})")
                 .object());
    // The client never names a token: the server reads them itself.
    QVERIFY(!calls.first().body.contains("token"));
}

void TstFrameBackend::reminderMultiReportsCounts()
{
    HttpReceiver rx;
    rx.answer = [](const Recorded &) { return qMakePair(200, QByteArray(R"({"sent":1,"withoutToken":2})")); };
    BackendClient client(rx.url(), "anon");
    PushSender push(&client, [] { return QStringLiteral("u-me"); });
    const PushResult r = await(time::sendReminderPushMulti(push, {"u1", "u2", "u3"}, " Stunden fehlen "));
    QCOMPARE(r->sent, 1);
    QCOMPARE(r->withoutToken, 2);
    QCOMPARE(bodyOf(rx.requests.first()).value("text").toString(), QStringLiteral("Stunden fehlen"));
}

void TstFrameBackend::pushFailuresAreSwallowed()
{
    {
        HttpReceiver rx;
        rx.answer = [](const Recorded &) { return qMakePair(500, QByteArray(R"({"error":"Push-Dienst aus"})")); };
        BackendClient client(rx.url(), "anon");
        PushSender push(&client, [] { return QStringLiteral("u-me"); });
        const PushResult r = await(time::sendHoursPush(push, "u1", "2026-12-14", "Halle", false));
        QVERIFY(!r.ok());
        QCOMPARE(r.valueOr({}).sent, 0);
        QCOMPARE(rx.requests.size(), 1);
    }
    // No server at all.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    BackendClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), "anon");
    PushSender push(&client, [] { return QStringLiteral("u-me"); });
    const PushResult r = await(time::sendAbsenceDecisionPush(push, "u1", "Urlaub", true));
    QVERIFY(!r.ok());
}

void TstFrameBackend::nothingToSendSendsNothing()
{
    HttpReceiver rx;
    BackendClient client(rx.url(), "anon");
    PushSender push(&client, [] { return QStringLiteral("u-me"); });
    await(time::sendReminderPush(push, "u1", "   "));
    await(time::sendKolonnePush(push, {}, 8, "Dach"));
    await(material::sendGoodsReceiptPush(push, "u-me", 2, "Holz AG", "Neubau"));
    QCOMPARE(rx.requests.size(), 0);
}

void TstFrameBackend::watchersFollowTheUser()
{
    HttpReceiver rx;
    rx.answer = [](const Recorded &r) {
        return r.path.startsWith("/rest/v1/") ? qMakePair(200, QByteArray("[]")) : qMakePair(404, QByteArray("{}"));
    };
    BackendClient client(rx.url(), "anon");
    Watchers w(&client, areaWatches());

    w.setContext("w", "o1", "member");
    QCOMPARE(w.wanted(), (QStringList{"activity", "receipt"}));
    QTRY_COMPARE(w.running(), (QStringList{"activity", "receipt"}));
    QCOMPARE(client.realtime()->channels().size(), 2);
    // A second start while running does nothing.
    w.setContext("w", "o1", "member");
    QTest::qWait(100);
    QCOMPARE(client.realtime()->channels().size(), 2);

    // The same user promoted to admin also watches low stock.
    w.setContext("w", "o1", "admin");
    QTRY_COMPARE(w.running(), (QStringList{"activity", "lowstock", "receipt"}));
    QStringList names;
    for (RealtimeChannel *ch : client.realtime()->channels())
        names << ch->name();
    names.sort();
    QCOMPARE(names, (QStringList{"activity-push-o1", "material-lowstock-push-o1", "wareneingang-push-o1"}));

    // Signed out: every watcher ends.
    w.setContext({}, {}, {});
    QVERIFY(w.running().isEmpty());
    QVERIFY(client.realtime()->channels().isEmpty());
}

void TstFrameBackend::watcherWaitsForItsTable()
{
    HttpReceiver rx;
    bool receiptsExist = false;
    // The goods-receipt table does not exist yet.
    rx.answer = [&receiptsExist](const Recorded &r) {
        if (r.path.startsWith("/rest/v1/material_receipts") && !receiptsExist)
            return qMakePair(404, QByteArray(R"({"code":"42P01","message":"relation does not exist"})"));
        return r.path.startsWith("/rest/v1/") ? qMakePair(200, QByteArray("[]")) : qMakePair(404, QByteArray("{}"));
    };
    BackendClient client(rx.url(), "anon");
    Watchers w(&client, areaWatches());
    w.setTableRetryMs(300);
    w.setContext("w", "o1", "member");
    QTRY_COMPARE(w.running(), QStringList{"activity"});
    QTRY_VERIFY(rx.to("/rest/v1/material_receipts").size() >= 2); // looked for again
    QCOMPARE(w.running(), QStringList{"activity"});
    // The table arrives: the watcher starts at its next look.
    receiptsExist = true;
    QTRY_COMPARE(w.running(), (QStringList{"activity", "receipt"}));
    w.setContext({}, {}, {});
    QVERIFY(w.running().isEmpty());
}

QTEST_GUILESS_MAIN(TstFrameBackend)
#include "tst_frame_backend.moc"
