// Push senders and watchers through the real backend client against a local HTTP receiver
// that records each request and answers as the test says.
#include "core/backendclient.h"
#include "core/realtimeclient.h"
#include "frame/push.h"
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

struct Recorded
{
    QByteArray method;
    QString path;      // with query
    QByteArray body;
};

// A small HTTP/1.1 receiver: one request per connection, answered by `answer`.
class Receiver : public QObject
{
public:
    std::function<QPair<int, QByteArray>(const Recorded &)> answer = [](const Recorded &) {
        return qMakePair(200, QByteArray("{}"));
    };
    QList<Recorded> requests;

    Receiver()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    QList<Recorded> to(const QString &prefix) const
    {
        QList<Recorded> out;
        for (const Recorded &r : requests)
            if (r.path.startsWith(prefix))
                out << r;
        return out;
    }

private:
    void read(QTcpSocket *s)
    {
        QByteArray &buf = m_buffers[s];
        buf += s->readAll();
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buf.left(end).split('\n');
        qsizetype length = 0;
        for (const QByteArray &l : lines)
            if (l.toLower().startsWith("content-length:"))
                length = l.mid(15).trimmed().toLongLong();
        if (buf.size() < end + 4 + length)
            return;
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        Recorded r{first.value(0), QString::fromUtf8(QByteArray::fromPercentEncoding(first.value(1))),
                   buf.mid(end + 4, length)};
        m_buffers.remove(s);
        requests << r;
        const auto [status, body] = answer(r);
        s->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n"
                 "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

template <typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

QJsonObject bodyOf(const Recorded &r)
{
    return QJsonDocument::fromJson(r.body).object();
}

} // namespace

class TstFrameBackend : public QObject
{
    Q_OBJECT

private slots:
    void pushGoesToTheServerFunction();
    void reminderMultiReportsCounts();
    void pushFailuresAreSwallowed();
    void nothingToSendSendsNothing();
    void complaintGoesToTheOtherAdmins();
    void watchersFollowTheUser();
    void watcherWaitsForItsTable();
};

void TstFrameBackend::pushGoesToTheServerFunction()
{
    Receiver rx;
    rx.answer = [](const Recorded &) { return qMakePair(200, QByteArray(R"({"sent":2,"withoutToken":0})")); };
    BackendClient client(rx.url(), "anon");
    PushSender push(&client, [] { return QStringLiteral("u-me"); });

    const PushResult r = await(push.sendKolonnePush({"u1", "u2"}, 7.5, "Dach Müller"));
    QVERIFY(r.delivered);
    QCOMPARE(r.sent, 2);
    const auto calls = rx.to("/functions/v1/push-send");
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().method, QByteArray("POST"));
    QCOMPARE(bodyOf(calls.first()),
             QJsonDocument::fromJson(
                 R"({"kind":"kolonne","recipients":["u1","u2"],"stunden":7.5,"projektName":"Dach Müller"})")
                 .object());
    // The client never names a token: the server reads them itself.
    QVERIFY(!calls.first().body.contains("token"));
}

void TstFrameBackend::reminderMultiReportsCounts()
{
    Receiver rx;
    rx.answer = [](const Recorded &) { return qMakePair(200, QByteArray(R"({"sent":1,"withoutToken":2})")); };
    BackendClient client(rx.url(), "anon");
    PushSender push(&client, [] { return QStringLiteral("u-me"); });
    const PushResult r = await(push.sendReminderPushMulti({"u1", "u2", "u3"}, " Stunden fehlen "));
    QCOMPARE(r.sent, 1);
    QCOMPARE(r.withoutToken, 2);
    QCOMPARE(bodyOf(rx.requests.first()).value("text").toString(), QStringLiteral("Stunden fehlen"));
}

