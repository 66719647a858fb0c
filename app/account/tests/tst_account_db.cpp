// The account service against the real server and database: a business founded with an
// operator invitation, a worker joining by code, a failed join kept for the next start, the
// recovery code typed with blanks, member rules refused by the database with their texts, two
// authenticator apps, and a password change that keeps the raised session. Skips without TARNEL_SERVER_BIN /
// TARNEL_TEST_PG.
#include "account/accountrules.h"
#include "core/services.h"
#include "account/authprovider.h"
#include "account/memberservice.h"
#include "account/profileprovider.h"
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/appdialog.h"
#include "core/errorreporting.h"
#include "core/kvstore.h"
#include "core/offline/offlinecache.h"
#include "core/secretstore.h"
#include "../../core/tests/testserver.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <QCoro/QCoroTask>

using namespace tarnel;
using namespace tarnel::account;
using tarnel::testing::TestServer;
using tarnel::testing::totp;

namespace {
// Every account in these tests registers with this password. The recovery and password-change
// tests use it as the old password.
const QString kPassword = QStringLiteral("Sicher-Passwort-2026");

// QCoro::waitFor needs a default-constructible value; a Result has none.
template <class T> T awaitResult(QCoro::Task<T> task)
{
    // Wrapping the value in std::optional gives waitFor a default-constructible result. The
    // dereference always finds a value, since the wrapper returns whatever the inner task
    // returned.
    auto wrapped = [](QCoro::Task<T> t) -> QCoro::Task<std::optional<T>> { co_return co_await std::move(t); };
    return *QCoro::waitFor(wrapped(std::move(task)));
}

// A code that is not about to change and not the one last used with this secret (the server
// refuses a code used twice).
QString freshTotp(const QString &secret)
{
    // Remembers, per secret, the 30-second step in which a code was last handed out.
    static QHash<QString, qint64> lastStep;
    for (;;) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Waits while the current step has fewer than five seconds left (seconds 26 to 29), or its
        // code was already used. For example, at now % 30 == 10 in a step not yet used, the code
        // is returned at once.
        if (now % 30 <= 25 && lastStep.value(secret, -1) != now / 30) {
            lastStep.insert(secret, now / 30);
            return totp(secret);
        }
        // qWait keeps the event loop running while polling every 250 ms.
        QTest::qWait(250);
    }
}
} // namespace

// The slots run in their declared order. Later ones use the chef device, Organisation id and
// invite code left by earlier ones, all on one server and one KvStore.
class AccountDbTest : public QObject {
    Q_OBJECT
    TestServer *m_server = nullptr;
    QTemporaryDir m_tmp;
    KvStore *m_kv = nullptr;

    // One app install: its own client with its own secret file, an AuthProvider and a
    // MemberService.
    struct Device {
        BackendClient *client = nullptr;
        AuthProvider *auth = nullptr;
        MemberService *members = nullptr;
        ~Device()
        {
            // Loads started by change notices finish before the service goes.
            QTRY_COMPARE_WITH_TIMEOUT(auth->backgroundLoads(), 0, 20000);
            // Deleted in reverse of their use: MemberService holds pointers to the AuthProvider
            // and client, and AuthProvider holds the client.
            delete members;
            delete auth;
            delete client;
        }
    };

    Device *newDevice(const QString &name)
    {
        auto *d = new Device;
        d->client = new BackendClient(m_server->url(), m_server->anonKey());
        // The secret file is named after the device, so two devices share a stored session only
        // when given the same name.
        d->client->auth()->setSecretStore(new SecretStore("account-test", m_tmp.filePath(name + ".secret"), d->client));
        d->auth = new AuthProvider(d->client, m_kv);
        d->members = new MemberService(d->auth, d->client);
        // start() reads the stored session and loads the user's data before the device is handed
        // to the test.
        QCoro::waitFor(d->auth->start());
        return d;
    }

    // minMails is how many mails to the address must exist before a code is read. The recovery
    // test passes 2 so it skips the sign-up mail.
    QString codeFor(const QString &email, int minMails = 1) { return m_server->outboxCode(email, minMails); }

