// Month closures through the real backend client against the real server: the database sets
// who closed, refuses members, and a refused reopen is reported, not taken as done. The time
// settings through the account service: daily hours clamped, refused for a worker. Push
// messages reach colleagues through the server function, which a local HTTP receiver answers
// in place of the mobile push service.
// Skips without TARNEL_SERVER_BIN / TARNEL_TEST_PG.
#include "account/authprovider.h"
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/kvstore.h"
#include "core/secretstore.h"
#include "core/tests/httpreceiver.h"
#include "frame/push.h"
#include "time/timemodule.h"
#include "time/timesettings.h"
#include "time/timestore.h"
#include "../../core/tests/testserver.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>
#include <QCoro/QCoroTask>

using namespace tarnel;
using namespace tarnel::time;
using tarnel::testing::HttpReceiver;
using tarnel::testing::Recorded;
using tarnel::testing::TestServer;
using tarnel::testing::totp;

namespace {
// One password for every account these tests create. Each account signs up with it, and in the
// push test signs in again with it.
const QString kPassword = QStringLiteral("Sicher-Passwort-2026");
// Fixed organisation id for the month-closure test. The other tests use their own ids, so their
// rows stay apart on the shared server.
const QString kOrg = QStringLiteral("7e000000-0000-0000-0000-00000000007e");
} // namespace

// All test functions share one server started in initTestCase. Each test therefore creates its own
// accounts, with distinct addresses, and its own organisation.
class TimeDbTest : public QObject {
    Q_OBJECT
    TestServer *m_server = nullptr;
    // Holds each account's secret store file and the KvStore databases, and is removed with the
    // test object.
    QTemporaryDir m_tmp;
    HttpReceiver *m_pushService = nullptr; // stands in for the mobile push service

    // Reads the confirmation code mailed to the address from the server's outbox. minMails is
    // passed through unchanged.
    QString codeFor(const QString &email, int minMails = 1) { return m_server->outboxCode(email, minMails); }

    // A confirmed, signed-in client; returns its user id.
    QString signedIn(BackendClient *client, const QString &email)
    {
        // The secret store file is named after the address, so two clients in one test keep their
        // sessions in separate files.
        client->auth()->setSecretStore(new SecretStore("time-db-test", m_tmp.filePath(email), client));
        // The profile name is set to the address. A failed sign-up returns an empty id, which
        // every caller checks.
        const AuthResult up = QCoro::waitFor(client->auth()->signUp(email, kPassword, QJsonObject{{"name", email}}));
        if (!up.ok())
            return {};
        // Confirms the sign-up with the mailed code. The user id comes from the session this
        // creates.
        const AuthResult v = QCoro::waitFor(client->auth()->verifyOtp(email, codeFor(email), "signup"));
        return v.ok() ? client->auth()->session().userId() : QString();
    }

private slots:
    void initTestCase()
    {
        // Keeps standard paths in test locations, away from the user's own directories.
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TARNEL_NO_KEYCHAIN", "1");
        m_server = new TestServer;
        // Without a usable server, every test in this class is skipped here.
        if (!m_server->skipReason().isEmpty())
            QSKIP(qPrintable(m_server->skipReason()));
        m_pushService = new HttpReceiver;
        // Owned by the test object. The server, by contrast, is deleted by hand in
        // cleanupTestCase.
        m_pushService->setParent(this);
        // The receiver's URL is exported before start() below, so it is already in the environment
        // when the server starts.
        qputenv("TARNEL_PUSH_URL", m_pushService->url().toString().toUtf8());
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    }
    void cleanupTestCase() { delete m_server; }

