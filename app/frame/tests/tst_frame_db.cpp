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
#include "frame/themeprovider.h"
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
// The sign-in screens open their links through the host's `Host` object.
Q_IMPORT_QML_PLUGIN(Tarnel_HostPlugin)

using namespace tarnel;
using namespace tarnel::account;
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
