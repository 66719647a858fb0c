// Pure pieces of the backend access: paging of loadAll, failure reporting, absence masking,
// Base64, server-function failure order, change-feed messages, session form and storage.
#include "core/absences.h"
#include "core/services.h"
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/appdialog.h"
#include "core/errorreporting.h"
#include "core/iconfont.h"
#include "core/loadall.h"
#include "core/realtimeclient.h"
#include "core/secretstore.h"
#include "core/storage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoro/QCoroTask>

using namespace tarnel;

namespace {

// Captures warnings so tests can count the lines a call wrote.
QStringList g_log;
// Handler that was active before init installed capture; cleanup restores it.
QtMessageHandler g_prev = nullptr;
// Warnings are kept only in g_log and not passed on, so tests can compare the exact list of lines;
// all other messages go to the previous handler.
void capture(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (type == QtWarningMsg)
        g_log << msg;
    else if (g_prev)
        g_prev(type, ctx, msg);
}

// A table of `total` rows served page by page; `failOnCall` makes that call fail.
struct FakeTable {
    // Number of rows in the table; row i carries id i, counting from 0.
    qint64 total = 0;
    // Number of the call that fails, counted from 1. The value 0 never matches, because calls is
    // already 1 at the first check.
    int failOnCall = 0;
    int calls = 0;
    // The inclusive from/to pair of every request, in call order.
    QList<QPair<qint64, qint64>> ranges;

    // The returned coroutine captures this, so the FakeTable must outlive the loadAllPages call
    // that uses it.
    PageFetcher fetcher()
    {
        return [this](qint64 from, qint64 to) -> QCoro::Task<Response> {
            ++calls;
            ranges.append({from, to});
            Response r;
            r.status = 200;
            // The failing call returns no rows, with status 500 and code 57014, so it reads as a
            // server error and not as a network failure.
            if (calls == failOnCall) {
                r.status = 500;
                r.error = BackendError::make("canceling statement due to statement timeout", "57014", 500);
                co_return r;
            }
            QJsonArray rows;
            // Stops at total, so the last page is short. With total 2500, the third call asks for
            // 2000 to 2999 and gets 500 rows.
            for (qint64 i = from; i <= to && i < total; ++i)
                rows.append(QJsonObject{{"id", double(i)}});
            r.data = rows;
            co_return r;
        };
    }
};

// The exact warning expected once when the 50000-row limit is reached; loadAllPaging compares
// whole lines, not substrings.
const QString kLimitLine = QStringLiteral(
    "[loadAll] Reißleine bei 50000 Zeilen gezogen — die Liste ist unvollständig. Fehlt ein organization_id-Filter?");

} // namespace

class CoreLogicTest : public QObject {
    Q_OBJECT
private slots:
    // Each test function starts with an empty log and its own capture handler.
    void init()
    {
        g_log.clear();
        g_prev = qInstallMessageHandler(capture);
    }
    void cleanup() { qInstallMessageHandler(g_prev); }