    void closeFetchAndReopen()
    {
        BackendClient admin(m_server->url(), m_server->anonKey());
        BackendClient member(m_server->url(), m_server->anonKey());
        const QString adminId = signedIn(&admin, "chefin@example.org");
        const QString memberId = signedIn(&member, "geselle@example.org");
        QVERIFY(!adminId.isEmpty() && !memberId.isEmpty());
        // Written directly in SQL: the admin owns an organisation with month locking enabled, and
        // the member belongs to it with the member role.
        QVERIFY2(
            m_server->sql(QStringLiteral("insert into organizations (id, name, owner_id, month_lock_enabled) values "
                                         "('%1', 'Zeit', '%2', true);"
                                         "update profiles set organization_id = '%1', role = 'admin' where id = '%2';"
                                         "update profiles set organization_id = '%1', role = 'member' where id = '%3';")
                              .arg(kOrg, adminId, memberId)),
            qPrintable(m_server->error()));

        BackendClient &asAdmin = admin, &asMember = member;

        // A member may not close a month, not even their own. The call fails and carries a
        // message.
        const Result<MonthClosure> refused = QCoro::waitFor(closeMonth(asMember, {kOrg, memberId, 2025, 3}));
        QVERIFY(!refused.message().isEmpty());
        QVERIFY(!refused.ok());

        // The request names the member as the worker whose month is closed. The closer is not part
        // of the request.
        const Result<MonthClosure> closed = QCoro::waitFor(closeMonth(asAdmin, {kOrg, memberId, 2025, 3}));
        QVERIFY2(closed.message().isEmpty(), qPrintable(closed.message()));
        QVERIFY(closed.ok());
        QString lockedBy;
        QVERIFY(m_server->sql("select locked_by from month_closures", &lockedBy));
        QCOMPARE(lockedBy, adminId); // from the session

        // Members may read closures even though they cannot create them.
        const Result<QList<MonthClosure>> seenByMember = QCoro::waitFor(fetchClosures(asMember, kOrg));
        QVERIFY(seenByMember.ok());
        QCOMPARE(seenByMember.value().size(), 1);
        // A day inside the closed month counts as locked. The first day of the following month
        // does not.
        QVERIFY(isMonthPossiblyLocked(seenByMember, memberId, QDate(2025, 3, 15), true));
        QVERIFY(!isMonthPossiblyLocked(seenByMember, memberId, QDate(2025, 4, 1), true));

        const QString id = closed->id;
        QVERIFY(!QCoro::waitFor(reopenMonth(asMember, id)).message().isEmpty()); // refused: no row deleted
        // Success shows as an empty message, and a fetch afterwards finds no closure left.
        QCOMPARE(QCoro::waitFor(reopenMonth(asAdmin, id)).message(), QString());
        QCOMPARE(QCoro::waitFor(fetchClosures(asAdmin, kOrg)).valueOr({}).size(), 0);
    }

