// The time area's push messages: the bodies of its kinds, their registration with the frame,
// and the senders through the real backend client against a local HTTP receiver.
#include "core/backendclient.h"
#include "core/services.h"
#include "core/tests/httpreceiver.h"
#include "frame/push.h"
#include "frame/registry.h"
#include "time/timemodule.h"

#include <QJsonDocument>
#include <QtTest>

#include <QCoro/QCoroTask>

using namespace tarnel;
using namespace tarnel::frame;
using tarnel::testing::await;
using tarnel::testing::bodyOf;
using tarnel::testing::HttpReceiver;
using tarnel::testing::Recorded;

// Checks the body builder for each push kind, their registration by name, and the senders posting
// to the server function through a local receiver.
class TstTimePush : public QObject {
    Q_OBJECT

private slots:
    void pushBodies_data();
    void pushBodies();
    void kindsAreRegistered();
    void pushGoesToTheServerFunction();
    void reminderMultiReportsCounts();
    void nothingToSendSendsNothing();
};

// Expected strings are compact JSON with keys in sorted order, as QJsonObject keeps them.
void TstTimePush::pushBodies_data()
{
    QTest::addColumn<std::optional<QJsonObject>>("body");
    QTest::addColumn<QString>("expected"); // compact JSON, or "-" for nothing to send
    const QString me = QStringLiteral("u-me");

    // Duplicate recipients are dropped: u1, u2, u1 becomes u1, u2. The hours and the site pass
    // through unchanged.
    QTest::newRow("kolonne") << time::kolonnePushBody({"u1", "u2", "u1"}, 7.5, "Dach Müller", me)
                             << R"({"hours":7.5,"kind":"kolonne","recipients":["u1","u2"],"site":"Dach Müller"})";
    // No crew means no body at all, shown as "-".
    QTest::newRow("kolonne without crew") << time::kolonnePushBody({}, 8, "Dach", me) << "-";
    // The flag picks the action word: true gives "bearbeitet", false gives "eingetragen".
    QTest::newRow("stunden edited") << time::hoursPushBody(
        "u1", "2026-12-14", "Halle", true,
        me) << R"({"action":"bearbeitet","day":"2026-12-14","kind":"stunden","recipients":["u1"],"site":"Halle"})";
    QTest::newRow("stunden entered") << time::hoursPushBody(
        "u1", "2026-12-14", "Halle", false,
        me) << R"({"action":"eingetragen","day":"2026-12-14","kind":"stunden","recipients":["u1"],"site":"Halle"})";
    // Spaces and the trailing newline are trimmed from the text. Text that is blank after trimming
    // yields no body.
    QTest::newRow("reminder trimmed") << time::reminderPushBody({"u1"}, "  Stunden bitte \n", me)
                                      << R"({"kind":"reminder","recipients":["u1"],"text":"Stunden bitte"})";
    QTest::newRow("reminder blank") << time::reminderPushBody({"u1"}, "   ", me) << "-";
    // Unlike the others, this kind takes no recipients and no sender id, so its body has no
    // recipients field.
    QTest::newRow("absence request") << time::absenceRequestPushBody("Urlaub 1.–3.")
                                     << R"({"kind":"absence_request","text":"Urlaub 1.–3."})";
    QTest::newRow("absence decision") << time::absenceDecisionPushBody(
        "u1", "Urlaub", false,
        me) << R"({"approved":false,"kind":"absence_decision","recipients":["u1"],"what":"Urlaub"})";
}

void TstTimePush::pushBodies()
{
    QFETCH(std::optional<QJsonObject>, body);
    QFETCH(QString, expected);
    QCOMPARE(tarnel::testing::compactOrNothing(body), expected);
}

void TstTimePush::kindsAreRegistered()
{
    // Screens send by name (PushSender::sendKind): a kind the module does not register sends nothing.
    AreaRegistry registry;
    // Registration alone must make each of the five kinds findable by name.
    time::registerModule(registry);
    for (const char *kind : {"kolonne", "stunden", "reminder", "absence_request", "absence_decision"})
        QVERIFY2(registry.pushKind(QString::fromLatin1(kind)), kind);
    // pushBody finds the kind through the provided registry. The global is reset before any check,
    // so a failing QVERIFY cannot leave it pointing at this stack object.
    tarnel::provide(&registry);
    const auto byName = pushBody(QStringLiteral("reminder"), {"u1"}, {{"text", "  Stunden bitte \n"}}, "u-me");
    tarnel::provide<AreaRegistry>(nullptr);
    QVERIFY(byName);
    // The registered builder trims just as the direct one does, so both bodies match.
    QCOMPARE(*byName, *time::reminderPushBody({"u1"}, "Stunden bitte", "u-me"));
}

void TstTimePush::pushGoesToTheServerFunction()
{
    HttpReceiver rx;
    // Every request gets this reply, and the sent count in the result comes from it.
    rx.answer = [](const Recorded &) { return qMakePair(200, QByteArray(R"({"sent":2,"withoutToken":0})")); };
    BackendClient client(rx.url(), "anon");
    PushSender push(&client, [] { return QStringLiteral("u-me"); });

    const PushResult r = await(time::sendKolonnePush(push, {"u1", "u2"}, 7.5, "Dach Müller"));
    QVERIFY(r.ok());
    QCOMPARE(r->sent, 2);
    const auto calls = rx.to("/functions/v1/push-send");
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().method, QByteArray("POST"));
    // Compared as parsed objects, so the key order in the request body does not matter.
    QCOMPARE(bodyOf(calls.first()),
             QJsonDocument::fromJson(R"({"kind":"kolonne","recipients":["u1","u2"],"hours":7.5,"site":"Dach Müller"})")
                 .object());
    // The client never names a token: the server reads them itself.
    QVERIFY(!calls.first().body.contains("token"));
}

void TstTimePush::reminderMultiReportsCounts()
{
    HttpReceiver rx;
    rx.answer = [](const Recorded &) { return qMakePair(200, QByteArray(R"({"sent":1,"withoutToken":2})")); };
    BackendClient client(rx.url(), "anon");
    PushSender push(&client, [] { return QStringLiteral("u-me"); });
    // The counts come from the server's reply, not from the number of recipients passed.
    const PushResult r = await(time::sendReminderPushMulti(push, {"u1", "u2", "u3"}, " Stunden fehlen "));
    QCOMPARE(r->sent, 1);
    QCOMPARE(r->withoutToken, 2);
    QCOMPARE(bodyOf(rx.requests.first()).value("text").toString(), QStringLiteral("Stunden fehlen"));
}

// The receiver has no answer set. A blank text and an empty crew must stop before any request is
// made.
void TstTimePush::nothingToSendSendsNothing()
{
    HttpReceiver rx;
    BackendClient client(rx.url(), "anon");
    PushSender push(&client, [] { return QStringLiteral("u-me"); });
    await(time::sendReminderPush(push, "u1", "   "));
    await(time::sendKolonnePush(push, {}, 8, "Dach"));
    QCOMPARE(rx.requests.size(), 0);
}

// Registers the optional body type with the meta-type system, so it can serve as a test data
// column.
Q_DECLARE_METATYPE(std::optional<QJsonObject>)

QTEST_GUILESS_MAIN(TstTimePush)
#include "tst_timepush.moc"