    void loadAllPaging_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("failOnCall");
        QTest::addColumn<int>("expectRows");
        QTest::addColumn<int>("expectCalls");
        QTest::addColumn<bool>("capped");
        QTest::addColumn<bool>("error");
        // Columns in order: rows in the table, failing call, expected rows, expected calls, capped
        // flag, error flag.
        QTest::newRow("empty") << qint64(0) << 0 << 0 << 1 << false << false;
        QTest::newRow("short first page") << qint64(999) << 0 << 999 << 1 << false << false;
        // A full page cannot show the end of the table, so a second request is needed, and it
        // returns nothing.
        QTest::newRow("exactly one page: a second, empty request") << qint64(1000) << 0 << 1000 << 2 << false << false;
        // 1000 + 1000 + 500: the short third page ends paging after three calls.
        QTest::newRow("2500 rows") << qint64(2500) << 0 << 2500 << 3 << false << false;
        // 50 full pages reach the 50000-row limit before the table ends.
        QTest::newRow("60000 unfiltered: capped at 50000") << qint64(60000) << 0 << 50000 << 50 << true << false;
        // The first two pages, 2000 rows, are kept when the third one fails.
        QTest::newRow("error on the third page") << qint64(10000) << 3 << 2000 << 3 << false << true;
        QTest::newRow("error on the first page") << qint64(10000) << 1 << 0 << 1 << false << true;
    }
    void loadAllPaging()
    {
        QFETCH(qint64, total);
        QFETCH(int, failOnCall);
        FakeTable t;
        t.total = total;
        t.failOnCall = failOnCall;
        const LoadAllResult r = QCoro::waitFor(loadAllPages(t.fetcher()));
        QTEST(int(r.data.size()), "expectRows");
        QTEST(t.calls, "expectCalls");
        QTEST(r.capped, "capped");
        QTEST(r.error.isError(), "error");
        // Ids equal their positions, so any gap, duplicate or reordering of pages fails here.
        for (int i = 0; i < r.data.size(); ++i)
            QCOMPARE(r.data[i].value("id").toInt(), i); // in the order the pages came
        for (int i = 0; i < t.ranges.size(); ++i)
            QCOMPARE(t.ranges[i], qMakePair(qint64(i) * 1000, qint64(i) * 1000 + 999));
        // The limit warning appears exactly when the result is capped.
        QCOMPARE(g_log.count(kLimitLine), r.capped ? 1 : 0);
    }

    void reportErrorReportsOnlyErrors()
    {
        // The local queue is registered with provide and then fetched through service, which must
        // return this same object for the spy to see its signals.
        AppDialog queue(nullptr);
        provide(&queue);
        AppDialog *dialogs = tarnel::service<AppDialog>();
        QSignalSpy spy(dialogs, &AppDialog::queued);
        // A default BackendError is not an error, so both functions return false and neither logs
        // anything nor queues a dialog.
        QVERIFY(!reportError(BackendError(), "Das Speichern der Notiz"));
        QVERIFY(!logError(BackendError(), "Das Speichern der Notiz"));
        QCOMPARE(spy.count(), 0);
        QVERIFY(g_log.isEmpty());

        const BackendError e = BackendError::make("new row violates row-level security policy", "42501", 403);
        QVERIFY(reportError(e, "Das Speichern der Notiz"));
        // The log line holds the action, a fixed failure word and the server message.
        QCOMPARE(g_log, QStringList{
                            "[DB] Das Speichern der Notiz fehlgeschlagen: new row violates row-level security policy"});
        QCOMPARE(spy.count(), 1);
        // The queued signal carries the dialog title first and its text second.
        QCOMPARE(spy.at(0).at(0).toString(), QString("Nicht gespeichert"));
        QCOMPARE(spy.at(0).at(1).toString(),
                 QString("Das Speichern der Notiz ist fehlgeschlagen: new row violates row-level security policy"));

        // logError also returns true for a real error and writes the second log line, but it
        // queues no dialog.
        QVERIFY(logError(e, "Das Sichern im Hintergrund"));
        QCOMPARE(spy.count(), 1); // log only
        QCOMPARE(g_log.size(), 2);

        // Dialogs queue: the second waits until the first is closed.
        QVERIFY(reportError(BackendError::make("zwei"), "Das Löschen"));
        // Both dialogs are waiting, and the first stays shown until dismiss is called.
        QCOMPARE(dialogs->pending(), 2);
        QCOMPARE(dialogs->message(),
                 QString("Das Speichern der Notiz ist fehlgeschlagen: new row violates row-level security policy"));
        dialogs->dismiss();
        QCOMPARE(dialogs->message(), QString("Das Löschen ist fehlgeschlagen: zwei"));
        dialogs->dismiss();
        // After the last dismiss, nothing is shown.
        QVERIFY(!dialogs->active());
    }

    void masksOtherPeoplesAbsences()
    {
        // Row 1 belongs to the viewer, row 2 to someone else, and row 3 has no user_id.
        const Rows in{QJsonObject{{"id", "1"}, {"user_id", "me"}, {"type", "Krank"}},
                      QJsonObject{{"id", "2"}, {"user_id", "other"}, {"type", "Urlaub"}},
                      QJsonObject{{"id", "3"}, {"type", "Schule"}}};
        // With the third argument true, the rows come back unchanged.
        QCOMPARE(maskAbsenceTypes(in, "me", true), in);
        const Rows masked = maskAbsenceTypes(in, "me", false);
        QCOMPARE(masked.size(), 3);
        QCOMPARE(masked[0].value("type").toString(), QString("Krank"));
        // Rows of other people and rows without an owner get the generic type, while their id and
        // other fields stay as they were.
        QCOMPARE(masked[1].value("type").toString(), QString("Abwesend"));
        QCOMPARE(masked[2].value("type").toString(), QString("Abwesend"));
        QCOMPARE(masked[1].value("id").toString(), QString("2"));
        QCOMPARE(in[1].value("type").toString(), QString("Urlaub")); // input untouched
        // Without a viewer nothing is shown in detail.
        QCOMPARE(maskAbsenceTypes(in, QString(), false)[0].value("type").toString(), QString("Abwesend"));
    }

    // Icon names come from the font package's own table: the glyphs the screens relied on
    // before stay where they were, and an unknown name draws nothing.
    void iconGlyphs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("code");
        QTest::newRow("account") << "account" << 0xf004u;
        QTest::newRow("alert-circle-outline") << "alert-circle-outline" << 0xf5d6u;
        QTest::newRow("chevron-down") << "chevron-down" << 0xf140u;
        QTest::newRow("delete") << "delete" << 0xf1c0u;
        QTest::newRow("wrench") << "wrench" << 0xf5b7u;
        // A name missing from the table gives an empty string.
        QTest::newRow("unknown") << "no-such-icon" << 0u;
        // Lookup is by the whole name, so a prefix of an existing name finds nothing.
        QTest::newRow("prefix of a name") << "chevron" << 0u;
    }
    void iconGlyphs()
    {
        QFETCH(QString, name);
        QFETCH(uint, code);
        const QString glyph = tarnel::iconGlyph(name);
        if (code == 0) {
            QVERIFY(glyph.isEmpty());
            return;
        }
        // The glyph must be exactly one code point, equal to the value from the table.
        const QList<uint> codes = glyph.toUcs4();
        QCOMPARE(codes, QList<uint>{code});
    }

    void base64_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("abc") << "YWJj" << QByteArray("abc");
        QTest::newRow("padding") << "YWI=" << QByteArray("ab");
        // Decoding ends at the first '=', so the text after it is ignored.
        QTest::newRow("= inside ends decoding") << "YWJj=YWJj" << QByteArray("abc");
        // Line breaks are outside the alphabet and are skipped.
        QTest::newRow("outside alphabet skipped") << "YW\nJj\r\n" << QByteArray("abc");
        // '-' and '_' are skipped like any other foreign character, which leaves the same bytes as
        // "YWJj".
        QTest::newRow("url-safe chars are outside the standard alphabet") << "YW-Jj_" << QByteArray("abc");
        // The explicit length keeps the leading zero byte, which would otherwise end the C string.
        QTest::newRow("binary") << "AP/+" << QByteArray("\x00\xff\xfe", 3);
        QTest::newRow("empty") << "" << QByteArray();
    }
    void base64()
    {
        QFETCH(QString, text);
        QTEST(decodeBase64(text), "bytes");
    }

    void functionFailureOrder_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("network");
        // The rows give the order in which the message is chosen: first a JSON error field, then
        // the body as text, then the transport error, which is the only case that sets network.
        QTest::newRow("error field of the error body") << 403 << QByteArray(R"({"error":"Zugriff verweigert"})") << ""
                                                       << "Zugriff verweigert" << false;
        QTest::newRow("error body as text") << 502 << QByteArray("Bad Gateway") << ""
                                            << "Bad Gateway" << false;
        QTest::newRow("transport message") << 0 << QByteArray() << "Connection refused"
                                           << "Connection refused" << true;
        // An error field turns even a 200 reply into a failure.
        QTest::newRow("error field in a success") << 200 << QByteArray(R"({"error":"Pfad ungültig"})") << ""
                                                  << "Pfad ungültig" << false;
        // The two adjacent literals join into one JSON object with a url field; since there is no
        // error, the message stays empty.
        QTest::newRow("success") << 200
                                 << QByteArray("{\"url\":\"http:/"
                                               "/x\"}")
                                 << ""
                                 << "" << false;
    }
    void functionFailureOrder()
    {
        HttpResult h;
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, transport);
        h.status = status;
        h.body = body;
        h.errorString = transport;
        // Builds the result only from status, body and transport text, without sending any
        // request.
        const FunctionResult r = functionResultFrom(h);
        QTEST(r.error.message, "message");
        QTEST(r.error.network, "network");
        // On success, the body is parsed as JSON and returned as data.
        if (r.ok())
            QCOMPARE(r.data.toObject().value("url").toString(), QString("http://x"));
    }

    void restErrorShapes()
    {
        // A REST-style body: code, message and details are taken over as they are, and the null
        // hint is allowed.
        BackendError e = BackendError::fromBody("{\"code\":\"23505\",\"message\":\"duplicate key value violates unique "
                                                "constraint\",\"details\":\"Key (id)\",\"hint\":null}",
                                                409, {});
        QCOMPARE(e.code, QString("23505"));
        QCOMPARE(e.message, QString("duplicate key value violates unique constraint"));
        QCOMPARE(e.details, QString("Key (id)"));
        // An auth-style body: the numeric code gives way to error_code, and msg becomes the
        // message.
        e = BackendError::fromBody(
            R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})", 400, {});
        QCOMPARE(e.code, QString("invalid_credentials"));
        QCOMPARE(e.message, QString("Invalid login credentials"));
        // An empty body still yields a message, built from the status.
        e = BackendError::fromBody("", 503, {});
        QCOMPARE(e.message, QString("HTTP 503"));
        // The total is the part after the slash; a "*" there means unknown and gives an empty
        // optional.
        QCOMPARE(*totalFromContentRange("0-999/60000"), qint64(60000));
        QCOMPARE(*totalFromContentRange("*/0"), qint64(0));
        QVERIFY(!totalFromContentRange("0-9/*"));
    }

    void phoenixMessages()
    {
        ChangeBinding b;
        b.table = "projects";
        b.filter = "organization_id=eq.o1";
        // The binding sets only table and filter, so the join payload must fill in event "*" and
        // schema "public" itself.
        const QJsonObject join = phoenix::joinPayload({b}, "tok");
        const QJsonObject pc = join["config"].toObject()["postgres_changes"].toArray().at(0).toObject();
        QCOMPARE(pc["event"].toString(), QString("*"));
        QCOMPARE(pc["schema"].toString(), QString("public"));
        QCOMPARE(pc["table"].toString(), QString("projects"));
        QCOMPARE(pc["filter"].toString(), QString("organization_id=eq.o1"));
        QCOMPARE(join["access_token"].toString(), QString("tok"));

        // ref and join_ref are passed separately; here both are "3".
        const QJsonObject msg =
            QJsonDocument::fromJson(phoenix::encode("realtime:p", "phx_join", join, "3", "3")).object();
        QCOMPARE(msg["topic"].toString(), QString("realtime:p"));
        QCOMPARE(msg["ref"].toString(), QString("3"));
        QCOMPARE(msg["join_ref"].toString(), QString("3"));

        const QJsonObject payload =
            QJsonDocument::fromJson(
                "{\"ids\":[17],\"data\":{\"schema\":\"public\",\"table\":\"projects\","
                "\"commit_timestamp\":\"2026-01-01T00:00:00Z\",\"type\":\"DELETE\",\"record\":{},"
                "\"old_record\":{\"id\":\"p1\",\"organization_id\":\"o1\"},\"columns\":[],\"errors\":null}}")
                .object();
        ChangeEvent e;
        // The payload wraps the change under data, with the ids list beside it.
        QVERIFY(phoenix::decodeChange(payload, &e));
        QCOMPARE(e.type, QString("DELETE"));
        QCOMPARE(e.ids, QList<qint64>{17});
        QCOMPARE(e.oldRecord["id"].toString(), QString("p1"));
        // The filter is checked against old_record for this DELETE, whose organization_id is o1.
        QVERIFY(phoenix::matches(b, e));
        b.filter = "organization_id=eq.o2";
        QVERIFY(!phoenix::matches(b, e));
        b.filter.clear();
        // With the filter cleared, the event alone decides, and INSERT does not match a DELETE.
        b.event = "INSERT";
        QVERIFY(!phoenix::matches(b, e));
        // A reply without change data is not decoded.
        QVERIFY(!phoenix::decodeChange(QJsonObject{{"status", "ok"}}, &e));

        // https becomes wss, the realtime path is appended to the base path, and the '+' in the
        // key is percent-encoded.
        QCOMPARE(phoenix::socketUrl(QUrl("https://h:8443/base/"), "k+y").toString(),
                 QString("wss://h:8443/base/realtime/v1/websocket?apikey=k%2By&vsn=1.0.0"));
        // The first retry waits 1000 ms, and late retries are capped at 10000 ms.
        QCOMPARE(phoenix::backoffMs(0), 1000);
        QCOMPARE(phoenix::backoffMs(99), 10000);
    }

    void configurationComesFromTheCommandLineFirst()
    {
        // Application properties set here take precedence as the configured backend and anon key.
        QCoreApplication::instance()->setProperty("tarnel.backend", QStringLiteral("http://backend.test:9999/"));
        QCoreApplication::instance()->setProperty("tarnel.anonKey", QStringLiteral("anon-cli"));
        QCOMPARE(BackendClient::configuredBaseUrl(), QUrl("http://backend.test:9999/"));
        QCOMPARE(BackendClient::configuredAnonKey(), QString("anon-cli"));
        BackendClient c(BackendClient::configuredBaseUrl(), BackendClient::configuredAnonKey());
        // endpoint appends the path to the base URL and sets the query.
        QCOMPARE(c.endpoint("/rest/v1/projects", "select=id").toString(),
                 QString("http://backend.test:9999/rest/v1/projects?select=id"));
        // The properties are cleared so that later code falls back to the built-in default.
        QCoreApplication::instance()->setProperty("tarnel.backend", QVariant());
        QCoreApplication::instance()->setProperty("tarnel.anonKey", QVariant());
        QCOMPARE(BackendClient::configuredBaseUrl(), QUrl(BackendClient::kDefaultBackend));
    }

    void sessionFormAndClaims()
    {
        // The claims are encoded as base64url without padding, as in a JWT. Header and signature
        // are fixed strings, and decoding succeeds despite the dummy signature.
        const QByteArray claims = QJsonDocument(QJsonObject{{"sub", "u1"},
                                                            {"aal", "aal2"},
                                                            {"exp", 2000000000},
                                                            {"amr", QJsonArray{QJsonObject{{"method", "totp"}}}}})
                                      .toJson(QJsonDocument::Compact)
                                      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        const QString jwt = "eyJhbGciOiJIUzI1NiJ9." + QString::fromLatin1(claims) + ".sig";
        QCOMPARE(decodeJwtClaims(jwt)["aal"].toString(), QString("aal2"));
        // A string without JWT segments gives empty claims.
        QVERIFY(decodeJwtClaims("garbage").isEmpty());
        // A token reply without expires_at takes the token's own expiry.
        const Session s = Session::fromJson(
            QJsonObject{{"access_token", jwt}, {"refresh_token", "r"}, {"user", QJsonObject{{"id", "u1"}}}});
        // expires_at is absent, so the expiry comes from the exp claim.
        QCOMPARE(s.expiresAt, qint64(2000000000));
        QCOMPARE(s.userId(), QString("u1"));
        // A round trip through toJson keeps the refresh token and the expiry.
        const Session back = Session::fromJson(s.toJson());
        QCOMPARE(back.refreshToken, QString("r"));
        QCOMPARE(back.expiresAt, s.expiresAt);
    }

    void secretFileIsOwnerOnly()
    {
        QTemporaryDir dir;
        // The sub directory does not exist yet, so save has to create it.
        const QString path = dir.filePath("sub/session.secret");
        SecretStore store("tarnel-test", path);
        // With the keychain disabled, only the file is used.
        store.setKeychainEnabled(false);
        // Nothing has been saved yet, so load gives no value.
        QVERIFY(!QCoro::waitFor(store.load()).has_value());
        QVERIFY(QCoro::waitFor(store.save("secret-1")));
        // None of the group or other read and write bits may be set on the saved file.
        QCOMPARE(
            QFile(path).permissions()
                & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
            QFileDevice::Permissions());
        // A fresh store on the same path reads what the first store wrote.
        SecretStore again("tarnel-test", path);
        again.setKeychainEnabled(false);
        QCOMPARE(*QCoro::waitFor(again.load()), QByteArray("secret-1"));
        QCoro::waitFor(again.clear());
        // clear deletes the file.
        QVERIFY(!QFile::exists(path));
    }

    void keychainWithoutServiceFallsBackToFile()
    {
        // On a machine without a reachable credential service the keychain attempt fails (or
        // times out) and the file takes the secret; nothing blocks.
        QTemporaryDir dir;
        const QString path = dir.filePath("s.secret");
        SecretStore store("tarnel-test-fallback", path);
        // The keychain stays on, yet save and load must still succeed through the file.
        store.setKeychainEnabled(true);
        QElapsedTimer t;
        t.start();
        QVERIFY(QCoro::waitFor(store.save("s2")));
        const auto back = QCoro::waitFor(store.load());
        QVERIFY(back.has_value());
        QCOMPARE(*back, QByteArray("s2"));
        // Save and load together must finish within 20 seconds.
        QVERIFY(t.elapsed() < 20000);
        QCoro::waitFor(store.clear());
    }
};

// QTEST_GUILESS_MAIN runs without a GUI; the moc include is needed for the Q_OBJECT class defined
// here.
QTEST_GUILESS_MAIN(CoreLogicTest)
#include "tst_corelogic.moc"
