// The account service against the real server and database: a business founded with an
// operator invitation, a worker joining by code, a failed join kept for the next start, the
// recovery code typed with blanks, daily hours clamped, two authenticator apps, and a password
// change that keeps the raised session. Skips without TARNEL_SERVER_BIN / TARNEL_TEST_PG.
#include "account/accountrules.h"
#include "core/services.h"
#include "account/authprovider.h"
#include "account/profileprovider.h"
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/appdialog.h"
#include "core/errorreporting.h"
#include "core/kvstore.h"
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
const QString kPassword = QStringLiteral("Sicher-Passwort-2026");



// A code that is not about to change and not the one last used with this secret (the server
// refuses a code used twice).
QString freshTotp(const QString &secret)
{
    static QHash<QString, qint64> lastStep;
    for (;;) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        if (now % 30 <= 25 && lastStep.value(secret, -1) != now / 30) {
            lastStep.insert(secret, now / 30);
            return totp(secret);
        }
        QTest::qWait(250);
    }
}
} // namespace

class AccountDbTest : public QObject
{
    Q_OBJECT
    TestServer *m_server = nullptr;
    QTemporaryDir m_tmp;
    KvStore *m_kv = nullptr;

    struct Device
    {
        BackendClient *client = nullptr;
        AuthProvider *auth = nullptr;
        ~Device()
        {
            // Loads started by change notices finish before the service goes.
            QTRY_COMPARE_WITH_TIMEOUT(auth->backgroundLoads(), 0, 20000);
            delete auth;
            delete client;
        }
    };

