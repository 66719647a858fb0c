// The change queue, the photo queue and the network service against the real tarnel-server on
// a real PostgreSQL. Going offline is simulated by stopping (or killing) the server and by a
// relay in front of it that cuts the line or swallows an answer. Skips without
// TARNEL_SERVER_BIN / TARNEL_TEST_PG.
#include "core/authclient.h"
#include "core/services.h"
#include "core/backendclient.h"
#include "core/appdialog.h"
#include "core/errorreporting.h"
#include "core/kvstore.h"
#include "core/offline/mutationqueue.h"
#include "core/offline/networkprovider.h"
#include "core/offline/offlinecache.h"
#include "core/offline/photoqueue.h"
#include "core/recordlistmodel.h"
#include "core/secretstore.h"
#include "../testserver.h"
#include "nethelpers.h"

#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QStandardPaths>
#include <QtTest>

#include <QCoro/QCoroTask>

using namespace tarnel;
using namespace tarnel::testing;

namespace {
// Every test user signs up with this password. kOrg is the first user's organisation and kOrgB the
// second user's.
const QString kPassword = QStringLiteral("Sicher-Passwort-2026");
const QString kOrg = QStringLiteral("0ff11e00-0000-0000-0000-000000000001");
const QString kOrgB = QStringLiteral("0ff11e00-0000-0000-0000-000000000002");

QStringList g_warnings;
QtMessageHandler g_prev = nullptr;
// Records warnings so tests can check logged text, and passes every message on to the previous
// handler.
void capture(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (type == QtWarningMsg)
        g_warnings << msg;
    if (g_prev)
        g_prev(type, ctx, msg);
}

QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Builds a queued insert into offline_items for the first user's organisation. seq lets tests
// check the replay order, and the description is what the conflict list shows.
QJsonObject insertItem(const QString &name, int seq = 0)
{
    return QJsonObject{{"action", "insert"},
                       {"table", "offline_items"},
                       {"data", QJsonObject{{"organization_id", kOrg}, {"name", name}, {"seq", seq}}},
                       {"description", "Eintrag " + name}};
}

// The ids of the queued changes, in queue order.
QStringList queueIds(MutationQueue *q)
{
    QStringList ids;
    for (const QJsonValue &v : q->peekQueue())
        ids << v.toObject().value("id").toString();
    return ids;
}
} // namespace

class OfflineDbTest : public QObject {
    Q_OBJECT
    TestServer *m_server = nullptr;
    Relay *m_relay = nullptr;
    QTemporaryDir m_tmp;
    KvStore *m_kv = nullptr;
    BackendClient *m_client = nullptr;
    MutationQueue *m_queue = nullptr;
    PhotoQueue *m_photos = nullptr;
    // Every wait a queue asked for, in milliseconds. The waiters set in makeQueues() record
    // instead of sleeping, so retry tests run at once.
    QList<int> m_waits;
    // Optional hook that runs inside the change queue's wait, so a test can act while a replay is
    // paused.
    std::function<void()> m_onWait;
    QString m_userA, m_userB;

    // Returns -1 when the SQL fails, so a comparison with an expected count fails rather than
    // reading an empty result as 0.
    int count(const QString &sql)
    {
        QString out;
        if (!m_server->sql(sql, &out))
            return -1;
        return out.toInt();
    }

    // Signs up, then confirms with the code the test server kept for that address. Returns the
    // user id from the resulting session, or an empty string if either step fails; the client
    // stays signed in as the last user confirmed.
    QString signUp(BackendClient *client, const QString &email)
    {
        const AuthResult up = QCoro::waitFor(client->auth()->signUp(email, kPassword, QJsonObject{{"name", email}}));
        if (!up.ok())
            return {};
        const AuthResult v = QCoro::waitFor(client->auth()->verifyOtp(email, m_server->outboxCode(email), "signup"));
        return v.ok() ? client->auth()->session().userId() : QString();
    }
    bool signIn(const QString &email)
    {
        return QCoro::waitFor(m_client->auth()->signInWithPassword(email, kPassword)).ok();
    }

    // The change queue keeps its data in the shared key-value store and sends through the given
    // client, and the photo queue is built on the change queue. Only the change queue's waiter
    // runs m_onWait.
    void makeQueues(BackendClient *client)
    {
        m_queue = new MutationQueue(m_kv, client);
        m_queue->setWaiter([this](int ms) -> QCoro::Task<void> {
            m_waits << ms;
            if (m_onWait)
                m_onWait();
            co_return;
        });
        m_photos = new PhotoQueue(m_queue);
        m_photos->setWaiter([this](int ms) -> QCoro::Task<void> {
            m_waits << ms;
            co_return;
        });
    }

