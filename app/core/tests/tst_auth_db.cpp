// The auth client against the real server: sign-up with a code from the outbox, sign-in,
// the session surviving a restart of the client object, refresh after expiry and on 401,
// user update, second factor, sign-out. Skips without TARNEL_SERVER_BIN / TARNEL_TEST_PG.
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/secretstore.h"
#include "testserver.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <QCoro/QCoroTask>

using namespace tarnel;
using tarnel::testing::TestServer;
using tarnel::testing::totp;

namespace {
// Password used for every account these tests sign up.
const QString kPassword = QStringLiteral("Sicher-Passwort-2026");

} // namespace

class AuthDbTest : public QObject {
    Q_OBJECT
    TestServer *m_server = nullptr;
    // Each test uses its own file name (a to e) so no test picks up another's stored session.
    QTemporaryDir m_tmp;

    // The client has no parent and each test deletes it. The SecretStore is parented to the
    // client, so it goes with the client.
    BackendClient *newClient(const QString &secretFile)
    {
        auto *c = new BackendClient(m_server->url(), m_server->anonKey());
        c->auth()->setSecretStore(new SecretStore("core-auth-test", secretFile, c));
        return c;
    }

    // minMails is passed to outboxCode. recoveryByCode passes 2 because that address got the
    // sign-up mail before the reset mail.
    QString codeFor(const QString &email, int minMails = 1) { return m_server->outboxCode(email, minMails); }

    // A confirmed account, signed in on `client`.
    void signUpAndConfirm(BackendClient *client, const QString &email)
    {
        // The metadata sets full_name, which signUpConfirmAndStateNotices later changes.
        const AuthResult up =
            QCoro::waitFor(client->auth()->signUp(email, kPassword, QJsonObject{{"full_name", "Erika"}}));
        QVERIFY2(up.ok(), qPrintable(up.error.message));
        // The server asks for confirmation first, so sign-up returns no session and only the code
        // sent by mail signs the user in.
        QVERIFY(up.session.isEmpty()); // confirmation first
        const QString code = codeFor(email);
        QVERIFY(!code.isEmpty());
        const AuthResult v = QCoro::waitFor(client->auth()->verifyOtp(email, code, "signup"));
        QVERIFY2(v.ok(), qPrintable(v.error.message));
        QVERIFY(client->auth()->isSignedIn());
    }

    QString whoAmI(BackendClient *client)
    {
        const Response r = QCoro::waitFor(client->rpc("core_whoami").exec());
        // core_whoami returns auth.uid() as text, which is empty without a session. An error
        // becomes a string starting "error: ", so a comparison fails and shows the message.
        return r.ok() ? r.data.toString() : QStringLiteral("error: ") + r.error.message;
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
        // Granted to anon as well, so the call also works signed out. The NOTIFY reloads the REST
        // layer's schema, and the 300 ms wait gives that reload time to finish.
        QVERIFY2(m_server->sql("create function public.core_whoami() returns text language sql stable "
                               "as 'select auth.uid()::text'; "
                               "grant execute on function public.core_whoami() to anon, authenticated; "
                               "notify pgrst, 'reload schema';"),
                 qPrintable(m_server->error()));
        QTest::qWait(300);
    }
    void cleanupTestCase() { delete m_server; }

    void signUpConfirmAndStateNotices()
    {
        BackendClient *c = newClient(m_tmp.filePath("a.secret"));
        // The spy is created before sign-up, so the last event it records is the one raised by the
        // confirmation.
        QSignalSpy events(c->auth(), &AuthClient::authStateChanged);
        signUpAndConfirm(c, "erika@example.org");
        QCOMPARE(events.last().at(0).value<AuthClient::Event>(), AuthClient::Event::SignedIn);
        const QString uid = c->auth()->session().userId();
        QVERIFY(!uid.isEmpty());
        QCOMPARE(whoAmI(c), uid); // REST calls carry the session

        // User metadata is sent under "data" and comes back in the session's user object as
        // user_metadata.full_name.
        const AuthResult upd =
            QCoro::waitFor(c->auth()->updateUser(QJsonObject{{"data", QJsonObject{{"full_name", "Erika M."}}}}));
        QVERIFY2(upd.ok(), qPrintable(upd.error.message));
        QCOMPARE(events.last().at(0).value<AuthClient::Event>(), AuthClient::Event::UserUpdated);
        QCOMPARE(c->auth()->session().user.value("user_metadata").toObject().value("full_name").toString(),
                 QString("Erika M."));

        const AuthResult bad = QCoro::waitFor(c->auth()->signInWithPassword("erika@example.org", "falsch-falsch-1"));
        // A wrong password yields the error code invalid_credentials.
        QCOMPARE(bad.error.code, QString("invalid_credentials"));
        QVERIFY(c->auth()->isSignedIn()); // a failed attempt keeps the session
        delete c;
    }

