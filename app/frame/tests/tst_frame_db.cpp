// The root of the interface with the real account service against the real server: a founder
// signs in and lands in Sellan, a worker in Zuvo, narrowing and widening the window moves the
// founder between the modes, signing out returns to the sign-in screens, and a user without
// Organisation lands on the invitation-code screen, also after a restart. Skips without
// TARNEL_SERVER_BIN / TARNEL_TEST_PG.
#include "account/accountrules.h"
#include "account/authprovider.h"
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/kvstore.h"
#include "core/secretstore.h"
#include "frame/push.h"
#include "time/timemodule.h"
#include "frame/themeprovider.h"
#include "httpreceiver.h"
#include "../../core/tests/testserver.h"
#include "core/tests/testservices.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <QCoro/QCoroTask>

Q_IMPORT_QML_PLUGIN(Tarnel_CorePlugin)
Q_IMPORT_QML_PLUGIN(Tarnel_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Tarnel_FramePlugin)

using namespace tarnel;
using namespace tarnel::account;
using tarnel::testing::HttpReceiver;
using tarnel::testing::Recorded;
using tarnel::testing::TestServer;

namespace {
const QString kPassword = QStringLiteral("Sicher-Passwort-2026");
}

class FrameDbTest : public QObject {
    Q_OBJECT
    TestServer *m_server = nullptr;
    QTemporaryDir m_tmp;
    KvStore *m_kv = nullptr;
    QQmlEngine *m_engine = nullptr;
    frame::ThemeProvider *m_theme = nullptr;
    frame::ModeFlagService *m_flags = nullptr;
    QString m_inviteCode;
    QString m_chefEmail = QStringLiteral("chef@holzbau-frame.example");
    QString m_workerEmail = QStringLiteral("max@holzbau-frame.example");
    QString m_workerId;
    HttpReceiver *m_pushService = nullptr; // stands in for the mobile push service

    struct Device {
        BackendClient *client = nullptr;
        AuthProvider *auth = nullptr;
        QQuickWindow *window = nullptr;
        QQuickItem *root = nullptr;
        ~Device()
        {
            QTRY_COMPARE_WITH_TIMEOUT(auth->backgroundLoads(), 0, 20000);
            delete window; // the root with it
            delete auth;
            delete client;
        }
        QString route() const { return root->property("currentRoute").toString(); }
    };