    void dailyHoursAreClampedAndAdminOnly()
    {
        // Its own organisation id, so rows from the closure test do not mix in.
        const QString org = QStringLiteral("7e000000-0000-0000-0000-0000000000e7");
        BackendClient chefClient(m_server->url(), m_server->anonKey());
        BackendClient workerClient(m_server->url(), m_server->anonKey());
        const QString chefId = signedIn(&chefClient, "chef-einstellungen@example.org");
        const QString workerId = signedIn(&workerClient, "max-einstellungen@example.org");
        QVERIFY(!chefId.isEmpty() && !workerId.isEmpty());
        QVERIFY2(
            m_server->sql(
                QStringLiteral("insert into organizations (id, name, owner_id) values ('%1', 'Einstellungen', '%2');"
                               "update profiles set organization_id = '%1', role = 'admin' where id = '%2';"
                               "update profiles set organization_id = '%1', role = 'member' where id = '%3';")
                    .arg(org, chefId, workerId)),
            qPrintable(m_server->error()));
        // One KvStore file shared by both providers.
        KvStore kv(m_tmp.filePath("settings-kv.sqlite"));
        account::AuthProvider chef(&chefClient, &kv), worker(&workerClient, &kv);
        // Each provider is started before the settings objects are built on top of it.
        QCoro::waitFor(chef.start());
        QCoro::waitFor(worker.start());
        TimeSettings chefSettings(&chef, &chefClient), workerSettings(&worker, &workerClient);

        // A worker is no admin: the setting is refused before anything is sent.
        QCOMPARE(QCoro::waitFor(workerSettings.updateDailyHoursAsync(8)).message(),
                 QStringLiteral("Nur Admins können diese Einstellung ändern"));

        // Reads the value straight from the table rather than from the client. The text from the
        // sql helper is trimmed before parsing.
        const auto stored = [&] {
            QString out;
            m_server->sql("select daily_hours from organizations where id = '" + org + "'", &out);
            return out.trimmed().toDouble();
        };
        // 30 hours is accepted but clamped to 24, both in the provider's organisation object and
        // in the table.
        QVERIFY(QCoro::waitFor(chefSettings.updateDailyHoursAsync(30)).ok());
        QCOMPARE(chef.organization().value("daily_hours").toDouble(), 24.0);
        QCOMPARE(stored(), 24.0);
        // 0 is raised to the lower bound of 1.
        QVERIFY(QCoro::waitFor(chefSettings.updateDailyHoursAsync(0)).ok());
        QCOMPARE(stored(), 1.0);

        // Waits up to 20 seconds for background loads to finish, so none is still running when the
        // providers, the store and the clients leave scope.
        QTRY_COMPARE_WITH_TIMEOUT(chef.backgroundLoads(), 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(worker.backgroundLoads(), 0, 20000);
    }

    void pushReachesColleaguesThroughTheServer()
    {
        // Own organisation id for this test.
        const QString org = QStringLiteral("7e000000-0000-0000-0000-0000000000a5");
        const QString chefEmail = QStringLiteral("chef-push@example.org");
        BackendClient chefSignUp(m_server->url(), m_server->anonKey());
        BackendClient workerClient(m_server->url(), m_server->anonKey());
        // The founder's account is created through a separate client. The device client below then
        // signs in fresh.
        const QString founderId = signedIn(&chefSignUp, chefEmail);
        const QString workerId = signedIn(&workerClient, "max-push@example.org");
        QVERIFY(!founderId.isEmpty() && !workerId.isEmpty());
        // The server names the sender by the profile's name.
        QVERIFY2(m_server->sql(
                     QStringLiteral("insert into organizations (id, name, owner_id) values ('%1', 'Push', '%2');"
                                    "update profiles set organization_id = '%1', role = 'admin', name = 'Erika Frame' "
                                    "where id = '%2';"
                                    "update profiles set organization_id = '%1', role = 'member' where id = '%3';")
                         .arg(org, founderId, workerId)),
                 qPrintable(m_server->error()));
        // Only the worker gets a token. The chef has none, and the counts below rely on that.
        QVERIFY(
            m_server->sql("UPDATE profiles SET push_token = 'ExponentPushToken[max]' WHERE id = '" + workerId + "'"));

        // The chef's device: its own client and session, signed in as at launch.
        BackendClient chefClient(m_server->url(), m_server->anonKey());
        chefClient.auth()->setSecretStore(new SecretStore("time-db-test", m_tmp.filePath("chef-device"), &chefClient));
        KvStore kv(m_tmp.filePath("push-kv.sqlite"));
        account::AuthProvider chef(&chefClient, &kv);
        QCoro::waitFor(chef.start());
        QVERIFY(QCoro::waitFor(chef.signInAsync(chefEmail, kPassword)).ok());
        const QString chefId = chef.userId();
        // The sender takes the device client and a lambda that returns the provider's current user
        // id.
        frame::PushSender push(&chefClient, [&] { return chef.userId(); });

        // The chef reminds the worker (who has a token) and himself (who has none).
        m_pushService->requests.clear();
        frame::PushResult r =
            QCoro::waitFor(sendReminderPushMulti(push, {workerId, chefId}, " Bitte Stunden nachtragen "));
        QVERIFY(r.ok());
        // One sent, because the chef's own id has no token. The spaces around the text are gone in
        // the message below.
        QCOMPARE(r->sent, 1);
        QCOMPARE(m_pushService->requests.size(), 1);
        const Recorded sent = m_pushService->requests.first();
        // The server forwards to the receiver under this path. A single request carries the one
        // message.
        QCOMPARE(sent.path, QStringLiteral("/--/api/v2/push/send"));
        const QJsonArray messages = QJsonDocument::fromJson(sent.body).array();
        QCOMPARE(messages.size(), 1);
        // The title uses the profile name set in the SQL above. The target is the token stored for
        // the worker.
        QCOMPARE(messages.first().toObject(), (QJsonObject{{"to", "ExponentPushToken[max]"},
                                                           {"sound", "default"},
                                                           {"title", "Erinnerung von Erika Frame"},
                                                           {"body", "Bitte Stunden nachtragen"}}));

        // A recipient outside the Organisation: refused, nothing sent, and the failure stays quiet.
        m_pushService->requests.clear();
        // The id belongs to no member of the organisation, so the server refuses and the receiver
        // gets no request.
        r = QCoro::waitFor(sendHoursPush(push, "00000000-0000-4000-8000-000000000001", "2026-12-14", "Halle", true));
        QVERIFY(!r.ok());
        QCOMPARE(m_pushService->requests.size(), 0);

        // Tokens never come back to a client, not even the sender's colleagues'.
        const Response profiles =
            QCoro::waitFor(chefClient.from("profiles_sichtbar").select("id,push_token").eq("id", workerId).exec());
        QVERIFY(profiles.ok());
        QVERIFY(profiles.rows().first().value("push_token").isNull());
        // Signs out and waits for background loads before the locals are destroyed.
        QVERIFY(QCoro::waitFor(chef.signOutAsync()).ok());
        QTRY_COMPARE_WITH_TIMEOUT(chef.backgroundLoads(), 0, 20000);
    }
};

QTEST_GUILESS_MAIN(TimeDbTest)
#include "tst_time_db.moc"