    // Confirms the address with the mailed code, then signs in through the service.
    void confirmAndSignIn(Device *d, const QString &email, const QString &password = kPassword)
    {
        const QString code = codeFor(email);
        QVERIFY2(!code.isEmpty(), "no confirmation mail");
        {
            // Confirmed elsewhere, as by the link in the mail.
            BackendClient browser(m_server->url(), m_server->anonKey());
            browser.auth()->setSecretStore(new SecretStore("account-test", m_tmp.filePath("browser.secret"), &browser));
            const AuthResult v = QCoro::waitFor(browser.auth()->verifyOtp(email, code, "signup"));
            QVERIFY2(v.ok(), qPrintable(v.error.message));
            // Signing the browser out afterwards leaves the device's session as the user's only
            // new one.
            QVERIFY(!QCoro::waitFor(browser.auth()->signOut()).isError());
        }
        const Status signedIn = QCoro::waitFor(d->auth->signInAsync(email, password));
        QVERIFY2(signedIn.ok(), qPrintable(signedIn.message()));
    }

    // Sends a REST request authorised with the server's service key instead of a user session, for
    // setting up rows the users could not write. The part of path after "?" is passed as the
    // query.
    bool service(const QByteArray &method, const QString &path, const QJsonValue &body, QJsonDocument *out = nullptr)
    {
        BackendClient c(m_server->url(), m_server->anonKey());
        const HeaderList headers{{"Content-Type", "application/json"},
                                 {"apikey", m_server->anonKey().toUtf8()},
                                 {"Prefer", "return=representation"}};
        // A null body sends no payload; an array or object is sent as compact JSON.
        const QByteArray payload =
            body.isNull() ? QByteArray()
                          : (body.isArray() ? QJsonDocument(body.toArray()) : QJsonDocument(body.toObject()))
                                .toJson(QJsonDocument::Compact);
        const HttpResult r = QCoro::waitFor(c.http(method, c.endpoint(path.section('?', 0, 0), path.section('?', 1)),
                                                   headers, payload, m_server->serviceKey()));
        if (out)
            *out = QJsonDocument::fromJson(r.body);
        if (!r.success())
            qWarning() << "service call failed" << r.status << r.body;
        return r.success();
    }