    // A device: its own client and session store, the account service started as at launch,
    // and a window showing the root.
    Device *newDevice(const QString &name, int logicalWidth = 1280)
    {
        auto *d = new Device;
        d->client = new BackendClient(m_server->url(), m_server->anonKey());
        d->client->auth()->setSecretStore(new SecretStore("frame-test", m_tmp.filePath(name + ".secret"), d->client));
        d->auth = new AuthProvider(d->client, m_kv);
        QCoro::waitFor(d->auth->start());
        d->window = new QQuickWindow;
        d->window->resize(logicalWidth, 800);
        QQmlComponent c(m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Tarnel/Frame/qml/Root.qml")));
        QObject *o = c.createWithInitialProperties({{"auth", QVariant::fromValue<QObject *>(d->auth)},
                                                    {"theme", QVariant::fromValue<QObject *>(m_theme)},
                                                    {"flags", QVariant::fromValue<QObject *>(m_flags)},
                                                    {"width", logicalWidth},
                                                    {"height", 800},
                                                    {"route", QStringLiteral("/")}});
        if (!o)
            qWarning().noquote() << c.errorString();
        d->root = qobject_cast<QQuickItem *>(o);
        d->root->setParentItem(d->window->contentItem());
        d->window->show();
        return d;
    }

    void confirm(const QString &email)
    {
        const QString code = m_server->outboxCode(email);
        QVERIFY2(!code.isEmpty(), "no confirmation mail");
        BackendClient browser(m_server->url(), m_server->anonKey());
        browser.auth()->setSecretStore(new SecretStore("frame-test", m_tmp.filePath("browser.secret"), &browser));
        const AuthResult v = QCoro::waitFor(browser.auth()->verifyOtp(email, code, "signup"));
        QVERIFY2(v.ok(), qPrintable(v.error.message));
        QVERIFY(!QCoro::waitFor(browser.auth()->signOut()).isError());
    }

    std::unique_ptr<tarnel::test::CoreServices> m_core;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TARNEL_NO_KEYCHAIN", "1");
        m_server = new TestServer;
        if (!m_server->skipReason().isEmpty())
            QSKIP(qPrintable(m_server->skipReason()));
        m_pushService = new HttpReceiver;
        m_pushService->setParent(this);
        qputenv("TARNEL_PUSH_URL", m_pushService->url().toString().toUtf8());
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        m_kv = new KvStore(m_tmp.filePath("kv.sqlite"));
        // Services the root reaches by name must not talk to anything but this server.
        m_core = std::make_unique<tarnel::test::CoreServices>(
            m_kv, new BackendClient(m_server->url(), m_server->anonKey(), this));
        m_theme = new frame::ThemeProvider(m_kv, this);
        m_flags = new frame::ModeFlagService(m_kv, this);
        m_engine = new QQmlEngine(this);
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));

        QString out;
        QVERIFY2(m_server->sql(
                     "INSERT INTO operator_invitations (token, company_name) VALUES ('FRAMEINV2026', 'Holzbau Frame')",
                     &out),
                 qPrintable(m_server->error()));
    }

    void cleanupTestCase()
    {
        delete m_engine;
        m_engine = nullptr;
        m_core.reset();
        delete m_kv;
        delete m_server;
    }

    void founderLandsInSellanAndFollowsTheWidth()
    {
        std::unique_ptr<Device> d(newDevice("chef"));
        // Signed out: the welcome screen of the sign-in group.
        QTRY_COMPARE(d->route(), QStringLiteral("/(auth)"));

        const QString email = m_chefEmail;
        QString err =
            QCoro::waitFor(d->auth->registerAsAdminAsync("Erika Frame", "Holzbau Frame", email, kPassword,
                                                         "FRAMEINV2026", "Zimmerei", QVariantMap{}, QString(),
                                                         QDateTime::currentDateTimeUtc().toString(Qt::ISODate)))
                .message();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        confirm(email);
        err = QCoro::waitFor(d->auth->signInAsync(email, kPassword)).message();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        m_inviteCode = d->auth->organization().value("invite_code").toString();
        QVERIFY(!m_inviteCode.isEmpty());

        // 1280 logical pixels at the default zoom 0.875: a wide window.
        QTRY_COMPARE(d->route(), QStringLiteral("/(sellan)"));
        // Narrower than 700 layout pixels (600 / 0.875 = 686): Zuvo, without reload.
        d->root->setWidth(600);
        QTRY_COMPARE(d->route(), QStringLiteral("/(zuvo)"));
        d->root->setWidth(700);
        QTRY_COMPARE(d->route(), QStringLiteral("/(sellan)"));

        // Signing out returns to the sign-in screens.
        err = QCoro::waitFor(d->auth->signOutAsync()).message();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        QTRY_COMPARE(d->route(), QStringLiteral("/(auth)"));
    }

    void workerLandsInZuvo()
    {
        QVERIFY(!m_inviteCode.isEmpty());
        std::unique_ptr<Device> d(newDevice("worker"));
        const QString err = QCoro::waitFor(d->auth->registerAsMemberAsync("Max Frame", m_inviteCode, m_workerEmail,
                                                                          kPassword, QString(), QString()))
                                .message();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        confirm(m_workerEmail);
        QVERIFY(QCoro::waitFor(d->auth->signInAsync(m_workerEmail, kPassword)).ok());
        QTRY_COMPARE(d->route(), QStringLiteral("/(zuvo)"));
        m_workerId = d->auth->userId();
    }

    void pushReachesColleaguesThroughTheServer()
    {
        QVERIFY(!m_workerId.isEmpty());
        QVERIFY(
            m_server->sql("UPDATE profiles SET push_token = 'ExponentPushToken[max]' WHERE id = '" + m_workerId + "'"));
        std::unique_ptr<Device> chef(newDevice("chef"));
        QVERIFY(QCoro::waitFor(chef->auth->signInAsync(m_chefEmail, kPassword)).ok());
        const QString chefId = chef->auth->userId();
        frame::PushSender push(chef->client, [&] { return chef->auth->userId(); });

        // The chef reminds the worker (who has a token) and himself (who has none).
        m_pushService->requests.clear();
        frame::PushResult r =
            QCoro::waitFor(time::sendReminderPushMulti(push, {m_workerId, chefId}, " Bitte Stunden nachtragen "));
        QVERIFY(r.ok());
        QCOMPARE(r->sent, 1);
        QCOMPARE(m_pushService->requests.size(), 1);
        const Recorded sent = m_pushService->requests.first();
        QCOMPARE(sent.path, QStringLiteral("/--/api/v2/push/send"));
        const QJsonArray messages = QJsonDocument::fromJson(sent.body).array();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().toObject(), (QJsonObject{{"to", "ExponentPushToken[max]"},
                                                           {"sound", "default"},
                                                           {"title", "Erinnerung von Erika Frame"},
                                                           {"body", "Bitte Stunden nachtragen"}}));

        // A recipient outside the Organisation: refused, nothing sent, and the failure stays quiet.
        m_pushService->requests.clear();
        r = QCoro::waitFor(
            time::sendHoursPush(push, "00000000-0000-4000-8000-000000000001", "2026-12-14", "Halle", true));
        QVERIFY(!r.ok());
        QCOMPARE(m_pushService->requests.size(), 0);

        // Tokens never come back to a client, not even the sender's colleagues'.
        const Response profiles =
            QCoro::waitFor(chef->client->from("profiles_sichtbar").select("id,push_token").eq("id", m_workerId).exec());
        QVERIFY(profiles.ok());
        QVERIFY(profiles.rows().first().value("push_token").isNull());
        QVERIFY(QCoro::waitFor(chef->auth->signOutAsync()).ok());
    }

    void withoutOrganisationOnInviteCodeAfterRestart()
    {
        QVERIFY(!m_workerId.isEmpty());
        // Removed from the Organisation: at the next start the invitation-code screen.
        QVERIFY2(m_server->sql("UPDATE profiles SET organization_id = NULL WHERE id = '" + m_workerId + "'"),
                 qPrintable(m_server->error()));
        std::unique_ptr<Device> again(newDevice("worker"));
        QTRY_COMPARE_WITH_TIMEOUT(again->route(), QStringLiteral("/(auth)/invite-code"), 10000);
    }
};

QTEST_MAIN(FrameDbTest)
#include "tst_frame_db.moc"
