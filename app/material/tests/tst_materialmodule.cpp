// The material area's registration with the frame: the bodies of its push kinds, the texts of
// its watchers, and its watchers (low stock for admins, goods receipts for everyone) through the
// real backend client against a local HTTP receiver.
#include "core/backendclient.h"
#include "core/realtimeclient.h"
#include "core/tests/httpreceiver.h"
#include "frame/push.h"
#include "frame/registry.h"
#include "frame/watchers.h"
#include "material/materialmodule.h"

#include <QJsonDocument>
#include <QtTest>

#include <QCoro/QCoroTask>

using namespace tarnel;
using namespace tarnel::frame;
using tarnel::testing::HttpReceiver;
using tarnel::testing::Recorded;

namespace {

// Invalid JSON gives a null document, whose object() is empty.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Running the real registration on a throwaway registry gives the tests exactly the module's
// watchers.
QList<WatchSpec> materialWatches()
{
    AreaRegistry registry;
    material::registerModule(registry);
    return registry.watches();
}

} // namespace

class TstMaterialModule : public QObject {
    Q_OBJECT

private slots:
    void pushBodies_data();
    void pushBodies();
    void kindsAreRegistered();
    void nothingToSendSendsNothing();
    void watcherTexts_data();
    void watcherTexts();
    void watchersFollowTheRole();
    void receiptWatcherWaitsForItsTable();
};

void TstMaterialModule::pushBodies_data()
{
    QTest::addColumn<std::optional<QJsonObject>>("body");
    QTest::addColumn<QString>("expected"); // compact JSON, or "-" for nothing to send
    const QString me = QStringLiteral("u-me");

    QTest::newRow("wareneingang to the creator")
        << material::goodsReceiptPushBody("u1", 3, "Holz AG", "Neubau", me)
        << R"({"count":3,"kind":"wareneingang","project":"Neubau","recipients":["u1"],"supplier":"Holz AG"})";
    QTest::newRow("wareneingang: creator is the sender")
        << material::goodsReceiptPushBody(me, 3, "Holz AG", "Neubau", me) << "-";
    QTest::newRow("beanstandung: the server finds the admins")
        << material::complaintPushBody("Holz AG", {"Latte gebrochen"})
        << R"({"items":["Latte gebrochen"],"kind":"beanstandung","supplier":"Holz AG"})";
}

void TstMaterialModule::pushBodies()
{
    QFETCH(std::optional<QJsonObject>, body);
    QFETCH(QString, expected);
    QCOMPARE(tarnel::testing::compactOrNothing(body), expected);
}

void TstMaterialModule::kindsAreRegistered()
{
    AreaRegistry registry;
    material::registerModule(registry);
    for (const char *kind : {"wareneingang", "beanstandung"})
        QVERIFY2(registry.pushKind(QString::fromLatin1(kind)), kind);
}

// The creator "u-me" equals the sender id from the lambda, so the body is empty and the receiver
// must record no request.
void TstMaterialModule::nothingToSendSendsNothing()
{
    HttpReceiver rx;
    BackendClient client(rx.url(), "anon");
    PushSender push(&client, [] { return QStringLiteral("u-me"); });
    QCoro::waitFor(material::sendGoodsReceiptPush(push, "u-me", 2, "Holz AG", "Neubau"));
    QCOMPARE(rx.requests.size(), 0);
}

void TstMaterialModule::watcherTexts_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<QString>("expected"); // title / body, or "-"
    // An empty supplier with status "beanstandung" covers both the fallback name and the complaint
    // text.
    QTest::newRow("receipt complaint") << json(R"({"received_by":"u2","supplier_name":"","status":"beanstandung"})")
                                       << "Wareneingang: Beanstandung / Unbekannter Lieferant — Material beanstandet";
    QTest::newRow("receipt") << json(R"({"received_by":"u2","supplier_name":"Holz AG","status":"vollstaendig"})")
                             << "Neuer Wareneingang / Lieferung von Holz AG eingebucht";
    // received_by matches the selfId "me" that watcherTexts passes in.
    QTest::newRow("own receipt") << json(R"({"received_by":"me","supplier_name":"Holz AG"})") << "-";
}

