// The change-feed client against the real tarnel-server: a channel of one table and
// Organisation hears of an insert made by another client, and hears again after the server
// restarted (the client reconnects, joins again and tells the service to reload).
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/realtimeclient.h"
#include "core/secretstore.h"
#include "../testserver.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <QCoro/QCoroTask>

using namespace tarnel;
using tarnel::testing::TestServer;

namespace {
// Organisation id used both in the channel filter and in every inserted row, so an insert made by
// the second user matches the first user's filter.
const QString kOrg = QStringLiteral("aaaaaaaa-0000-4000-8000-0000000000a1");
// Both user ids get their profiles moved into kOrg in initTestCase, so each is allowed to see the
// other's rows.
const QString kAnna = QStringLiteral("aaaaaaaa-1111-4000-8000-0000000000a1");
const QString kBert = QStringLiteral("aaaaaaaa-1111-4000-8000-0000000000a2");
} // namespace

class RealtimeDbTest : public QObject {
    Q_OBJECT
    TestServer *m_server = nullptr;
    // Holds one session file per signed-in user. It is a member so the files outlive each
    // SecretStore that reads them.
    QTemporaryDir m_tmp;

    // A client signed in as `userId` with a stored session (token signed like the server's).
    BackendClient *signedIn(const QString &userId)
    {
        // The file name comes from the user id, so two clients signed in at once never share a
        // stored session.
        const QString file = m_tmp.filePath(userId + QStringLiteral(".secret"));
        Session s;
        // The access token is signed by the test server itself, so no sign-up or password round
        // trip is needed.
        s.accessToken = m_server->mintJwt(userId);
        s.refreshToken = QStringLiteral("unbenutzt");
        s.tokenType = QStringLiteral("bearer");
        s.expiresIn = 3600;
        // Expiry is set an hour ahead so initialize takes the stored session as valid. The
        // placeholder refresh token is therefore never sent.
        s.expiresAt = QDateTime::currentSecsSinceEpoch() + 3600;
        s.user = QJsonObject{{"id", userId}};
        SecretStore::writePrivateFile(file, QJsonDocument(s.toJson()).toJson());
        auto *c = new BackendClient(m_server->url(), m_server->anonKey(), this);
        c->auth()->setSecretStore(new SecretStore(QStringLiteral("core-realtime-test"), file, c));
        // Blocks until the stored session is loaded, so the returned client can subscribe or
        // insert at once.
        QCoro::waitFor(c->auth()->initialize());
        return c;
    }

    bool insertNote(BackendClient *c, const QString &title)
    {
        // Inserts through the REST layer as client `c`. organization_id is set to kOrg, so the row
        // passes the channel's filter.
        const Response r = QCoro::waitFor(c->from(QStringLiteral("core_rt_notes"))
                                              .insert(QJsonObject{{"organization_id", kOrg}, {"title", title}})
                                              .exec());
        if (!r.ok())
            qWarning() << "insert failed:" << r.error.message;
        return r.ok();
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TARNEL_NO_KEYCHAIN", "1");
        m_server = new TestServer;
        if (!m_server->skipReason().isEmpty())
            QSKIP(qPrintable(m_server->skipReason()));
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        // %1 is the Organisation and %2/%3 are the two users. The final NOTIFY makes the REST
        // layer reload its schema so the new table can be reached through `from()`.
        const QString sql = QStringLiteral(R"SQL(
            INSERT INTO auth.users (id, email) VALUES ('%2', 'anna@a.test'), ('%3', 'bert@a.test');
            INSERT INTO public.organizations (id, name) VALUES ('%1', 'Zimmerei A');
            UPDATE public.profiles SET organization_id = '%1' WHERE id IN ('%2', '%3');
            CREATE TABLE public.core_rt_notes (title text NOT NULL);
            SELECT tarnel.make_business_table('public.core_rt_notes');
            SELECT realtime.publish('public.core_rt_notes', 'org');
            NOTIFY pgrst, 'reload schema';
        )SQL")
                                .arg(kOrg, kAnna, kBert);
        // On failure, error() carries the server's message into the test output.
        QVERIFY2(m_server->sql(sql), qPrintable(m_server->error()));
    }

    void cleanupTestCase() { delete m_server; }

    void eventAfterInsertAndAfterServerRestart()
    {
        BackendClient *anna = signedIn(kAnna);
        BackendClient *bert = signedIn(kBert);

        QStringList inserted;
        int reloads = 0;
        TableHandlers h;
        // Both handlers capture locals by reference. They run only while the event loop spins
        // inside a wait or QTRY macro below.
        h.onInsert = [&](const QJsonObject &row) { inserted << row.value("title").toString(); };
        h.onResubscribed = [&] { ++reloads; };
        // Arguments are a channel name, the table, and a filter on organization_id equal to kOrg.
        RealtimeChannel *ch =
            anna->realtime()->subscribeTable(QStringLiteral("notes-rt"), QStringLiteral("core_rt_notes"),
                                             QStringLiteral("organization_id=eq.") + kOrg, h);
        QSignalSpy subscribed(ch, &RealtimeChannel::subscribed);
        // Waits up to 15 s for the join. On timeout it prints the last 3000 characters of the
        // server log.
        QVERIFY2(subscribed.wait(15000), qPrintable(m_server->log().right(3000)));
        QCOMPARE(ch->status(), RealtimeChannel::Status::Subscribed);

        QVERIFY(insertNote(bert, QStringLiteral("Dachlatten bestellt")));
        // The QTRY macro keeps spinning the event loop, so the feed event can arrive while it
        // polls.
        QTRY_COMPARE_WITH_TIMEOUT(inserted, QStringList{QStringLiteral("Dachlatten bestellt")}, 10000);

        // The server goes away and comes back on the same address.
        QVERIFY2(m_server->restart(), qPrintable(m_server->error()));
        // onResubscribed fires after the client has reconnected and joined again. The test allows
        // 30 s for the server to come back.
        QTRY_VERIFY_WITH_TIMEOUT(reloads >= 1, 30000);
        QCOMPARE(ch->status(), RealtimeChannel::Status::Subscribed);
        bool sent = false;
        // Tries at most 10 times and stops at the first insert that succeeds.
        for (int i = 0; i < 10 && !sent; ++i) // the first request may meet a connection of the old process
            sent = insertNote(bert, QStringLiteral("Nach dem Neustart"));
        QVERIFY(sent);
        // Two titles mean the first event plus exactly the one sent after the restart.
        QTRY_COMPARE_WITH_TIMEOUT(inserted.size(), 2, 10000);
        QCOMPARE(inserted.last(), QStringLiteral("Nach dem Neustart"));

        // The channel is removed while its client still exists, then both clients are deleted.
        ch->remove();
        delete anna;
        delete bert;
    }
};

QTEST_GUILESS_MAIN(RealtimeDbTest)
#include "tst_realtime_db.moc"