    // Runs one replay of the change queue to its end and returns its counts.
    ReplayCounts replay() { return QCoro::waitFor(m_queue->processMutationQueue()); }

private slots:
    void initTestCase()
    {
        // Test mode and the environment variable are set, and the warning handler installed,
        // before any client or queue exists.
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TARNEL_NO_KEYCHAIN", "1");
        g_prev = qInstallMessageHandler(capture);
        // The dialog queue the network service reports to.
        tarnel::provide(new AppDialog(this));
        m_server = new TestServer;
        if (!m_server->skipReason().isEmpty())
            QSKIP(qPrintable(m_server->skipReason()));
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        // All app traffic goes through the relay in front of the server's port, so cut() and
        // dropNextResponse() affect the clients built below.
        m_relay = new Relay(quint16(m_server->url().port()));
        // Stand-in business tables: the standard Organisation rule, one table members may read
        // but not write, a server function that always fails with an ordinary error and one
        // that takes its time.
        QVERIFY2(m_server->sql(QStringLiteral(R"SQL(
            create table public.offline_items (n bigserial, name text not null, seq int,
              code text unique);
            select tarnel.make_business_table('public.offline_items');
            create table public.offline_locked (name text);
            select tarnel.make_business_table('public.offline_locked', false);
            create policy locked_read on public.offline_locked for select to authenticated using (true);
            create table public.offline_photos (project_id uuid, storage_path text, file_size bigint, folder_id uuid,
              note text);
            select tarnel.make_business_table('public.offline_photos');
            create function public.offline_flaky(p_x int) returns int language plpgsql as
              $$ begin raise exception 'Dienst ausgelastet'; end $$;
            create function public.offline_slow(p_name text) returns int language plpgsql as
              $$ begin perform pg_sleep(1.5); return 1; end $$;
            create function public.offline_down(p_code text) returns int language plpgsql as
              $$ begin raise exception 'Datenbank nicht verfügbar' using errcode = p_code; end $$;
            grant execute on function public.offline_flaky(int), public.offline_slow(text),
              public.offline_down(text) to authenticated;
            notify pgrst, 'reload schema';
        )SQL")),
                 qPrintable(m_server->error()));
        m_kv = new KvStore(m_tmp.filePath("kv.sqlite"));
        m_client = new BackendClient(m_relay->url(), m_server->anonKey());
        m_client->auth()->setSecretStore(new SecretStore("offline-test", m_tmp.filePath("session.secret"), m_client));
        // B signs up first so the client ends signed in as A, which init() checks before every
        // test.
        m_userB = signUp(m_client, "zweite@example.org");
        m_userA = signUp(m_client, "erste@example.org");
        QVERIFY(!m_userA.isEmpty() && !m_userB.isEmpty());
        // The two users become members of different organisations, so their rows are kept apart.
        QVERIFY2(
            m_server->sql(QStringLiteral("insert into organizations (id, name, owner_id) values ('%1', 'Offline', "
                                         "'%2'), ('%3', 'Andere', '%4');"
                                         "update profiles set organization_id = '%1', role = 'member' where id = '%2';"
                                         "update profiles set organization_id = '%3', role = 'member' where id = '%4';")
                              .arg(kOrg, m_userA, kOrgB, m_userB)),
            qPrintable(m_server->error()));
        // The schema reload is asynchronous, so up to 100 attempts, 100 ms apart, wait until
        // offline_items answers a select.
        for (int i = 0; i < 100; ++i) {
            if (QCoro::waitFor(m_client->from("offline_items").select("id").limit(1).exec()).ok())
                break;
            QTest::qWait(100);
        }
        makeQueues(m_client);
    }
    void cleanupTestCase()
    {
        // Deletes the photo queue first, then the change queue it uses, then the client and the
        // store beneath them.
        delete m_photos;
        delete m_queue;
        delete m_client;
        delete m_kv;
        delete m_relay;
        delete m_server;
    }
    void init()
    {
        if (!m_server)
            return;
        // A test may leave the relay cut, so resume() brings the line back. Then the queue, the
        // conflicts, A's photo list and the table are emptied and open dialogs dismissed, so every
        // test starts empty.
        m_relay->resume();
        m_waits.clear();
        m_onWait = nullptr;
        QCOMPARE(m_client->auth()->session().userId(), m_userA);
        m_queue->clearQueue();
        m_queue->clearConflicts();
        m_queue->writeList(photoQueueKey(m_userA), {});
        QVERIFY(m_server->sql("delete from offline_items"));
        while (tarnel::service<AppDialog>()->active())
            tarnel::service<AppDialog>()->dismiss();
    }

    void networkFailureOnlyWithoutHttpReply_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("expect");
        // Only the network flag decides. The same words with a real HTTP status, a database
        // time-out in a 500 or gateway words in a 502, count as an answer.
        QTest::newRow("no reply") << "Connection refused" << 0 << true << true;
        QTest::newRow("database time-out is an answer")
            << "canceling statement due to statement timeout" << 500 << false << false;
        QTest::newRow("gateway words are an answer") << "socket hang up, request aborted" << 502 << false << false;
    }
    void networkFailureOnlyWithoutHttpReply()
    {
        QFETCH(QString, message);
        QFETCH(int, status);
        QFETCH(bool, network);
        QFETCH(bool, expect);
        BackendError e = BackendError::make(message, {}, status);
        e.network = network;
        QCOMPARE(isNetworkError(e), expect);
    }