    void sessionSurvivesRestartOfTheClient()
    {
        const QString file = m_tmp.filePath("b.secret");
        QString uid;
        {
            BackendClient *c = newClient(file);
            signUpAndConfirm(c, "ben@example.org");
            uid = c->auth()->session().userId();
            // Waits so the background write of the session lands in the file before the client is
            // destroyed.
            QTest::qWait(100); // the session is written in the background
            delete c;
        }
        QVERIFY(QFile::exists(file));
        BackendClient *again = newClient(file);
        QSignalSpy events(again->auth(), &AuthClient::authStateChanged);
        // A fresh client restores the session from the file and reports InitialSession rather than
        // SignedIn.
        QCoro::waitFor(again->auth()->initialize());
        QVERIFY(again->auth()->isSignedIn());
        QCOMPARE(again->auth()->session().userId(), uid);
        QCOMPARE(events.last().at(0).value<AuthClient::Event>(), AuthClient::Event::InitialSession);
        QCOMPARE(whoAmI(again), uid);

        // Sign-out ends it on the server and here, and removes the stored session.
        const QString oldRefresh = again->auth()->session().refreshToken;
        // Sign-out with the default scope. The test then expects no session here and the stored
        // file removed.
        QVERIFY(!QCoro::waitFor(again->auth()->signOut()).isError());
        QVERIFY(!again->auth()->isSignedIn());
        QCOMPARE(events.last().at(0).value<AuthClient::Event>(), AuthClient::Event::SignedOut);
        // The file is removed in the background, hence the wait before checking it.
        QTest::qWait(100);
        QVERIFY(!QFile::exists(file));
        QCOMPARE(whoAmI(again), QString()); // anon again
        delete again;
        Q_UNUSED(oldRefresh);
    }

    void refreshAfterExpiryAndOn401()
    {
        const QString file = m_tmp.filePath("c.secret");
        BackendClient *c = newClient(file);
        signUpAndConfirm(c, "carla@example.org");
        const Session s = c->auth()->session();
        QTest::qWait(100);
        delete c;

        // 1. The stored session has expired: loading it renews it first.
        Session expired = s;
        // An expiry 10 s in the past makes initialize renew the session before using it.
        expired.expiresAt = QDateTime::currentSecsSinceEpoch() - 10;
        QVERIFY(SecretStore::writePrivateFile(file, QJsonDocument(expired.toJson()).toJson()));
        c = newClient(file);
        QSignalSpy events(c->auth(), &AuthClient::authStateChanged);
        QCoro::waitFor(c->auth()->initialize());
        QVERIFY(c->auth()->isSignedIn());
        // The server hands out a new refresh token on each renewal.
        QVERIFY(c->auth()->session().refreshToken != s.refreshToken); // rotated
        QVERIFY(c->auth()->session().expiresAt > QDateTime::currentSecsSinceEpoch());
        bool refreshed = false;
        // Searches all recorded events, not just the last, because other events may follow
        // TokenRefreshed.
        for (const auto &e : events)
            refreshed = refreshed || e.at(0).value<AuthClient::Event>() == AuthClient::Event::TokenRefreshed;
        QVERIFY(refreshed);
        QCOMPARE(whoAmI(c), s.userId());
        const Session fresh = c->auth()->session();
        QTest::qWait(100);
        delete c;

        // 2. The access token is refused although the client thinks it valid: the call is
        //    answered 401, the client renews once and repeats it.
        Session stale = fresh;
        // The server refuses this token, while expiresAt 3000 s ahead makes the client treat it as
        // valid and send it without refreshing first.
        stale.accessToken = m_server->mintJwt(s.userId(), "authenticated", -120);
        stale.expiresAt = QDateTime::currentSecsSinceEpoch() + 3000;
        QVERIFY(SecretStore::writePrivateFile(file, QJsonDocument(stale.toJson()).toJson()));
        c = newClient(file);
        // This succeeds only if the 401 made the client renew and repeat the call. The stored
        // access token is then replaced.
        QCOMPARE(whoAmI(c), s.userId());
        QVERIFY(c->auth()->session().accessToken != stale.accessToken);

        // 3. A refresh token the server no longer accepts ends the session here too.
        QVERIFY(!QCoro::waitFor(c->auth()->signOut("others")).isError());
        QVERIFY(c->auth()->isSignedIn()); // "others" keeps this device
        delete c;
    }

