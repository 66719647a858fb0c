// storageUpload / storageGetSignedUrl / storageRemove / storageListByPrefix /
// storageDeleteByPrefix and BackendClient::invoke against the real tarnel-server on a real
// database; a tiny local HTTP responder stands in where the real server never answers that way
// (a refused upload, a plain-text error, an `error` field in a success).
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/secretstore.h"
#include "core/storage.h"
#include "../testserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <QCoro/QCoroTask>

using namespace tarnel;
using tarnel::testing::TestServer;

namespace {
// Password of the single account that initTestCase signs up.
const QString kPassword = QStringLiteral("Sicher-Passwort-2026");
// Every path built by path() starts with this id. A path under another Organisation's id is
// refused with 403, as signedDownloadDefaultsToOneHour checks.
const QString kOrg = QStringLiteral("aaaaaaaa-0000-4000-8000-0000000000aa");

// Answers every request by path with a canned status and body.
class Responder : public QObject {
public:
    // Keyed by the request path exactly as it appears in the request line. Any path missing from
    // the map is answered 404 with the body "nicht da".
    QMap<QByteArray, QPair<int, QByteArray>> replies; // path -> (status, body)
    QTcpServer server;
    Responder()
    {
        // Port 0 lets the system pick a free port. url() reads it back from serverPort().
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *s = server.nextPendingConnection();
            // Per-connection buffer that collects bytes until a whole request has arrived. It is
            // freed once the reply has been written.
            auto *buf = new QByteArray;
            connect(s, &QTcpSocket::readyRead, s, [this, s, buf] {
                buf->append(s->readAll());
                // Waits for the blank line that ends the headers before parsing anything.
                const int end = buf->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = buf->left(end);
                int length = 0;
                // Header names are matched case-insensitively. mid(15) skips the 15 characters of
                // "content-length:" and leaves only the number.
                for (const QByteArray &line : head.split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toInt();
                // The body starts 4 bytes after `end`. For example, with end = 100 and length =
                // 20, the reply waits until 124 bytes are buffered.
                if (buf->size() < end + 4 + length)
                    return;
                // The second space-separated word of the request line, for example "/upload" in
                // "PUT /upload HTTP/1.1".
                const QByteArray path = head.split(' ').value(1);
                const auto r = replies.value(path, qMakePair(404, QByteArray("nicht da")));
                // "Connection: close" plus disconnectFromHost stops the client from reusing the
                // socket for a second request. The reason phrase "X" is arbitrary.
                s->write("HTTP/1.1 " + QByteArray::number(r.first) + " X\r\nContent-Length: "
                         + QByteArray::number(r.second.size()) + "\r\nConnection: close\r\n\r\n" + r.second);
                s->disconnectFromHost();
                delete buf;
            });
            // The socket deletes itself once the peer or the server has closed it.
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())); }
};
} // namespace

class StorageDbTest : public QObject {
    Q_OBJECT
    TestServer *m_server = nullptr;
    // Signed in as the account from initTestCase and shared by every test except those that build
    // their own client.
    BackendClient *m_client = nullptr;
    QTemporaryDir m_tmp;