void TstFrameBackend::pushFailuresAreSwallowed()
{
    {
        Receiver rx;
        rx.answer = [](const Recorded &) { return qMakePair(500, QByteArray(R"({"error":"Push-Dienst aus"})")); };
        BackendClient client(rx.url(), "anon");
        PushSender push(&client, [] { return QStringLiteral("u-me"); });
        const PushResult r = await(push.sendStundenPush("u1", "2026-12-14", "Halle", false));
        QVERIFY(!r.delivered);
        QCOMPARE(r.sent, 0);
        QCOMPARE(rx.requests.size(), 1);
    }
    // No server at all.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    BackendClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), "anon");
    PushSender push(&client, [] { return QStringLiteral("u-me"); });
    const PushResult r = await(push.sendAbsenceDecisionPush("u1", "Urlaub", true));
    QVERIFY(!r.delivered);
}

void TstFrameBackend::nothingToSendSendsNothing()
{
    Receiver rx;
    BackendClient client(rx.url(), "anon");
    PushSender push(&client, [] { return QStringLiteral("u-me"); });
    await(push.sendReminderPush("u1", "   "));
    await(push.sendKolonnePush({}, 8, "Dach"));
    await(push.sendWareneingangPush("u-me", 2, "Holz AG", "Neubau"));
    QCOMPARE(rx.requests.size(), 0);
}

void TstFrameBackend::complaintGoesToTheOtherAdmins()
{
    Receiver rx;
    rx.answer = [](const Recorded &r) {
        if (r.path.startsWith("/rest/v1/profiles_sichtbar"))
            return qMakePair(200, QByteArray(R"([{"id":"a1"},{"id":"u-me"},{"id":"a2"}])"));
        return qMakePair(200, QByteArray(R"({"sent":2,"withoutToken":0})"));
    };
    BackendClient client(rx.url(), "anon");
    PushSender push(&client, [] { return QStringLiteral("u-me"); });
    await(push.sendBeanstandungPush("o1", "Holz AG", {"Latte gebrochen", "Falsche Länge"}));
    const auto lookups = rx.to("/rest/v1/profiles_sichtbar");
    QCOMPARE(lookups.size(), 1);
    QVERIFY2(lookups.first().path.contains("organization_id=eq.o1"), qPrintable(lookups.first().path));
    QVERIFY2(lookups.first().path.contains("role=in.(admin)"), qPrintable(lookups.first().path));
    const auto sends = rx.to("/functions/v1/push-send");
    QCOMPARE(sends.size(), 1);
    QCOMPARE(bodyOf(sends.first()).value("recipients").toArray(), (QJsonArray{"a1", "a2"}));
    QCOMPARE(bodyOf(sends.first()).value("positionen").toArray(), (QJsonArray{"Latte gebrochen", "Falsche Länge"}));
}

void TstFrameBackend::watchersFollowTheUser()
{
    Receiver rx;
    rx.answer = [](const Recorded &r) {
        return r.path.startsWith("/rest/v1/") ? qMakePair(200, QByteArray("[]")) : qMakePair(404, QByteArray("{}"));
    };
    BackendClient client(rx.url(), "anon");
    Watchers w(&client);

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
    Receiver rx;
    bool receiptsExist = false;
    // The goods-receipt table does not exist yet.
    rx.answer = [&receiptsExist](const Recorded &r) {
        if (r.path.startsWith("/rest/v1/material_receipts") && !receiptsExist)
            return qMakePair(404, QByteArray(R"({"code":"42P01","message":"relation does not exist"})"));
        return r.path.startsWith("/rest/v1/") ? qMakePair(200, QByteArray("[]")) : qMakePair(404, QByteArray("{}"));
    };
    BackendClient client(rx.url(), "anon");
    Watchers w(&client);
    w.setTableRetryMs(300);
    w.setContext("w", "o1", "member");
    QTRY_COMPARE(w.running(), QStringList{"activity"});
    QTRY_VERIFY(rx.to("/rest/v1/material_receipts").size() >= 2);   // looked for again
    QCOMPARE(w.running(), QStringList{"activity"});
    // The table arrives: the watcher starts at its next look.
    receiptsExist = true;
    QTRY_COMPARE(w.running(), (QStringList{"activity", "receipt"}));
    w.setContext({}, {}, {});
    QVERIFY(w.running().isEmpty());
}

QTEST_GUILESS_MAIN(TstFrameBackend)
#include "tst_frame_backend.moc"