    void secondChangeLosesTheLine()
    {
        // Three changes; the line dies while the second is on its way: the first is sent, the
        // second and third stay queued in their order, the third is not tried.
        QVERIFY(m_queue->enqueueMutation(insertItem("eins", 1)));
        // offline_slow sleeps 1.5 seconds on the server, so the cut at 700 ms falls while the
        // second change is on its way.
        QVERIFY(m_queue->enqueueMutation(QJsonObject{{"action", "rpc"},
                                                     {"table", "offline_slow"},
                                                     {"rpcParams", QJsonObject{{"p_name", "zwei"}}},
                                                     {"description", "Langsam"}}));
        QVERIFY(m_queue->enqueueMutation(insertItem("drei", 3)));
        const QStringList before = queueIds(m_queue);
        QTimer::singleShot(700, m_relay, [this] { m_relay->cut(); });
        const ReplayCounts r = replay();
        // The lost line costs no try: both remaining changes keep retryCount 0 and their order,
        // and the third was never sent.
        QCOMPARE(r.sent, 1);
        QCOMPARE(r.failed, 0);
        QCOMPARE(queueIds(m_queue), before.mid(1));
        for (const QJsonValue &v : m_queue->peekQueue())
            QCOMPARE(v.toObject().value("retryCount").toInt(), 0);
        QCOMPARE(count("select count(*) from offline_items where name = 'eins'"), 1);
        QCOMPARE(count("select count(*) from offline_items where name = 'drei'"), 0);

        m_relay->resume();
        // After resume() both remaining changes go through. The table then holds the two inserts,
        // "eins" and "drei", since the function inserts nothing.
        const ReplayCounts again = replay();
        QCOMPARE(again.sent, 2);
        QCOMPARE(m_queue->queueLength(), 0);
        QCOMPARE(count("select count(*) from offline_items"), 2);
    }

    void lostAnswerDoesNotInsertTwice()
    {
        QJsonObject change = insertItem("einmal", 7);
        QVERIFY(m_queue->enqueueMutation(change));
        // The row id is set when the change is queued, so a resend after a lost answer carries the
        // same id.
        const QString rowId = m_queue->peekQueue().at(0).toObject().value("data").toObject().value("id").toString();
        QVERIFY(!QUuid::fromString(rowId).isNull()); // assigned when queued
        m_relay->dropNextResponse();
        int sent = 0;
        // Up to three runs until the queue is empty. The server handled the first send but its
        // answer was swallowed; still, only one send is counted over all runs and exactly one row
        // has that id.
        for (int run = 0; run < 3 && m_queue->queueLength() > 0; ++run)
            sent += replay().sent;
        QCOMPARE(m_relay->dropped(), 1);
        QCOMPARE(sent, 1);
        QCOMPARE(m_queue->queueLength(), 0);
        QCOMPARE(m_queue->conflictCount(), 0);
        QCOMPARE(count("select count(*) from offline_items where id = '" + rowId + "'"), 1);
    }

    void ordinaryFailureRetriedWithWaitsThenConflict()
    {
        // Fails three times with an error that is neither a refusal nor a lost line: waits of
        // 2 and 8 seconds in the first two runs, the conflict list on the third. The change
        // behind it is not held up.
        QVERIFY(m_queue->enqueueMutation(QJsonObject{{"action", "rpc"},
                                                     {"table", "offline_flaky"},
                                                     {"rpcParams", QJsonObject{{"p_x", 1}}},
                                                     {"description", "Wackelig"}}));
        QVERIFY(m_queue->enqueueMutation(insertItem("dahinter")));
        ReplayCounts r = replay();
        // sent is 1 in the first run because the insert behind the failing call still went
        // through. The waits grow from 2 to 8 seconds, and the third failure moves the change to
        // the conflicts with no further wait.
        QCOMPARE(r.sent, 1);
        QCOMPARE(m_waits, (QList<int>{2000}));
        QCOMPARE(m_queue->peekQueue().at(0).toObject().value("retryCount").toInt(), 1);
        r = replay();
        QCOMPARE(r.failed, 0);
        QCOMPARE(m_waits, (QList<int>{2000, 8000}));
        r = replay();
        QCOMPARE(r.failed, 1);
        QCOMPARE(m_waits, (QList<int>{2000, 8000}));
        QCOMPARE(m_queue->queueLength(), 0);
        const QJsonObject conflict = m_queue->conflicts().at(0).toObject();
        QCOMPARE(conflict.value("error").toString(), QString("Dienst ausgelastet"));
        QCOMPARE(conflict.value("mutation").toObject().value("description").toString(), QString("Wackelig"));
        // For a message it does not know, conflictReason returns the message as it stands.
        QCOMPARE(conflictReason(conflict.value("error").toString()), QString("Dienst ausgelastet"));
    }