void TstMaterialModule::watcherTexts()
{
    QFETCH(QJsonObject, row);
    QFETCH(QString, expected);
    const auto n = material::receiptNotice(row, "me");
    QCOMPARE(n ? n->title + " / " + n->body : QStringLiteral("-"), expected);
}

void TstMaterialModule::watchersFollowTheRole()
{
    HttpReceiver rx;
    // Every REST read answers 200 with an empty array, so each probe succeeds and the watchers
    // subscribe; any other path gets 404.
    rx.answer = [](const Recorded &r) {
        return r.path.startsWith("/rest/v1/") ? qMakePair(200, QByteArray("[]")) : qMakePair(404, QByteArray("{}"));
    };
    BackendClient client(rx.url(), "anon");
    Watchers w(&client, materialWatches());

    w.setContext("w", "o1", "member");
    // wanted is known synchronously, while running waits on the probe's reply, hence QTRY.
    QCOMPARE(w.wanted(), QStringList{"receipt"});
    QTRY_COMPARE(w.running(), QStringList{"receipt"});

    // The same user promoted to admin also watches low stock.
    w.setContext("w", "o1", "admin");
    // running walks a QMap, so names come in key order, "lowstock" before "receipt", not in
    // registration order.
    QTRY_COMPARE(w.running(), (QStringList{"lowstock", "receipt"}));
    QStringList names;
    for (RealtimeChannel *ch : client.realtime()->channels())
        names << ch->name();
    names.sort();
    // Channel names are the spec's channel, a hyphen and the organisation.
    QCOMPARE(names, (QStringList{"material-lowstock-push-o1", "wareneingang-push-o1"}));

    // With no user or organisation nothing is wanted, so apply ends both watches and removes their
    // channels at once, without waiting.
    w.setContext({}, {}, {});
    QVERIFY(w.running().isEmpty());
    QVERIFY(client.realtime()->channels().isEmpty());
}

void TstMaterialModule::receiptWatcherWaitsForItsTable()
{
    HttpReceiver rx;
    bool receiptsExist = false;
    // The goods-receipt table does not exist yet.
    rx.answer = [&receiptsExist](const Recorded &r) {
        // Only material_receipts fails while the flag is false, so the receipt probe keeps failing
        // and scheduling retries.
        if (r.path.startsWith("/rest/v1/material_receipts") && !receiptsExist)
            return qMakePair(404, QByteArray(R"({"code":"42P01","message":"relation does not exist"})"));
        return r.path.startsWith("/rest/v1/") ? qMakePair(200, QByteArray("[]")) : qMakePair(404, QByteArray("{}"));
    };
    BackendClient client(rx.url(), "anon");
    Watchers w(&client, materialWatches());
    // 300 ms instead of the default five minutes lets the test see several probes.
    w.setTableRetryMs(300);
    w.setContext("w", "o1", "member");
    // Two or more requests prove the retry timer fired and probed again.
    QTRY_VERIFY(rx.to("/rest/v1/material_receipts").size() >= 2); // looked for again
    QVERIFY(w.running().isEmpty());
    // The table arrives: the watcher starts at its next look.
    receiptsExist = true;
    // The next retry probe succeeds and subscribes.
    QTRY_COMPARE(w.running(), QStringList{"receipt"});
    w.setContext({}, {}, {});
    QVERIFY(w.running().isEmpty());
}

// Declaring the metatype lets std::optional<QJsonObject> be a QTest data column.
Q_DECLARE_METATYPE(std::optional<QJsonObject>)

QTEST_GUILESS_MAIN(TstMaterialModule)
#include "tst_materialmodule.moc"