    // For example, path("p1/bild.jpg") gives "<kOrg>/p1/bild.jpg".
    QString path(const QString &rest) const { return kOrg + QStringLiteral("/") + rest; }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TARNEL_NO_KEYCHAIN", "1");
        m_server = new TestServer;
        if (!m_server->skipReason().isEmpty())
            QSKIP(qPrintable(m_server->skipReason()));
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        // Has no parent; cleanupTestCase deletes it before the server.
        m_client = new BackendClient(m_server->url(), m_server->anonKey());
        m_client->auth()->setSecretStore(new SecretStore("core-storage-test", m_tmp.filePath("s.secret"), m_client));
        const QString email = QStringLiteral("fotos@example.org");
        const AuthResult up = QCoro::waitFor(m_client->auth()->signUp(email, kPassword, {}));
        QVERIFY2(up.ok(), qPrintable(up.error.message));
        // Reads the confirmation code that the server put in its outbox for this address.
        const QString code = m_server->outboxCode(email);
        QVERIFY(!code.isEmpty());
        QVERIFY(QCoro::waitFor(m_client->auth()->verifyOtp(email, code, "signup")).ok());
        // Moves the new user's profile into kOrg, which is what lets the path() prefixes pass the
        // server's checks.
        QVERIFY(m_server->sql(QStringLiteral("insert into public.organizations (id, name) values ('%1', 'Foto GmbH');"
                                             "update public.profiles set organization_id = '%1' "
                                             "where id = (select id from auth.users where email = '%2');")
                                  .arg(kOrg, email)));
    }
    void cleanupTestCase()
    {
        delete m_client;
        delete m_server;
    }

    void putGetRoundTrip()
    {
        QByteArray bytes;
        // 13 shares no factor with 256, so the first 256 values of i*13 cover every byte value.
        // The 3000 bytes therefore test a binary body, not just text.
        for (int i = 0; i < 3000; ++i)
            bytes.append(char(i * 13));
        const Result<QString> up =
            QCoro::waitFor(storageUpload("project-photos", path("p1/bild.jpg"), bytes, "image/jpeg", m_client));
        QVERIFY2(up.ok(), qPrintable(up.message()));
        QCOMPARE(up.value(), path("p1/bild.jpg"));

        const Result<QString> url =
            QCoro::waitFor(storageGetSignedUrl("project-photos", path("p1/bild.jpg"), kSignedUrlSeconds, {}, m_client));
        QVERIFY2(url.ok(), qPrintable(url.message()));
        // The signed URL is fetched with plain http() and no extra headers, so the token in the
        // URL alone grants access. Body and content type must come back unchanged.
        const HttpResult got = QCoro::waitFor(m_client->http("GET", QUrl(url.value()), {}, {}, {}));
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, bytes);
        QCOMPARE(got.contentType, QByteArray("image/jpeg"));

        // A prefix without a trailing slash still lists the full keys beneath it.
        QCOMPARE(QCoro::waitFor(storageListByPrefix("project-photos", path("p1"), m_client)).valueOr({}),
                 QStringList{path("p1/bild.jpg")});
        QVERIFY(QCoro::waitFor(storageRemove("project-photos", {path("p1/bild.jpg")}, m_client)).ok());
        QVERIFY(QCoro::waitFor(storageListByPrefix("project-photos", path("p1"), m_client)).valueOr({}).isEmpty());
        // A failure of the listing gives no keys.
        QVERIFY(QCoro::waitFor(storageListByPrefix("project-photos", QStringLiteral("../"), m_client))
                    .valueOr({})
                    .isEmpty());

        for (const char *name : {"p2/a.jpg", "p2/b.jpg"})
            QVERIFY(QCoro::waitFor(storageUpload("project-photos", path(name), "x", {}, m_client)).ok());
        // The result is the number of objects removed, here the two just uploaded.
        const Result<int> del = QCoro::waitFor(storageDeleteByPrefix("project-photos", path("p2/"), m_client));
        QVERIFY(del.ok());
        QCOMPARE(del.value(), 2);
    }

    void signedDownloadDefaultsToOneHour()
    {
        QVERIFY(QCoro::waitFor(storageUpload("org-documents", path("d/plan.pdf"), "%PDF", "application/pdf", m_client))
                    .ok());
        const Result<QString> url =
            QCoro::waitFor(storageGetSignedUrl("org-documents", path("d/plan.pdf"), kSignedUrlSeconds, {}, m_client));
        QVERIFY(url.ok());
        // The token's first dot-separated section is base64url JSON whose "e" field is the expiry
        // in epoch seconds.
        const QString token = QUrlQuery(QUrl(url.value())).queryItemValue("token");
        const QJsonObject grant = QJsonDocument::fromJson(QByteArray::fromBase64(token.section('.', 0, 0).toLatin1(),
                                                                                 QByteArray::Base64UrlEncoding))
                                      .object();
        const qint64 left = grant.value("e").toInteger() - QDateTime::currentSecsSinceEpoch();
        // Allows up to 10 s between signing and this check. The test passes only if
        // kSignedUrlSeconds gives about one hour.
        QVERIFY2(left > 3590 && left <= 3600, qPrintable(QString::number(left)));

        // Another Organisation's path is refused with the server's message.
        const Result<QString> foreign = QCoro::waitFor(storageGetSignedUrl(
            "org-documents", QStringLiteral("bbbbbbbb-0000-4000-8000-0000000000bb/x.pdf"), 3600, {}, m_client));
        QVERIFY(!foreign.ok());
        QCOMPARE(foreign.error().status, 403);
        QCOMPARE(foreign.message(), QStringLiteral("Kein Zugriff auf diesen Pfad"));
    }

    void refusedUploadReportsItsStatus()
    {
        Responder fake;
        // The Responder stands in for the whole backend. storage-sign hands back an upload URL
        // that points at the Responder itself, and that upload is refused with 403, so the message
        // must carry the status of the upload step.
        fake.replies["/functions/v1/storage-sign"] =
            qMakePair(200, QJsonDocument(QJsonObject{{"url", fake.url().toString() + "/upload"}}).toJson());
        fake.replies["/upload"] = qMakePair(403, QByteArray(R"({"statusCode":"403"})"));
        // This client is not signed in. The Responder never looks at credentials.
        BackendClient client(fake.url(), m_server->anonKey());
        const Result<QString> r = QCoro::waitFor(storageUpload("project-photos", path("x.jpg"), "x", {}, &client));
        QVERIFY(!r.ok());
        QCOMPARE(r.message(), QStringLiteral("Upload fehlgeschlagen (403)"));

        // The real server refuses an upload over its size limit the same way.
        m_server->stop();
        // The server reads the limit when it starts, so the variable is set before restart and
        // unset right after. Later restarts then use the default limit.
        qputenv("TARNEL_STORAGE_MAX_BYTES", "1024");
        QVERIFY2(m_server->restart(), qPrintable(m_server->error()));
        qunsetenv("TARNEL_STORAGE_MAX_BYTES");
        const Result<QString> big =
            QCoro::waitFor(storageUpload("org-documents", path("gross.bin"), QByteArray(2048, 'x'), {}, m_client));
        // A 2048-byte body is over the 1024-byte limit, so the server answers 413.
        QCOMPARE(big.message(), QStringLiteral("Upload fehlgeschlagen (413)"));
        m_server->stop();
        // Restarts again without the limit so the remaining tests run with the default.
        QVERIFY2(m_server->restart(), qPrintable(m_server->error()));
    }

    void invokeTakesTheFailureInOrder()
    {
        // 1. The `error` field of an error reply (the real server's shape).
        const FunctionResult unknown = QCoro::waitFor(m_client->invoke("gibt-es-nicht", QJsonObject{}));
        // A function the server does not know returns 404 with the message from the reply's
        // `error` field.
        QCOMPARE(unknown.status, 404);
        QCOMPARE(unknown.error.message, QStringLiteral("Funktion nicht gefunden: gibt-es-nicht"));
        // A path containing ".." is refused by storage-sign with 400 before any signing happens.
        const FunctionResult bad = QCoro::waitFor(m_client->invoke(
            "storage-sign", QJsonObject{{"action", "put"}, {"bucket", "project-photos"}, {"path", path("../x")}}));
        QCOMPARE(bad.status, 400);
        QCOMPARE(bad.error.message, QStringLiteral("Der Pfad darf keine Abschnitte \".\" oder \"..\" enthalten"));

        // 2. The error reply's text; 4. an `error` field in a successful reply.
        Responder fake;
        fake.replies["/functions/v1/plain"] = qMakePair(500, QByteArray("Dienst kaputt"));
        fake.replies["/functions/v1/soft"] = qMakePair(200, QByteArray(R"({"error":"Weiches Problem"})"));
        BackendClient client(fake.url(), m_server->anonKey());
        // With a non-JSON body, the raw text of a failed reply becomes the message.
        const FunctionResult plain = QCoro::waitFor(client.invoke("plain", QJsonObject{}));
        QCOMPARE(plain.error.message, QStringLiteral("Dienst kaputt"));
        // A 200 reply that carries an `error` field still counts as a failure.
        const FunctionResult soft = QCoro::waitFor(client.invoke("soft", QJsonObject{}));
        QVERIFY(!soft.ok());
        QCOMPARE(soft.error.message, QStringLiteral("Weiches Problem"));

        // 3. No reply at all: the transport's message, marked as a network failure.
        QTcpServer closed;
        // Listens on a free port and then closes it, so connections to that port are refused and
        // no reply ever comes.
        closed.listen(QHostAddress::LocalHost, 0);
        const quint16 port = closed.serverPort();
        closed.close();
        BackendClient gone(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), m_server->anonKey());
        const FunctionResult net = QCoro::waitFor(gone.invoke("storage-sign", QJsonObject{}));
        // The failure is flagged as a network failure, and its message comes from the transport
        // instead of a reply.
        QVERIFY(net.error.network);
        QVERIFY(!net.error.message.isEmpty());
    }
};

QTEST_GUILESS_MAIN(StorageDbTest)
#include "tst_storage_db.moc"