    void outageIsNoProgress_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("expect");
        // An outage is a missing reply or a 502, 503 or 504; a 500 or a 400 is an ordinary answer.
        QTest::newRow("no reply") << 0 << true << true;
        QTest::newRow("bad gateway") << 502 << false << true;
        QTest::newRow("unavailable") << 503 << false << true;
        QTest::newRow("gateway time-out") << 504 << false << true;
        QTest::newRow("server error") << 500 << false << false;
        QTest::newRow("bad request") << 400 << false << false;
    }
    void outageIsNoProgress()
    {
        QFETCH(int, status);
        QFETCH(bool, network);
        QFETCH(bool, expect);
        BackendError e = BackendError::make(QStringLiteral("x"), {}, status);
        e.network = network;
        QCOMPARE(isOutage(e), expect);
    }

    void outageKeepsTheQueueUntouched_data()
    {
        // What the server answers while its database is gone, full or too slow.
        QTest::addColumn<QString>("sqlstate");
        QTest::addColumn<int>("status");
        QTest::newRow("database shut down") << "57P01" << 503;
        QTest::newRow("no connection slot") << "53300" << 503;
        QTest::newRow("statement timeout") << "57014" << 504;
    }
    void outageKeepsTheQueueUntouched()
    {
        QFETCH(QString, sqlstate);
        QFETCH(int, status);
        // offline_down raises with the SQLSTATE it is given. The probe first checks that each code
        // really comes back with the listed status before the same call is queued.
        const Response probe = QCoro::waitFor(m_client->rpc("offline_down", QJsonObject{{"p_code", sqlstate}}).exec());
        QCOMPARE(probe.error.status, status);
        QVERIFY(m_queue->enqueueMutation(QJsonObject{{"action", "rpc"},
                                                     {"table", "offline_down"},
                                                     {"rpcParams", QJsonObject{{"p_code", sqlstate}}},
                                                     {"description", "Ausfall"}}));
        QVERIFY(m_queue->enqueueMutation(insertItem("danach")));
        // There are kMaxTries + 1 runs. During an outage the queue stays exactly as it was, retry
        // counts and order included; no wait is asked, and the insert behind the failing call is
        // held back too.
        const QJsonArray before = m_queue->peekQueue();
        // More runs than a change has tries: still no conflict, no wait, nothing overtaken.
        for (int run = 0; run <= MutationQueue::kMaxTries; ++run) {
            const ReplayCounts r = replay();
            QCOMPARE(r.sent, 0);
            QCOMPARE(r.failed, 0);
        }
        QCOMPARE(m_queue->peekQueue(), before);
        QCOMPARE(m_queue->conflictCount(), 0);
        QVERIFY(m_waits.isEmpty());
        QCOMPARE(count("select count(*) from offline_items where name = 'danach'"), 0);
    }

    void changesQueuedDuringAWaitSurvive()
    {
        QVERIFY(m_queue->enqueueMutation(QJsonObject{{"action", "rpc"},
                                                     {"table", "offline_flaky"},
                                                     {"rpcParams", QJsonObject{{"p_x", 1}}},
                                                     {"description", "W"}}));
        // The hook queues a change while the replay waits. Both must be present after the run, so
        // writing back the retried change keeps what was queued in the meantime.
        m_onWait = [this] { m_queue->enqueueMutation(insertItem("waehrenddessen")); };
        replay();
        const QJsonArray q = m_queue->peekQueue();
        QCOMPARE(q.size(), 2);
        QCOMPARE(q.at(0).toObject().value("retryCount").toInt(), 1);
        QCOMPARE(q.at(1).toObject().value("description").toString(), QString("Eintrag waehrenddessen"));
    }

    void refusalsGoStraightToTheConflicts_data()
    {
        QTest::addColumn<QJsonObject>("change");
        QTest::addColumn<QString>("reason");
        const QString noRight =
            QString::fromUtf8("Fehlende Berechtigung — dir fehlt das Recht für diese Änderung. Frag deinen Chef.");
        const QString rules = QString::fromUtf8(
            "Die Daten passen nicht zu den Regeln der Datenbank (z. B. Pflichtfeld leer oder doppelter Eintrag).");
        const QString gone = QString::fromUtf8(
            "Der Eintrag, auf den sich die Änderung bezieht, gibt es nicht mehr — vielleicht hat ihn jemand gelöscht.");
        // offline_locked has only a read policy for members, so row-level security refuses the
        // insert.
        QTest::newRow("row-level security")
            << QJsonObject{{"action", "insert"},
                           {"table", "offline_locked"},
                           {"data", QJsonObject{{"organization_id", kOrg}, {"name", "x"}}}}
            << noRight;
        // name is not null, so leaving it out breaks a database rule.
        QTest::newRow("not null") << QJsonObject{{"action", "insert"},
                                                 {"table", "offline_items"},
                                                 {"data", QJsonObject{{"organization_id", kOrg}}}}
                                  << rules;
        // A fresh id matches no row, so the update touches nothing and counts as a change whose
        // row is gone.
        QTest::newRow("update of a row that is gone") << QJsonObject{{"action", "update"},
                                                                     {"table", "offline_items"},
                                                                     {"data", QJsonObject{{"name", "neu"}}},
                                                                     {"match", QJsonObject{{"id", uuid()}}}}
                                                      << gone;
        // "abc" is not an integer for seq. An empty reason means only the conflict count is
        // checked.
        QTest::newRow("invalid input")
            << QJsonObject{{"action", "insert"},
                           {"table", "offline_items"},
                           {"data", QJsonObject{{"organization_id", kOrg}, {"name", "x"}, {"seq", "abc"}}}}
            << QString();
    }
    void refusalsGoStraightToTheConflicts()
    {
        QFETCH(QJsonObject, change);
        QFETCH(QString, reason);
        change.insert("description", "Abgelehnt");
        QVERIFY(m_queue->enqueueMutation(change));
        QVERIFY(m_queue->enqueueMutation(insertItem("danach")));
        // Refusals skip the retries: one conflict and no wait, while the insert queued behind it
        // is still sent.
        const ReplayCounts r = replay();
        QCOMPARE(r.failed, 1);
        QCOMPARE(r.sent, 1);
        QVERIFY(m_waits.isEmpty());
        QCOMPARE(m_queue->conflictCount(), 1);
        if (!reason.isEmpty())
            QCOMPARE(conflictReason(m_queue->conflicts().at(0).toObject().value("error").toString()), reason);
    }

    void deleteOfNoRowsIsSent()
    {
        QVERIFY(m_queue->enqueueMutation(
            QJsonObject{{"action", "delete"}, {"table", "offline_items"}, {"match", QJsonObject{{"id", uuid()}}}}));
        // Unlike an update, a delete that matches no row counts as sent and leaves no conflict.
        QCOMPARE(replay().sent, 1);
        QCOMPARE(m_queue->conflictCount(), 0);
    }

    void updateAndMatchOnNull()
    {
        const QString id = uuid();
        // The row is inserted directly with deleted_at left unset. The match with a JSON null must
        // still find it, so the update renames it.
        QVERIFY(m_server->sql(
            QStringLiteral("insert into offline_items (id, organization_id, name) values ('%1', '%2', 'alt')")
                .arg(id, kOrg)));
        QVERIFY(
            m_queue->enqueueMutation(QJsonObject{{"action", "update"},
                                                 {"table", "offline_items"},
                                                 {"data", QJsonObject{{"name", "neu"}}},
                                                 {"match", QJsonObject{{"id", id}, {"deleted_at", QJsonValue()}}}}));
        QCOMPARE(replay().sent, 1);
        QCOMPARE(count("select count(*) from offline_items where name = 'neu'"), 1);
    }

    void conflictStillQueuedIsNotQueuedTwice()
    {
        QVERIFY(m_queue->enqueueMutation(insertItem("doppelt")));
        const QJsonObject queued = m_queue->peekQueue().at(0).toObject();
        // The conflict repeats a change that is still queued. Retrying it re-queues nothing and
        // removes the conflict entry, so the change stays queued only once.
        QVERIFY(m_queue->addConflict(queued, "permission denied"));
        QCOMPARE(m_queue->retryConflicts(), 0);
        QCOMPARE(m_queue->queueLength(), 1);
        QCOMPARE(m_queue->conflictCount(), 0);
    }

    void conflictListKeepsTheNewest200()
    {
        g_warnings.clear();
        // 201 entries go into a list that keeps 200. The oldest, k1, is dropped with one warning,
        // so the list runs from k2 to k201.
        for (int i = 1; i <= 201; ++i)
            QVERIFY(m_queue->addConflict(QJsonObject{{"id", QString("k%1").arg(i)}, {"action", "insert"}}, "violates"));
        const QJsonArray list = m_queue->conflicts();
        QCOMPARE(list.size(), 200);
        QCOMPARE(list.first().toObject().value("mutation").toObject().value("id").toString(), QString("k2"));
        QCOMPARE(list.last().toObject().value("mutation").toObject().value("id").toString(), QString("k201"));
        QVERIFY(
            g_warnings.contains(QString::fromUtf8("[Queue] Konflikt-Protokoll voll — 1 aelteste Eintraege verworfen")));
        // Retrying some keeps the others; discarding removes one for good.
        QCOMPARE(m_queue->retryConflicts({"k5", "k6"}), 2);
        // Retried conflicts go back to the queue in the order given and leave the list, taking it
        // from 200 to 198; discarding k7 takes it to 197.
        QCOMPARE(m_queue->conflictCount(), 198);
        QCOMPARE(queueIds(m_queue), (QStringList{"k5", "k6"}));
        QVERIFY(m_queue->discardConflict("k7"));
        QCOMPARE(m_queue->conflictCount(), 197);
    }

    void queuesBelongToTheSignedInUser()
    {
        QVERIFY(m_queue->enqueueMutation(insertItem("von-a")));
        QVERIFY(m_queue->addConflict(QJsonObject{{"id", "a-konflikt"}}, "permission denied"));
        // Queue and conflicts belong to the signed-in user. As B both are empty and a replay sends
        // nothing; back as A the insert and the conflict return, and the row is created by A.
        // Ending signed in as A also keeps init() satisfied.
        QVERIFY(signIn("zweite@example.org"));
        QCOMPARE(m_queue->queueLength(), 0);
        QCOMPARE(m_queue->conflictCount(), 0);
        QCOMPARE(replay().sent, 0);
        QCOMPARE(count("select count(*) from offline_items"), 0);
        QVERIFY(signIn("erste@example.org"));
        QCOMPARE(m_queue->conflictCount(), 1);
        QCOMPARE(replay().sent, 1);
        QCOMPARE(count(QStringLiteral("select count(*) from offline_items where created_by = '%1'").arg(m_userA)), 1);
    }

    void offlineCachePerUser()
    {
        // The cache is per user: B sees nothing of A's entry, text that is not JSON reads as
        // missing, and cacheClearAll removes A's entries.
        const QJsonArray rows{QJsonObject{{"id", "1"}}};
        QVERIFY(cacheSet(m_userA, "projects", rows, m_kv));
        QCOMPARE(cacheGet(m_userA, "projects", m_kv)->data.toArray(), rows);
        QVERIFY(!cacheGet(m_userB, "projects", m_kv));
        m_kv->set(cacheKey(m_userA, "kaputt"), "{nicht json");
        QVERIFY(!cacheGet(m_userA, "kaputt", m_kv));
        QVERIFY(setLastSyncTimestamp(m_userA, m_kv));
        QVERIFY(lastSyncTimestamp(m_userA, m_kv).value_or(0) > 0);
        cacheClearAll(m_userA, m_kv);
        QVERIFY(!cacheGet(m_userA, "projects", m_kv));
    }

    void refusedChangeShowsTheDialogOnce()
    {
        NetworkProvider provider(m_queue, m_photos, nullptr);
        // Short timings. backInTheForeground raises the second value to 600000 to keep periodic
        // checks out of its test.
        provider.setTimings(50, 200);
        QTRY_VERIFY(provider.online());
        QVERIFY(m_queue->enqueueMutation(QJsonObject{{"action", "insert"},
                                                     {"table", "offline_locked"},
                                                     {"data", QJsonObject{{"organization_id", kOrg}, {"name", "x"}}},
                                                     {"description", "Gesperrt"}}));
        // The provider replays on its own: the refused insert becomes a conflict without any call
        // from the test.
        QCOMPARE(provider.pendingMutations(), 1);
        QTRY_COMPARE(provider.conflictCount(), 1);
        QTRY_VERIFY(!provider.syncing());
        AppDialog *dialogs = tarnel::service<AppDialog>();
        QCOMPARE(dialogs->pending(), 1);
        QCOMPARE(dialogs->title(), QString::fromUtf8("Nicht übertragen"));
        QCOMPARE(dialogs->message(),
                 QString::fromUtf8("1 Änderung konnte nicht gespeichert werden. Sie sind nicht verloren — "
                                   "tippe oben auf den roten Balken, um sie anzusehen und erneut zu versuchen."));
        // The dialog comes only once. After it is dismissed, another sync with the same conflict
        // raises none, and the status text asks the user to tap instead.
        dialogs->dismiss();
        QCOMPARE(provider.text(), QString::fromUtf8("✖ 1 Änderung wurde nicht übertragen — tippen"));
        QCoro::waitFor(provider.triggerSyncAsync());
        QCOMPARE(dialogs->pending(), 0);

        // The list sheet: newest first, the reason in words; retrying all fails again.
        provider.loadConflicts();
        // The conflict list as a model for the list sheet. Retrying everything fails again with a
        // different dialog, and discarding by conflictId empties the list.
        QCOMPARE(provider.conflicts()->count(), 1);
        const QVariantMap card = provider.conflicts()->get(0);
        QCOMPARE(card.value("description").toString(), QString("Gesperrt"));
        QVERIFY(card.value("reason").toString().startsWith("Fehlende Berechtigung"));
        QVERIFY(!QCoro::waitFor(provider.retryAllAsync()));
        QCOMPARE(dialogs->title(), QString::fromUtf8("Teilweise übertragen"));
        QCOMPARE(dialogs->message(),
                 QString::fromUtf8("1 Änderung ist erneut gescheitert. Der Grund steht jeweils darunter."));
        QCOMPARE(dialogs->pending(), 1);
        dialogs->dismiss();
        provider.discardConflict(card.value("conflictId").toString());
        QCOMPARE(provider.conflictCount(), 0);
    }

    void offlineAndBackReplaysWithoutUserAction()
    {
        NetworkProvider provider(m_queue, m_photos, nullptr);
        provider.setTimings(50, 200);
        QTRY_VERIFY(provider.online());
        // Stopping the server takes the provider offline, and the status text shows that the
        // changes are kept locally. After a restart the provider comes back and replays both
        // changes within ten seconds without any call from the test.
        m_server->stop();
        QVERIFY(m_queue->enqueueMutation(insertItem("offline-1", 1)));
        QVERIFY(m_queue->enqueueMutation(insertItem("offline-2", 2)));
        QTRY_VERIFY(!provider.online());
        QCOMPARE(provider.pendingMutations(), 2);
        QCOMPARE(provider.text(), QString::fromUtf8("⚠ Offline — Daten werden lokal gespeichert"));
        QVERIFY2(m_server->restart(), qPrintable(m_server->error()));
        QTRY_VERIFY_WITH_TIMEOUT(provider.online(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(provider.pendingMutations(), 0, 10000);
        QCOMPARE(count("select count(*) from offline_items where name like 'offline-%'"), 2);
        QCOMPARE(provider.conflictCount(), 0);
    }

    void backInTheForegroundReplays()
    {
        // No periodic check in this test: only the application's activation brings it back.
        NetworkProvider provider(m_queue, m_photos, nullptr);
        // With the periodic check pushed out, nothing is sent after the restart until
        // onForeground() is called; after the 300 ms pause the change is still waiting.
        provider.setTimings(50, 600000);
        QTRY_VERIFY(provider.online());
        m_server->stop();
        QVERIFY(m_queue->enqueueMutation(insertItem("vordergrund")));
        QTRY_VERIFY(!provider.online());
        QVERIFY2(m_server->restart(), qPrintable(m_server->error()));
        QTest::qWait(300);
        QCOMPARE(provider.pendingMutations(), 1);
        provider.onForeground();
        QTRY_COMPARE(provider.pendingMutations(), 0);
        QCOMPARE(count("select count(*) from offline_items where name = 'vordergrund'"), 1);
    }

    void serverKilledDuringReplayOf100Inserts()
    {
        for (int i = 1; i <= 100; ++i)
            QVERIFY(m_queue->enqueueMutation(insertItem(QString("massen-%1").arg(i), i)));
        int sentSoFar = 0;
        // queueChanged is counted as changes go out. At the 40th, the server child is killed on a
        // zero-time timer after the handler returns, so the replay loses the line partway through.
        const auto c = connect(m_queue, &MutationQueue::queueChanged, this, [&] {
            if (++sentSoFar == 40)
                QTimer::singleShot(0, this, [] { QVERIFY(killServerChild()); });
        });
        const ReplayCounts first = replay();
        disconnect(c);
        // At least 40 changes but not all were sent, and a lost line counts no failures.
        QVERIFY2(first.sent >= 40 && first.sent < 100, qPrintable(QString::number(first.sent)));
        QCOMPARE(first.failed, 0);
        QVERIFY2(m_server->restart(), qPrintable(m_server->error()));
        // Up to five more runs finish the queue after the restart.
        for (int run = 0; run < 5 && m_queue->queueLength() > 0; ++run)
            replay();
        QCOMPARE(m_queue->queueLength(), 0);
        QCOMPARE(m_queue->conflictCount(), 0);
        QCOMPARE(count("select count(*) from offline_items"), 100);
        // 100 distinct seq values rule out duplicates. Ordering by the bigserial n shows the rows
        // went in queue order 1 to 100, even across the crash.
        QCOMPARE(count("select count(distinct seq) from offline_items"), 100);
        QString order;
        QVERIFY(m_server->sql("select string_agg(seq::text, ',' order by n) from offline_items", &order));
        QStringList expected;
        for (int i = 1; i <= 100; ++i)
            expected << QString::number(i);
        QCOMPARE(order, expected.join(','));
    }

    void databaseOutageDuringReplayOf100Inserts()
    {
        // The database refuses the server in the middle of a replay: its connection limit drops to
        // zero (the superuser of the test still gets in) and the server's sessions end, so the
        // server answers 503 until the limit is lifted.
        QString db;
        QVERIFY(m_server->sql("select current_database()", &db));
        // The guard lifts the limit again even when a check returns early, so later tests get the
        // database back.
        const auto restore =
            qScopeGuard([&] { m_server->sql(QString("alter database \"%1\" connection limit -1").arg(db)); });
        for (int i = 1; i <= 100; ++i)
            QVERIFY(m_queue->enqueueMutation(insertItem(QString("ausfall-%1").arg(i), i)));
        int sentSoFar = 0;
        bool down = false;
        const auto c = connect(m_queue, &MutationQueue::queueChanged, this, [&] {
            if (++sentSoFar != 40 || down)
                return;
            // Runs only once, at the 40th change. Limit 0 keeps new sessions out, and ending the
            // authenticator sessions cuts the server's open ones.
            down = m_server->sql(QString("alter database \"%1\" connection limit 0").arg(db))
                   && m_server->sql(QString("select pg_terminate_backend(pid) from pg_stat_activity where datname = "
                                            "'%1' and usename = 'authenticator'")
                                        .arg(db));
        });
        const ReplayCounts first = replay();
        disconnect(c);
        QVERIFY2(down, qPrintable(m_server->error()));
        QVERIFY2(first.sent >= 40 && first.sent < 100, qPrintable(QString::number(first.sent)));
        QCOMPARE(first.failed, 0);
        // Runs during the outage use up no tries.
        QCOMPARE(replay().sent, 0);
        // While the outage lasts, a run sends nothing and no change loses a try.
        for (const QJsonValue &v : m_queue->peekQueue())
            QCOMPARE(v.toObject().value("retryCount").toInt(), 0);
        QVERIFY(m_server->sql(QString("alter database \"%1\" connection limit -1").arg(db)));
        // Once the limit is lifted, up to five runs finish the queue, and no wait was asked in the
        // whole test.
        for (int run = 0; run < 5 && m_queue->queueLength() > 0; ++run)
            replay();
        QCOMPARE(m_queue->queueLength(), 0);
        QCOMPARE(m_queue->conflictCount(), 0);
        QVERIFY(m_waits.isEmpty());
        QCOMPARE(count("select count(*) from offline_items"), 100);
        QCOMPARE(count("select count(distinct seq) from offline_items"), 100);
        QString order;
        QVERIFY(m_server->sql("select string_agg(seq::text, ',' order by n) from offline_items", &order));
        QStringList expected;
        for (int i = 1; i <= 100; ++i)
            expected << QString::number(i);
        QCOMPARE(order, expected.join(','));
    }

    void photoQueuedOfflineIsUploadedAfterRestart()
    {
        // Uploads go through the server's own "storage-sign" and signed addresses.
        QImage big(3000, 2000, QImage::Format_RGB32);
        // A 3000 by 2000 picture, larger than the compression limit, to check scaling and format.
        big.fill(QColor(200, 120, 40));
        const QString source = m_tmp.filePath("kamera.png");
        QVERIFY(big.save(source));
        const CompressedPhoto photo = copyAndCompressToLocal(QUrl::fromLocalFile(source).toString());
        QVERIFY2(photo.ok(), qPrintable(photo.error));
        const QString file = QUrl(photo.uri).toLocalFile();
        QVERIFY(file.startsWith(photoQueueDirectory()));
        QImageReader reader(file);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        // The picture is scaled to a width of 1600 and stored as JPEG: 2000 × 1600 / 3000 =
        // 1066.7, rounded to 1067.
        QCOMPARE(reader.size(), QSize(1600, 1067));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        f.close();

        const QString id = uuid(), project = uuid();
        // Queued with a storage path inside the organisation's area and the table whose row is
        // created once the upload succeeds.
        QVERIFY(m_photos->enqueueUpload(QJsonObject{{"id", id},
                                                    {"localUri", photo.uri},
                                                    {"bucket", "project-photos"},
                                                    {"storagePath", orgStoragePath(kOrg, project, id)},
                                                    {"table", "offline_photos"},
                                                    {"projectId", project},
                                                    {"orgId", kOrg},
                                                    {"userId", m_userA},
                                                    {"fileSize", double(photo.size)}}));

        // The application restarts: new client (session from its store), new queues, same store.
        delete m_photos;
        // A simulated restart: the old queues go, and a new client reads A's session from the same
        // secret file. The new queues on top of it must find the photo still queued in the shared
        // store.
        delete m_queue;
        auto *client = new BackendClient(m_relay->url(), m_server->anonKey());
        client->auth()->setSecretStore(new SecretStore("offline-test", m_tmp.filePath("session.secret"), client));
        QCoro::waitFor(client->auth()->initialize());
        QCOMPARE(client->auth()->session().userId(), m_userA);
        makeQueues(client);
        QCOMPARE(m_photos->length(), 1);
        QStringList synced;
        // The callback receives the id of each synced photo.
        const PhotoRunCounts r = QCoro::waitFor(m_photos->processQueue([&](const QString &p) { synced << p; }));
        QCOMPARE(r.uploaded, 1);
        QCOMPARE(synced, QStringList{id});
        // The stored object is fetched through a signed URL and must equal the compressed bytes.
        // The table row must carry the path, size and organisation, and the local copy must be
        // gone after the upload.
        const QString url =
            QCoro::waitFor(signedUrl(orgStoragePath(kOrg, project, id), "project-photos", client)).valueOr({});
        QVERIFY(!url.isEmpty());
        const HttpResult stored = QCoro::waitFor(client->http("GET", QUrl(url), {}, {}, {}));
        QCOMPARE(stored.status, 200);
        QCOMPARE(stored.body, bytes);
        QCOMPARE(count(QStringLiteral("select count(*) from offline_photos where id = '%1' and storage_path = '%2' "
                                      "and file_size = %3 and organization_id = '%4'")
                           .arg(id, orgStoragePath(kOrg, project, id))
                           .arg(photo.size)
                           .arg(kOrg)),
                 1);
        QVERIFY(!QFile::exists(file));
        QCOMPARE(m_photos->length(), 0);

        // Back to the test's own client.
        delete m_photos;
        // Brings the queues back onto the test's own client for the tests that follow.
        delete m_queue;
        delete client;
        makeQueues(m_client);
    }

    void photoFailingThreeTimesWaitsInTheConflicts()
    {
        // A storage that refuses uploads with 500 (a stand-in: the real one cannot be made to).
        StorageStandIn storage;
        storage.failUploads = 3;
        // Uploads now go to StorageStandIn, which fails the first three with 500. The client is
        // parented to the photo queue.
        m_photos->setStorageClient(new BackendClient(storage.url(), "anon", m_photos));
        QImage img(800, 600, QImage::Format_RGB32);
        img.fill(Qt::blue);
        const QString source = m_tmp.filePath("klein.png");
        QVERIFY(img.save(source));
        const CompressedPhoto photo = copyAndCompressToLocal(source);
        QVERIFY(photo.ok());
        // 800 by 600 is under the width of 1600 and keeps its size.
        QCOMPARE(QImageReader(QUrl(photo.uri).toLocalFile()).size(), QSize(800, 600)); // never enlarged
        const QString id = uuid(), project = uuid();
        QVERIFY(m_photos->enqueueUpload(QJsonObject{{"id", id},
                                                    {"localUri", photo.uri},
                                                    {"bucket", "project-photos"},
                                                    {"storagePath", orgStoragePath(kOrg, project, id)},
                                                    {"table", "offline_photos"},
                                                    {"projectId", project},
                                                    {"orgId", kOrg},
                                                    {"userId", m_userA}}));
        // Three runs give waits of 2 and 8 seconds, then the photo moves to the conflicts as "Foto
        // hochladen". The local file, its only copy, is kept.
        for (int run = 0; run < 3; ++run)
            QCoro::waitFor(m_photos->processQueue());
        QCOMPARE(m_waits, (QList<int>{2000, 8000}));
        QCOMPARE(m_photos->length(), 0);
        const QJsonObject conflict = m_queue->conflicts().at(0).toObject();
        QCOMPARE(conflict.value("mutation").toObject().value("description").toString(), QString("Foto hochladen"));
        QVERIFY(QFile::exists(QUrl(photo.uri).toLocalFile())); // the only copy stays

        // Retrying the conflict puts the photo back into the photo queue. The fourth upload
        // succeeds, so the storage counted four PUTs and the row exists.
        QCOMPARE(m_queue->retryConflicts(), 1);
        QCOMPARE(m_photos->length(), 1);
        QCOMPARE(QCoro::waitFor(m_photos->processQueue()).uploaded, 1);
        QCOMPARE(storage.uploads, 4);
        QCOMPARE(count(QStringLiteral("select count(*) from offline_photos where id = '%1'").arg(id)), 1);
        // Later tests upload through the default client again.
        m_photos->setStorageClient(nullptr);
    }
};

QTEST_GUILESS_MAIN(OfflineDbTest)
#include "tst_offline_db.moc"