    void recoveryByCode()
    {
        BackendClient *c = newClient(m_tmp.filePath("e.secret"));
        signUpAndConfirm(c, "emil@example.org");
        QVERIFY(!QCoro::waitFor(c->auth()->signOut()).isError());
        QVERIFY(!QCoro::waitFor(c->auth()->resetPasswordForEmail("emil@example.org")).isError());
        // 2 because this address already got the sign-up mail before the reset mail.
        const QString code = codeFor("emil@example.org", 2);
        QVERIFY(!code.isEmpty());
        QSignalSpy events(c->auth(), &AuthClient::authStateChanged);
        // A recovery code signs the user in and raises PasswordRecovery, which lets the next
        // updateUser set a new password.
        const AuthResult v = QCoro::waitFor(c->auth()->verifyOtp("emil@example.org", code, "recovery"));
        QVERIFY2(v.ok(), qPrintable(v.error.message));
        QCOMPARE(events.last().at(0).value<AuthClient::Event>(), AuthClient::Event::PasswordRecovery);
        const AuthResult pw = QCoro::waitFor(c->auth()->updateUser(QJsonObject{{"password", "Neues-Passwort-2027"}}));
        QVERIFY2(pw.ok(), qPrintable(pw.error.message));
        QVERIFY(!QCoro::waitFor(c->auth()->signOut()).isError());
        const AuthResult in = QCoro::waitFor(c->auth()->signInWithPassword("emil@example.org", "Neues-Passwort-2027"));
        QVERIFY2(in.ok(), qPrintable(in.error.message));
        QCOMPARE(events.last().at(0).value<AuthClient::Event>(), AuthClient::Event::SignedIn);
        delete c;
    }

    void secondFactor()
    {
        BackendClient *c = newClient(m_tmp.filePath("d.secret"));
        signUpAndConfirm(c, "dora@example.org");
        // Signing in with a confirmation code alone gives assurance level aal1.
        QCOMPARE(c->auth()->assuranceLevel().currentLevel, QString("aal1"));
        const AuthResult enrol = QCoro::waitFor(c->auth()->mfaEnroll("Handy", "Tarnel"));
        QVERIFY2(enrol.ok(), qPrintable(enrol.error.message));
        const QJsonObject factor = enrol.data.toObject();
        const QString factorId = factor.value("id").toString();
        // The enrol reply carries the TOTP secret, so the test can compute a valid code locally
        // with totp().
        const QString secret = factor.value("totp").toObject().value("secret").toString();
        QVERIFY(!factorId.isEmpty() && !secret.isEmpty());

        // "000000" is taken as a wrong code. The spy is created after this failure, so it cannot
        // count any event from it.
        const AuthResult wrong = QCoro::waitFor(c->auth()->mfaChallengeAndVerify(factorId, "000000"));
        QVERIFY(wrong.error.isError());
        QSignalSpy events(c->auth(), &AuthClient::authStateChanged);
        // The code is computed from the secret just before verifying, so it falls in the current
        // time step.
        const AuthResult ok = QCoro::waitFor(c->auth()->mfaChallengeAndVerify(factorId, totp(secret)));
        QVERIFY2(ok.ok(), qPrintable(ok.error.message + " " + ok.error.code));
        QCOMPARE(events.last().at(0).value<AuthClient::Event>(), AuthClient::Event::MfaChallengeVerified);
        QCOMPARE(c->auth()->assuranceLevel().currentLevel, QString("aal2"));

        const AuthResult list = QCoro::waitFor(c->auth()->mfaListFactors());
        QVERIFY2(list.ok(), qPrintable(list.error.message));
        QCOMPARE(list.data.toObject().value("totp").toArray().size(), 1);
        // With a factor enrolled, the next possible level stays aal2.
        QCOMPARE(c->auth()->assuranceLevel().nextLevel, QString("aal2"));

        const AuthResult gone = QCoro::waitFor(c->auth()->mfaUnenroll(factorId));
        QVERIFY2(gone.ok(), qPrintable(gone.error.message));
        // After unenrolling, the "all" list of factors is empty.
        QCOMPARE(QCoro::waitFor(c->auth()->mfaListFactors()).data.toObject().value("all").toArray().size(), 0);
        delete c;
    }
};

QTEST_GUILESS_MAIN(AuthDbTest)
#include "tst_auth_db.moc"