    QString m_chefEmail = QStringLiteral("chef@musterbau.example");
    QString m_orgId;
    QString m_inviteCode;
    Device *m_chef = nullptr;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TARNEL_NO_KEYCHAIN", "1");
        // AppDialog is provided as a service so the failed-join test can count the dialogs
        // AuthProvider raises.
        tarnel::provide(new AppDialog(this));
        m_server = new TestServer;
        // The whole case is skipped when TestServer reports a skip reason.
        if (!m_server->skipReason().isEmpty())
            QSKIP(qPrintable(m_server->skipReason()));
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        m_kv = new KvStore(m_tmp.filePath("kv.sqlite"));
    }

    void cleanupTestCase()
    {
        // ACCOUNT_TEST_SERVER_LOG=1 shows the server's request lines.
        if (qEnvironmentVariableIsSet("ACCOUNT_TEST_SERVER_LOG") && m_server) {
            QTest::qWait(500);
            qInfo().noquote() << m_server->log();
        }
        // The chef device goes before the KvStore its AuthProvider writes to.
        delete m_chef;
        delete m_kv;
        delete m_server;
    }

    void chefFoundsBusinessWithOperatorInvitation()
    {
        QVERIFY(service("POST", "/rest/v1/operator_invitations",
                        QJsonObject{{"token", "TARNELINV2026"}, {"company_name", "Musterbau GmbH"}}));
        m_chef = newDevice("chef");

        // Step 1 of the screen: the token typed in lower case with blanks is recognised.
        const Result<InviteCheck> valid = awaitResult(m_chef->auth->validateInvitationTokenAsync(" tarnelinv2026 "));
        QVERIFY2(valid.ok(), qPrintable(valid.message()));
        QVERIFY(valid->valid);
        QCOMPARE(valid->name, QStringLiteral("Musterbau GmbH"));
        // valueOr({}) makes an error count as not valid, so the check holds whether the server
        // refuses or answers invalid.
        QVERIFY(!awaitResult(m_chef->auth->validateInvitationTokenAsync("FALSCH123")).valueOr({}).valid);

        // The Organisation name and address are given with blanks; the checks below expect them
        // stored trimmed. birthdayToIso turns "1.2.1990" into "1990-02-01".
        const Status registered = QCoro::waitFor(m_chef->auth->registerAsAdminAsync(
            "Erika Muster", " Musterbau GmbH ", m_chefEmail, kPassword, " tarnelinv2026 ", "Zimmerei",
            QVariantMap{{"address", " Musterstraße 12 "},
                        {"zip", "80331"},
                        {"city", "München"},
                        {"phone", "089 1"},
                        {"orgEmail", "info@musterbau.example"},
                        {"ceo", "Erika Muster"}},
            birthdayToIso("1.2.1990"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)));
        QVERIFY2(registered.ok(), qPrintable(registered.message()));
        // The Organisation is created from the sign-up metadata during the load that follows this
        // sign-in.
        confirmAndSignIn(m_chef, m_chefEmail);

        const QJsonObject org = m_chef->auth->organization();
        QVERIFY2(!org.isEmpty(), "the sign-up was finished and the Organisation loaded");
        QCOMPARE(org.value("name").toString(), QStringLiteral("Musterbau GmbH"));
        QCOMPARE(org.value("address").toString(), QStringLiteral("Musterstraße 12"));
        m_inviteCode = org.value("invite_code").toString();
        QVERIFY2(isInviteCode(m_inviteCode), qPrintable(m_inviteCode));
        QVERIFY(m_chef->auth->isOwner());
        const QJsonObject profile = m_chef->auth->profile();
        QCOMPARE(profile.value("role").toString(), QStringLiteral("admin"));
        QCOMPARE(profile.value("birthday").toString(), QStringLiteral("1990-02-01"));
        QVERIFY(!profile.value("agb_accepted_at").toString().isEmpty());
        m_orgId = org.value("id").toString();
        // The metadata is gone once the business exists, and the invitation is used up.
        QVERIFY(!m_chef->auth->session().user.value("user_metadata").toObject().contains("pendingRole"));
        QVERIFY(!awaitResult(m_chef->auth->validateInvitationTokenAsync("TARNELINV2026")).valueOr({}).valid);
        // The offline copies are kept per user.
        QVERIFY(m_kv->value("tarnel_cache:" + m_chef->auth->userId() + ":auth_organization").has_value());
    }

    // Without a server the last copies show; copies an older build left in the bare form
    // count as absent instead of being read as something they are not.
    void offlineStartReadsTheSharedCache()
    {
        QVERIFY(m_chef);
        const QString uid = m_chef->auth->userId();
        // cacheGet reads the same entry AuthProvider wrote, in the cache's wrapped form.
        const std::optional<CacheEntry> stored = cacheGet(uid, QStringLiteral("auth_organization"), m_kv);
        QVERIFY(stored.has_value());
        QCOMPARE(stored->data.toObject().value("id").toString(), m_orgId);

        const auto offlineDevice = [&] {
            auto *d = new Device;
            // Nothing listens on port 1 of the local host, so every request of this device fails.
            d->client = new BackendClient(QUrl(QStringLiteral("http://127.0.0.1:1")), m_server->anonKey());
            // The chef's stored session, read by a device that cannot reach the server.
            d->client->auth()->setSecretStore(
                new SecretStore("account-test", m_tmp.filePath("chef.secret"), d->client));
            d->auth = new AuthProvider(d->client, m_kv);
            d->members = new MemberService(d->auth, d->client);
            QCoro::waitFor(d->auth->start());
            return std::unique_ptr<Device>(d);
        };
        {
            const auto d = offlineDevice();
            QVERIFY(d->auth->loaded());
            QCOMPARE(d->auth->userId(), uid);
            QCOMPARE(d->auth->profile().value("role").toString(), QStringLiteral("admin"));
            QCOMPARE(d->auth->organization().value("id").toString(), m_orgId);
        }

        const QString profileKey = cacheKey(uid, QStringLiteral("auth_profile"));
        const QString orgKey = cacheKey(uid, QStringLiteral("auth_organization"));
        const std::optional<QString> profileText = m_kv->value(profileKey);
        const std::optional<QString> orgText = m_kv->value(orgKey);
        QVERIFY(profileText && orgText);
        // Gives the object as plain compact JSON, without the cache entry's wrapping, which the
        // next device is expected to treat as no copy.
        const auto bare = [](const QJsonObject &o) {
            return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
        };
        QVERIFY(m_kv->set(profileKey, bare(m_chef->auth->profile())));
        QVERIFY(m_kv->set(orgKey, bare(m_chef->auth->organization())));
        {
            const auto d = offlineDevice();
            QVERIFY(d->auth->loaded());
            // Still loaded, but with empty profile and Organisation: the bare copies were not
            // read.
            QVERIFY(d->auth->profile().isEmpty());
            QVERIFY(d->auth->organization().isEmpty());
        }
        // The wrapped copies are put back for later slots.
        QVERIFY(m_kv->set(profileKey, *profileText));
        QVERIFY(m_kv->set(orgKey, *orgText));
    }

    void workerJoinsByCode()
    {
        QVERIFY(!m_inviteCode.isEmpty());
        std::unique_ptr<Device> w(newDevice("worker"));
        // The code is typed in lower case and is still recognised.
        const Result<InviteCheck> check = awaitResult(w->auth->validateInviteCodeAsync(m_inviteCode.toLower()));
        QVERIFY2(check.ok(), qPrintable(check.message()));
        QVERIFY(check->valid);
        QCOMPARE(check->name, QStringLiteral("Musterbau GmbH"));

        const QString email = QStringLiteral("max@musterbau.example");
        const Status registered = QCoro::waitFor(w->auth->registerAsMemberAsync(
            "Max Mustermann", " " + m_inviteCode.toLower() + " ", email, kPassword, QString(), QString()));
        QVERIFY2(registered.ok(), qPrintable(registered.message()));
        confirmAndSignIn(w.get(), email);
        QCOMPARE(w->auth->organization().value("id").toString(), m_orgId);
        QCOMPARE(w->auth->profile().value("role").toString(), QStringLiteral("member"));
        QCOMPARE(w->auth->profile().value("name").toString(), QStringLiteral("Max Mustermann"));
        QVERIFY(!w->auth->isOwner());

        // The drawer's profile: name and job title written to the own row and read back.
        ProfileProvider profile(w->auth, w->client);
        QCOMPARE(profile.company(), QStringLiteral("Musterbau GmbH"));
        QVERIFY(QCoro::waitFor(profile.updateProfileAsync(QStringLiteral("Max M."), QStringLiteral("Zimmerer"))).ok());
        QCOMPARE(profile.name(), QStringLiteral("Max M."));
        QCOMPARE(profile.role(), QStringLiteral("Zimmerer"));
    }

    void inviteCodeRotationRetriesOnATakenCode()
    {
        QVERIFY(m_chef);
        // Another Organisation already holds TAKEN2, so the first try hits the unique key.
        QVERIFY(m_server->sql("INSERT INTO organizations (name, invite_code) VALUES ('Belegt', 'TAKEN2')"));
        QStringList codes{QStringLiteral("TAKEN2"), QStringLiteral("FRE5H7")};
        // codes is captured by reference; each call takes the next entry.
        m_chef->members->setInviteCodeGenerator([&codes] { return codes.takeFirst(); });
        const Result<QString> r = awaitResult(m_chef->members->rotateInviteCodeAsync());
        // The default generator is restored before any check, so a failing check cannot leave the
        // test generator in place.
        m_chef->members->setInviteCodeGenerator(generateInviteCode);
        QVERIFY2(r.ok(), qPrintable(r.message()));
        QCOMPARE(r.value(), QStringLiteral("FRE5H7"));
        // Both codes were drawn: exactly two tries were made.
        QVERIFY(codes.isEmpty());
        QCOMPARE(m_chef->auth->organization().value("invite_code").toString(), QStringLiteral("FRE5H7"));
        QString stored;
        QVERIFY(m_server->sql("SELECT invite_code FROM organizations WHERE id = '" + m_orgId + "'", &stored));
        QCOMPARE(stored.trimmed(), QStringLiteral("FRE5H7"));
        // Later slots join with the new code.
        m_inviteCode = QStringLiteral("FRE5H7");
    }

    void memberRulesAndSessionEnd()
    {
        QVERIFY(m_chef);
        std::unique_ptr<Device> w(newDevice("member"));
        const QString email = QStringLiteral("mia@musterbau.example");
        QVERIFY(
            QCoro::waitFor(w->auth->registerAsMemberAsync("Mia", m_inviteCode, email, kPassword, QString(), QString()))
                .ok());
        confirmAndSignIn(w.get(), email);
        const QString chefId = m_chef->auth->userId();
        const QString miaId = w->auth->userId();
        MemberService *chef = m_chef->members;

        // The database refuses; its codes become the texts.
        QCOMPARE(QCoro::waitFor(chef->setMemberRoleAsync(chefId, "member")).message(),
                 QStringLiteral("Die Rolle des Besitzers kann nicht geändert werden."));
        QCOMPARE(QCoro::waitFor(chef->removeMemberAsync(chefId)).message(),
                 QStringLiteral("Der Besitzer kann nicht aus dem Betrieb entfernt werden."));
        // A worker is told in German that only the admin role may sign others out; the code
        // comes from the database.
        const Result<int> denied = awaitResult(w->members->endSessionsAsync(chefId));
        QCOMPARE(denied.message(), QStringLiteral("Nur ein Chef darf andere Mitarbeiter abmelden."));

        // Promoted and demoted again: with two admins the demotion is allowed.
        QVERIFY(QCoro::waitFor(chef->setMemberRoleAsync(miaId, "admin")).ok());
        // Reloads Mia's held profile so the promotion shows on her device.
        QCoro::waitFor(w->auth->refreshProfileAsync());
        QCOMPARE(w->auth->profile().value("role").toString(), QStringLiteral("admin"));
        const Result<int> owner = awaitResult(w->members->endSessionsAsync(chefId));
        QCOMPARE(owner.message(),
                 QStringLiteral("Der Inhaber des Betriebs kann nicht von jemand anderem abgemeldet werden."));
        // An admin who is not the owner changes no roles, not even his own.
        QCOMPARE(QCoro::waitFor(w->members->setMemberRoleAsync(miaId, "polier")).message(),
                 QStringLiteral("Rollen ändern und Mitarbeiter entfernen kann nur der Inhaber des Betriebs."));
        // Mia is demoted again, which the database allows while two admins exist.
        QVERIFY(QCoro::waitFor(chef->setMemberRoleAsync(miaId, "member")).ok());

        // The chef signs Mia out everywhere.
        const Result<int> ended = awaitResult(chef->endSessionsAsync(miaId));
        QVERIFY2(ended.ok(), qPrintable(ended.message()));
        // At least Mia's own device session was ended.
        QVERIFY(ended.value() >= 1);
    }

    void failedJoinIsRetriedAtTheNextStart()
    {
        std::unique_ptr<Device> w(newDevice("late"));
        const QString email = QStringLiteral("lena@musterbau.example");
        // No Organisation holds ZZZZZZ, and 31.02.1990 is no real date. Registration still
        // succeeds because the join runs later.
        const Status registered =
            QCoro::waitFor(w->auth->registerAsMemberAsync("Lena", "ZZZZZZ", email, kPassword, "31.02.1990", QString()));
        QVERIFY2(registered.ok(), qPrintable(registered.message()));
        auto *dialogs = tarnel::service<AppDialog>();
        const int before = dialogs->pending();
        confirmAndSignIn(w.get(), email);
        QVERIFY(w->auth->organization().isEmpty());
        // The failed join raised exactly one dialog.
        QCOMPARE(dialogs->pending(), before + 1);
        QCOMPARE(dialogs->title(), QStringLiteral("Beitritt fehlgeschlagen"));
        // The metadata stays for the next start; loads of this start do not try again.
        QCOMPARE(w->auth->session().user.value("user_metadata").toObject().value("pendingRole").toString(),
                 QStringLiteral("member"));
        // A second load in the same start finds the user already tried and raises no new dialog.
        QCoro::waitFor(w->auth->loadUserData());
        QCOMPARE(dialogs->pending(), before + 1);

        // The chef hands out that code; the next start finishes the join.
        QVERIFY(service("PATCH", "/rest/v1/organizations?id=eq." + m_orgId, QJsonObject{{"invite_code", "ZZZZZZ"}}));
        // Acts as a new start of the app, so the next load tries the join again.
        w->auth->resetFinishAttempts();
        QCoro::waitFor(w->auth->loadUserData());
        QCOMPARE(w->auth->organization().value("id").toString(), m_orgId);
        QVERIFY(!w->auth->session().user.value("user_metadata").toObject().contains("pendingRole"));
        // An impossible birthday was never sent.
        QVERIFY(w->auth->profile().value("birthday").isNull());
        // Dialogs left open are dismissed so later counts start clean.
        while (dialogs->active())
            dialogs->dismiss();
        // The Organisation gets its code back for later slots.
        QVERIFY(
            service("PATCH", "/rest/v1/organizations?id=eq." + m_orgId, QJsonObject{{"invite_code", m_inviteCode}}));
    }

    void recoveryCodeTypedWithBlanks()
    {
        std::unique_ptr<Device> d(newDevice("recovery"));
        const QString email = QStringLiteral("rita@musterbau.example");
        QVERIFY(
            QCoro::waitFor(d->auth->registerAsMemberAsync("Rita", m_inviteCode, email, kPassword, QString(), QString()))
                .ok());
        confirmAndSignIn(d.get(), email);
        QVERIFY(QCoro::waitFor(d->auth->signOutAsync()).ok());

        // The address is given with blanks around it and still accepted.
        QVERIFY(QCoro::waitFor(d->auth->resetPasswordAsync(" " + email + " ")).ok());
        const QString code = codeFor(email, 2);
        QVERIFY(!code.isEmpty());
        QString spaced;
        // Every character is followed by a blank; 123456 becomes "1 2 3 4 5 6 ".
        for (QChar c : code)
            spaced += c + QStringLiteral(" ");
        const Status verified = QCoro::waitFor(d->auth->verifyRecoveryCodeAsync(email, spaced));
        QVERIFY2(verified.ok(), qPrintable(verified.message()));
        QVERIFY(d->auth->passwordRecovery());
        const QString newPassword = QStringLiteral("Neues-Passwort-2027");
        QVERIFY(QCoro::waitFor(d->auth->updatePasswordAsync(newPassword)).ok());
        QVERIFY(QCoro::waitFor(d->auth->finishPasswordRecoveryAsync()).ok());
        QVERIFY(!d->auth->passwordRecovery());
        // Finishing the recovery signs the user out; only the new password signs in afterwards.
        QVERIFY(!d->client->auth()->isSignedIn());
        QCOMPARE(QCoro::waitFor(d->auth->signInAsync(email, kPassword)).message(),
                 QStringLiteral("E-Mail-Adresse oder Passwort stimmt nicht."));
        QVERIFY(QCoro::waitFor(d->auth->signInAsync(email, newPassword)).ok());
    }

    void twoAuthenticatorsAndPasswordChangeKeepsRaisedSession()
    {
        QVERIFY(m_chef);
        AuthProvider *a = m_chef->auth;
        // A blank name gives the first factor the name "Authenticator".
        const Result<MfaEnrollment> first = awaitResult(a->enrollMfaAsync("  "));
        QVERIFY2(first.ok(), qPrintable(first.message()));
        QVERIFY(first->qrCode.contains("svg"));
        QVERIFY2(QCoro::waitFor(a->confirmMfaEnrollmentAsync(first->factorId, freshTotp(first->secret))).ok(),
                 "first way");
        QVERIFY(a->hasMfaEnabled());

        // An abandoned enrolment is discarded; a further way is named after the first.
        const Result<MfaEnrollment> abandoned = awaitResult(a->enrollMfaAsync(""));
        QVERIFY2(abandoned.ok(), qPrintable(abandoned.message()));
        // Discarding the unconfirmed enrolment lets the next one be named "Authenticator (2)".
        QVERIFY(QCoro::waitFor(a->discardMfaDraftsAsync()).ok());
        const Result<MfaEnrollment> second = awaitResult(a->enrollMfaAsync(""));
        QVERIFY2(second.ok(), qPrintable(second.message()));
        QVERIFY(QCoro::waitFor(a->confirmMfaEnrollmentAsync(second->factorId, freshTotp(second->secret))).ok());
        const Result<QList<MfaFactor>> list = awaitResult(a->mfaFactorsAsync());
        QVERIFY(list.ok());
        QStringList names;
        for (const auto &f : list.value()) {
            QCOMPARE(f.status, QStringLiteral("verified"));
            names << f.name;
        }
        QCOMPARE(names, QStringList({"Authenticator", "Authenticator (2)"}));

        // A new sign-in waits for the code; one from the second app is accepted.
        QVERIFY(QCoro::waitFor(a->signOutAsync()).ok());
        QVERIFY(QCoro::waitFor(a->signInAsync(m_chefEmail, kPassword)).ok());
        // With verified factors, a password sign-in waits for a code before the session counts as
        // complete.
        QVERIFY(a->mfaPending());
        QVERIFY2(QCoro::waitFor(a->verifyMfaAsync(freshTotp(second->secret))).ok(), "code of the second app");
        QVERIFY(!a->mfaPending());

        // Changing the password checks the current one without touching the raised session.
        const Session before = m_chef->client->auth()->session();
        // The raised session's access token carries the aal2 claim.
        QCOMPARE(decodeJwtClaims(before.accessToken).value("aal").toString(), QStringLiteral("aal2"));
        QCOMPARE(QCoro::waitFor(a->changePasswordAsync("Falsches-Passwort-1", "Noch-Ein-Passwort-9")).message(),
                 QStringLiteral("Das aktuelle Passwort ist falsch."));
        // A new password that checkPassword refuses is refused with the same text.
        QCOMPARE(QCoro::waitFor(a->changePasswordAsync(kPassword, "kurz")).message(), checkPassword("kurz").errorText);
        const Status changed = QCoro::waitFor(a->changePasswordAsync(kPassword, "Noch-Ein-Passwort-9"));
        QVERIFY2(changed.ok(), qPrintable(changed.message()));
        // The same access token: the change did not replace the raised session.
        QCOMPARE(m_chef->client->auth()->session().accessToken, before.accessToken);
        QVERIFY(!a->mfaPending());
        QString sessions;
        QVERIFY(m_server->sql("select count(*) from auth.sessions where user_id = '" + a->userId() + "'", &sessions));
        QCOMPARE(sessions.trimmed(), QStringLiteral("1")); // the check's own session is gone, this one stays
        QVERIFY(QCoro::waitFor(a->signOutAsync()).ok());
        QVERIFY(QCoro::waitFor(a->signInAsync(m_chefEmail, "Noch-Ein-Passwort-9")).ok());
        // A sign-in with the new password still waits for the second factor.
        QVERIFY(a->mfaPending());
    }
};

QTEST_MAIN(AccountDbTest)
#include "tst_account_db.moc"