    Device *newDevice(const QString &name)
    {
        auto *d = new Device;
        d->client = new BackendClient(m_server->url(), m_server->anonKey());
        d->client->auth()->setSecretStore(new SecretStore("account-test", m_tmp.filePath(name + ".secret"), d->client));
        d->auth = new AuthProvider(d->client, m_kv);
        QCoro::waitFor(d->auth->start());
        return d;
    }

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
            QVERIFY(!QCoro::waitFor(browser.auth()->signOut()).isError());
        }
        const QString err = QCoro::waitFor(d->auth->signInAsync(email, password));
        QVERIFY2(err.isEmpty(), qPrintable(err));
    }

    bool service(const QByteArray &method, const QString &path, const QJsonValue &body, QJsonDocument *out = nullptr)
    {
        BackendClient c(m_server->url(), m_server->anonKey());
        const HeaderList headers{{"Content-Type", "application/json"}, {"apikey", m_server->anonKey().toUtf8()},
                                 {"Prefer", "return=representation"}};
        const QByteArray payload = body.isNull() ? QByteArray()
                                                 : (body.isArray() ? QJsonDocument(body.toArray()) : QJsonDocument(body.toObject()))
                                                       .toJson(QJsonDocument::Compact);
        const HttpResult r = QCoro::waitFor(c.http(method, c.endpoint(path.section('?', 0, 0), path.section('?', 1)), headers,
                                                   payload, m_server->serviceKey()));
        if (out)
            *out = QJsonDocument::fromJson(r.body);
        if (!r.success())
            qWarning() << "service call failed" << r.status << r.body;
        return r.success();
    }

    QJsonObject orgRow(const QString &id)
    {
        QJsonDocument doc;
        if (!service("GET", "/rest/v1/organizations?select=*&id=eq." + id, QJsonValue::Null, &doc))
            return {};
        return doc.array().first().toObject();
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
        tarnel::provide(new AppDialog(this));
        m_server = new TestServer;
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
        const QVariantMap valid = QCoro::waitFor(m_chef->auth->validateInvitationTokenAsync(" tarnelinv2026 "));
        QVERIFY(valid.value("valid").toBool());
        QCOMPARE(valid.value("name").toString(), QStringLiteral("Musterbau GmbH"));
        QVERIFY(!QCoro::waitFor(m_chef->auth->validateInvitationTokenAsync("FALSCH123")).value("valid").toBool());

        const QString err = QCoro::waitFor(m_chef->auth->registerAsAdminAsync(
            "Erika Muster", " Musterbau GmbH ", m_chefEmail, kPassword, " tarnelinv2026 ", "Zimmerei",
            QVariantMap{{"address", " Musterstraße 12 "}, {"zip", "80331"}, {"city", "München"}, {"phone", "089 1"},
                        {"orgEmail", "info@musterbau.example"}, {"ceo", "Erika Muster"}},
            geburtstagZuIso("1.2.1990"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)));
        QVERIFY2(err.isEmpty(), qPrintable(err));
        confirmAndSignIn(m_chef, m_chefEmail);

        const QJsonObject org = m_chef->auth->organization();
        QVERIFY2(!org.isEmpty(), "the sign-up was finished and the Organisation loaded");
        QCOMPARE(org.value("name").toString(), QStringLiteral("Musterbau GmbH"));
        QCOMPARE(org.value("address").toString(), QStringLiteral("Musterstraße 12"));
        m_inviteCode = org.value("invite_code").toString();
        QVERIFY2(istEinladungscode(m_inviteCode), qPrintable(m_inviteCode));
        QVERIFY(m_chef->auth->isOwner());
        const QJsonObject profile = m_chef->auth->profile();
        QCOMPARE(profile.value("role").toString(), QStringLiteral("admin"));
        QCOMPARE(profile.value("birthday").toString(), QStringLiteral("1990-02-01"));
        QVERIFY(!profile.value("agb_accepted_at").toString().isEmpty());
        m_orgId = org.value("id").toString();
        // The metadata is gone once the business exists, and the invitation is used up.
        QVERIFY(!m_chef->auth->session().user.value("user_metadata").toObject().contains("pendingRole"));
        QVERIFY(!QCoro::waitFor(m_chef->auth->validateInvitationTokenAsync("TARNELINV2026")).value("valid").toBool());
        // The offline copies are kept per user.
        QVERIFY(m_kv->value("tarnel_cache:" + m_chef->auth->userId() + ":auth_organization").has_value());
    }

    void workerJoinsByCode()
    {
        QVERIFY(!m_inviteCode.isEmpty());
        std::unique_ptr<Device> w(newDevice("worker"));
        const QVariantMap check = QCoro::waitFor(w->auth->validateInviteCodeAsync(m_inviteCode.toLower()));
        QVERIFY(check.value("valid").toBool());
        QCOMPARE(check.value("name").toString(), QStringLiteral("Musterbau GmbH"));

        const QString email = QStringLiteral("max@musterbau.example");
        const QString err = QCoro::waitFor(w->auth->registerAsMemberAsync("Max Mustermann", " " + m_inviteCode.toLower() + " ",
                                                                          email, kPassword, QString(), QString()));
        QVERIFY2(err.isEmpty(), qPrintable(err));
        confirmAndSignIn(w.get(), email);
        QCOMPARE(w->auth->organization().value("id").toString(), m_orgId);
        QCOMPARE(w->auth->profile().value("role").toString(), QStringLiteral("member"));
        QCOMPARE(w->auth->profile().value("name").toString(), QStringLiteral("Max Mustermann"));
        QVERIFY(!w->auth->isOwner());

        // The drawer's profile: name and job title written to the own row and read back.
        ProfileProvider profile(w->auth, w->client);
        QCOMPARE(profile.company(), QStringLiteral("Musterbau GmbH"));
        QVERIFY(QCoro::waitFor(profile.updateProfileAsync(QStringLiteral("Max M."), QStringLiteral("Zimmerer"))).isEmpty());
        QCOMPARE(profile.name(), QStringLiteral("Max M."));
        QCOMPARE(profile.role(), QStringLiteral("Zimmerer"));
        // A worker is no admin: the setting is refused before anything is sent.
        QCOMPARE(QCoro::waitFor(w->auth->updateDailyHoursAsync(8)), QStringLiteral("Nur Admins können diese Einstellung ändern"));
    }

    void inviteCodeRotationRetriesOnATakenCode()
    {
        QVERIFY(m_chef);
        QVERIFY(m_server->sql("INSERT INTO organizations (name, invite_code) VALUES ('Belegt', 'TAKEN2')"));
        QStringList codes{QStringLiteral("TAKEN2"), QStringLiteral("FRE5H7")};
        m_chef->auth->setInviteCodeGenerator([&codes] { return codes.takeFirst(); });
        const QVariantMap r = QCoro::waitFor(m_chef->auth->rotateInviteCodeAsync()).toVariant();
        m_chef->auth->setInviteCodeGenerator(erzeugeEinladungscode);
        QVERIFY2(r.value("fehler").toString().isEmpty(), qPrintable(r.value("fehler").toString()));
        QCOMPARE(r.value("code").toString(), QStringLiteral("FRE5H7"));
        QVERIFY(codes.isEmpty());
        QCOMPARE(m_chef->auth->organization().value("invite_code").toString(), QStringLiteral("FRE5H7"));
        QString stored;
        QVERIFY(m_server->sql("SELECT invite_code FROM organizations WHERE id = '" + m_orgId + "'", &stored));
        QCOMPARE(stored.trimmed(), QStringLiteral("FRE5H7"));
        m_inviteCode = QStringLiteral("FRE5H7");
    }

    void memberRulesAndSessionEnd()
    {
        QVERIFY(m_chef);
        std::unique_ptr<Device> w(newDevice("member"));
        const QString email = QStringLiteral("mia@musterbau.example");
        QVERIFY(QCoro::waitFor(w->auth->registerAsMemberAsync("Mia", m_inviteCode, email, kPassword, QString(), QString())).isEmpty());
        confirmAndSignIn(w.get(), email);
        const QString chefId = m_chef->auth->userId();
        const QString miaId = w->auth->userId();
        AuthProvider *chef = m_chef->auth;

        QCOMPARE(QCoro::waitFor(chef->setMemberRoleAsync(chefId, "member")),
                 QStringLiteral("Die Rolle des Besitzers kann nicht geändert werden."));
        QCOMPARE(QCoro::waitFor(chef->removeMemberAsync(chefId)),
                 QStringLiteral("Der Besitzer kann nicht aus dem Betrieb entfernt werden."));
        // A worker is told in German that only the admin role may sign others out; the code
        // comes from the database.
        const SitzungenErgebnis denied = QCoro::waitFor(w->auth->sitzungenBeendenAsync(chefId));
        QCOMPARE(denied.fehler, QStringLiteral("Nur ein Chef darf andere Mitarbeiter abmelden."));

        // Promoted and demoted again: with two admins the demotion is allowed.
        QVERIFY(QCoro::waitFor(chef->setMemberRoleAsync(miaId, "admin")).isEmpty());
        QCoro::waitFor(w->auth->refreshProfileAsync());
        QCOMPARE(w->auth->profile().value("role").toString(), QStringLiteral("admin"));
        const SitzungenErgebnis owner = QCoro::waitFor(w->auth->sitzungenBeendenAsync(chefId));
        QCOMPARE(owner.fehler, QStringLiteral("Der Inhaber des Betriebs kann nicht von jemand anderem abgemeldet werden."));
        QVERIFY(QCoro::waitFor(chef->setMemberRoleAsync(miaId, "member")).isEmpty());

        // The chef signs Mia out everywhere.
        const SitzungenErgebnis ended = QCoro::waitFor(chef->sitzungenBeendenAsync(miaId));
        QVERIFY2(ended.fehler.isEmpty(), qPrintable(ended.fehler));
        QVERIFY(ended.anzahl >= 1);
    }

    void failedJoinIsRetriedAtTheNextStart()
    {
        std::unique_ptr<Device> w(newDevice("late"));
        const QString email = QStringLiteral("lena@musterbau.example");
        QString err = QCoro::waitFor(w->auth->registerAsMemberAsync("Lena", "ZZZZZZ", email, kPassword, "31.02.1990", QString()));
        QVERIFY2(err.isEmpty(), qPrintable(err));
        auto *dialogs = tarnel::service<AppDialog>();
        const int before = dialogs->pending();
        confirmAndSignIn(w.get(), email);
        QVERIFY(w->auth->organization().isEmpty());
        QCOMPARE(dialogs->pending(), before + 1);
        QCOMPARE(dialogs->title(), QStringLiteral("Beitritt fehlgeschlagen"));
        // The metadata stays for the next start; loads of this start do not try again.
        QCOMPARE(w->auth->session().user.value("user_metadata").toObject().value("pendingRole").toString(), QStringLiteral("member"));
        QCoro::waitFor(w->auth->loadUserData());
        QCOMPARE(dialogs->pending(), before + 1);

        // The chef hands out that code; the next start finishes the join.
        QVERIFY(service("PATCH", "/rest/v1/organizations?id=eq." + m_orgId, QJsonObject{{"invite_code", "ZZZZZZ"}}));
        w->auth->resetFinishAttempts();
        QCoro::waitFor(w->auth->loadUserData());
        QCOMPARE(w->auth->organization().value("id").toString(), m_orgId);
        QVERIFY(!w->auth->session().user.value("user_metadata").toObject().contains("pendingRole"));
        // An impossible birthday was never sent.
        QVERIFY(w->auth->profile().value("birthday").isNull());
        while (dialogs->active())
            dialogs->dismiss();
        QVERIFY(service("PATCH", "/rest/v1/organizations?id=eq." + m_orgId, QJsonObject{{"invite_code", m_inviteCode}}));
    }

    void recoveryCodeTypedWithBlanks()
    {
        std::unique_ptr<Device> d(newDevice("recovery"));
        const QString email = QStringLiteral("rita@musterbau.example");
        QVERIFY(QCoro::waitFor(d->auth->registerAsMemberAsync("Rita", m_inviteCode, email, kPassword, QString(), QString())).isEmpty());
        confirmAndSignIn(d.get(), email);
        QVERIFY(QCoro::waitFor(d->auth->signOutAsync()).isEmpty());

        QVERIFY(QCoro::waitFor(d->auth->resetPasswordAsync(" " + email + " ")).isEmpty());
        const QString code = codeFor(email, 2);
        QVERIFY(!code.isEmpty());
        QString spaced;
        for (QChar c : code)
            spaced += c + QStringLiteral(" ");
        const QString err = QCoro::waitFor(d->auth->verifyRecoveryCodeAsync(email, spaced));
        QVERIFY2(err.isEmpty(), qPrintable(err));
        QVERIFY(d->auth->passwordRecovery());
        const QString newPassword = QStringLiteral("Neues-Passwort-2027");
        QVERIFY(QCoro::waitFor(d->auth->updatePasswordAsync(newPassword)).isEmpty());
        QVERIFY(QCoro::waitFor(d->auth->finishPasswordRecoveryAsync()).isEmpty());
        QVERIFY(!d->auth->passwordRecovery());
        QVERIFY(!d->client->auth()->isSignedIn());
        QCOMPARE(QCoro::waitFor(d->auth->signInAsync(email, kPassword)), QStringLiteral("E-Mail-Adresse oder Passwort stimmt nicht."));
        QVERIFY(QCoro::waitFor(d->auth->signInAsync(email, newPassword)).isEmpty());
    }

    void dailyHoursAreClamped()
    {
        QVERIFY(m_chef);
        QVERIFY(QCoro::waitFor(m_chef->auth->updateDailyHoursAsync(30)).isEmpty());
        QCOMPARE(m_chef->auth->organization().value("daily_hours").toDouble(), 24.0);
        QCOMPARE(orgRow(m_orgId).value("daily_hours").toDouble(), 24.0);
        QVERIFY(QCoro::waitFor(m_chef->auth->updateDailyHoursAsync(0)).isEmpty());
        QCOMPARE(orgRow(m_orgId).value("daily_hours").toDouble(), 1.0);
    }

    void twoAuthenticatorsAndPasswordChangeKeepsRaisedSession()
    {
        QVERIFY(m_chef);
        AuthProvider *a = m_chef->auth;
        const MfaEinrichtung first = QCoro::waitFor(a->enrollMfaAsync("  "));
        QVERIFY2(first.fehler.isEmpty(), qPrintable(first.fehler));
        QVERIFY(first.qrCode.contains("svg"));
        QVERIFY2(QCoro::waitFor(a->confirmMfaEnrollmentAsync(first.factorId, freshTotp(first.secret))).isEmpty(), "first way");
        QVERIFY(a->hasMfaEnabled());

        // An abandoned enrolment is discarded; a further way is named after the first.
        const MfaEinrichtung abandoned = QCoro::waitFor(a->enrollMfaAsync(""));
        QVERIFY2(abandoned.fehler.isEmpty(), qPrintable(abandoned.fehler));
        QVERIFY(QCoro::waitFor(a->verwerfeMfaEntwuerfeAsync()).isEmpty());
        const MfaEinrichtung second = QCoro::waitFor(a->enrollMfaAsync(""));
        QVERIFY2(second.fehler.isEmpty(), qPrintable(second.fehler));
        QVERIFY(QCoro::waitFor(a->confirmMfaEnrollmentAsync(second.factorId, freshTotp(second.secret))).isEmpty());
        const MfaFaktorListe list = QCoro::waitFor(a->getMfaFactorsAsync());
        QVERIFY(list.fehler.isEmpty());
        QStringList names;
        for (const auto &f : list.faktoren) {
            QCOMPARE(f.status, QStringLiteral("verified"));
            names << f.name;
        }
        QCOMPARE(names, QStringList({"Authenticator", "Authenticator (2)"}));

        // A new sign-in waits for the code; one from the second app is accepted.
        QVERIFY(QCoro::waitFor(a->signOutAsync()).isEmpty());
        QVERIFY(QCoro::waitFor(a->signInAsync(m_chefEmail, kPassword)).isEmpty());
        QVERIFY(a->mfaPending());
        QVERIFY2(QCoro::waitFor(a->verifyMfaAsync(freshTotp(second.secret))).isEmpty(), "code of the second app");
        QVERIFY(!a->mfaPending());

        // Changing the password checks the current one without touching the raised session.
        const Session before = m_chef->client->auth()->session();
        QCOMPARE(decodeJwtClaims(before.accessToken).value("aal").toString(), QStringLiteral("aal2"));
        QCOMPARE(QCoro::waitFor(a->changePasswordAsync("Falsches-Passwort-1", "Noch-Ein-Passwort-9")),
                 QStringLiteral("Das aktuelle Passwort ist falsch."));
        QCOMPARE(QCoro::waitFor(a->changePasswordAsync(kPassword, "kurz")), pruefePasswort("kurz").fehlertext);
        const QString err = QCoro::waitFor(a->changePasswordAsync(kPassword, "Noch-Ein-Passwort-9"));
        QVERIFY2(err.isEmpty(), qPrintable(err));
        QCOMPARE(m_chef->client->auth()->session().accessToken, before.accessToken);
        QVERIFY(!a->mfaPending());
        QString sessions;
        QVERIFY(m_server->sql("select count(*) from auth.sessions where user_id = '" + a->userId() + "'", &sessions));
        QCOMPARE(sessions.trimmed(), QStringLiteral("1"));   // the check's own session is gone, this one stays
        QVERIFY(QCoro::waitFor(a->signOutAsync()).isEmpty());
        QVERIFY(QCoro::waitFor(a->signInAsync(m_chefEmail, "Noch-Ein-Passwort-9")).isEmpty());
        QVERIFY(a->mfaPending());
    }
};

QTEST_MAIN(AccountDbTest)
#include "tst_account_db.moc"
