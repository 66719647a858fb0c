// The offline banner and the list of refused changes as the frame mounts them (by their qrc
// address), over the process-wide network service of a signed-in user whose server cannot be
// reached.
#include "core/authclient.h"
#include "core/services.h"
#include "core/backendclient.h"
#include "core/appdialog.h"
#include "core/errorreporting.h"
#include "core/kvstore.h"
#include "core/offline/mutationqueue.h"
#include "core/offline/networkprovider.h"
#include "core/secretstore.h"

#include "../testservices.h"
#include <QGuiApplication>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <QCoro/QCoroTask>

Q_IMPORT_QML_PLUGIN(Tarnel_CorePlugin)

using namespace tarnel;

// Test slots run in declaration order, so initTestCase builds the signed-in, unreachable setup
// that both later slots read through tarnel::service lookups.
class OfflineQmlTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    // Parented to the test object, so it lives for the whole run; it is handed to the service set
    // below.
    KvStore *m_kv = nullptr;
    BackendClient *m_client = nullptr;
    // Keeps the service set alive across all slots; the service lookups in later slots depend on
    // it existing.
    std::unique_ptr<test::CoreServices> m_services;

private slots:
    void initTestCase()
    {
        // Test mode points QStandardPaths at test locations instead of the user's real
        // directories.
        QStandardPaths::setTestModeEnabled(true);
        // Set before any store is constructed below.
        qputenv("TARNEL_NO_KEYCHAIN", "1");
        // The database lives in the temporary directory, so each run starts empty.
        m_kv = new KvStore(m_tmp.filePath("kv.sqlite"), this);
        // A port nobody listens on: the device is offline.
        quint16 deadPort;
        {
            // Port 0 makes the system pick a free port.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            // The probe is destroyed at the end of this block, which closes the port, so
            // connections to it are refused as long as nothing else takes it meanwhile.
            deadPort = probe.serverPort();
        }
        // Every request of this client goes to the closed port.
        m_client = new BackendClient(QUrl(QString("http://127.0.0.1:%1").arg(deadPort)), "anon", this);
        // Owned by the client through its parent, so it is deleted with it.
        auto *store = new SecretStore("offline-qml", m_tmp.filePath("session.secret"), m_client);
        // The session expires one day (86400 seconds) after now. Its user id is the one compared
        // against the queue at the end of this slot.
        const QJsonObject session{{"access_token", "a"},
                                  {"refresh_token", "r"},
                                  {"token_type", "bearer"},
                                  {"expires_at", double(QDateTime::currentSecsSinceEpoch() + 86400)},
                                  {"user", QJsonObject{{"id", "qml-nutzer"}}}};
        // The save has to finish before initialize runs, or initialize would find no stored
        // session.
        QVERIFY(QCoro::waitFor(store->save(QJsonDocument(session).toJson(QJsonDocument::Compact))));
        m_client->auth()->setSecretStore(store);
        // Runs only after the store is attached, because it restores the session from that store.
        QCoro::waitFor(m_client->auth()->initialize());
        // Built after authentication is initialized, so the mutation queue sees the signed-in
        // user, as the next line checks.
        m_services = std::make_unique<test::CoreServices>(m_kv, m_client);
        QCOMPARE(tarnel::service<MutationQueue>()->currentUserId(), QString("qml-nutzer"));
    }

    // The rows fix the precedence: conflicts beat offline and syncing, offline beats a pending
    // count, and a count of 1 takes the singular wording.
    void bannerTexts_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<int>("pending");
        QTest::addColumn<int>("conflictCount");
        QTest::addColumn<QString>("text");
        QTest::newRow("one conflict") << true << false << 3 << 1
                                      << QString::fromUtf8("✖ 1 Änderung wurde nicht übertragen — tippen");
        QTest::newRow("conflicts win offline")
            << false << false << 0 << 4 << QString::fromUtf8("✖ 4 Änderungen wurden nicht übertragen — tippen");
        QTest::newRow("syncing one") << true << true << 1 << 0
                                     << QString::fromUtf8("↻ 1 Änderung wird synchronisiert...");
        QTest::newRow("syncing several") << true << true << 2 << 0
                                         << QString::fromUtf8("↻ 2 Änderungen werden synchronisiert...");
        QTest::newRow("pending") << true << false << 5 << 0
                                 << QString::fromUtf8("⚠ 5 Änderungen ausstehend — wird bei Verbindung übertragen");
        QTest::newRow("pending one") << true << false << 1 << 0
                                     << QString::fromUtf8("⚠ 1 Änderung ausstehend — wird bei Verbindung übertragen");
        QTest::newRow("offline with pending")
            << false << false << 2 << 0 << QString::fromUtf8("⚠ Offline — Daten werden lokal gespeichert");
    }
    void bannerTexts()
    {
        QFETCH(bool, online);
        QFETCH(bool, syncing);
        QFETCH(int, pending);
        QFETCH(int, conflictCount);
        QFETCH(QString, text);
        QCOMPARE(bannerText(online, syncing, pending, conflictCount), text);
    }

    // Mounts the banner through its qrc address, then drives it from offline, to one conflict, to
    // a retry while offline, to a discard.
    void bannerAndListMountedByAddress()
    {
        QQmlEngine engine;
        // Lets the Tarnel.Core module compiled into the resources be found by its import.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent c(&engine);
        c.setData(
            "import QtQuick\nimport QtQuick.Window\n"
            "Window { width: 640; height: 480; visible: true\n"
            "  property alias loader: loader\n"
            "  Loader { id: loader; width: parent.width; source: 'qrc:/qt/qml/Tarnel/Core/qml/OfflineBanner.qml' }\n}",
            QUrl("qrc:/offline-window.qml"));
        // Declared after the engine, so the window is destroyed before the engine that created it.
        std::unique_ptr<QObject> window(c.create());
        QVERIFY2(window, qPrintable(c.errorString()));
        auto *loader = window->property("loader").value<QObject *>();
        // Waits until the loader has produced its item.
        QTRY_VERIFY(loader->property("item").value<QObject *>());
        QObject *banner = loader->property("item").value<QObject *>();
        NetworkProvider *net = tarnel::service<NetworkProvider>();

        // QTRY polls (up to five seconds by default) until the network provider's first probe of
        // the closed port reports offline.
        QTRY_VERIFY(banner->property("shown").toBool()); // offline after the first probe
        QVERIFY(!net->online());
        QCOMPARE(banner->property("text").toString(), QString::fromUtf8("⚠ Offline — Daten werden lokal gespeichert"));
        // Amber colours belong to the offline state; the red pair below belongs to conflicts.
        QCOMPARE(banner->property("background").value<QColor>(), QColor("#fffbeb"));
        QCOMPARE(banner->property("foreground").value<QColor>(), QColor("#d97706"));

        MutationQueue *queue = tarnel::service<MutationQueue>();
        // Returns false if the conflict could not be stored.
        QVERIFY(queue->addConflict(
            QJsonObject{{"id", "k1"}, {"action", "insert"}, {"table", "notes"}, {"description", "Notiz gespeichert"}},
            "new row violates row-level security policy"));
        QTRY_COMPARE(banner->property("text").toString(),
                     QString::fromUtf8("✖ 1 Änderung wurde nicht übertragen — tippen"));
        QCOMPARE(banner->property("background").value<QColor>(), QColor("#fef2f2"));
        QCOMPARE(banner->property("foreground").value<QColor>(), QColor("#dc2626"));

        QObject *sheet = banner->property("sheet").value<QObject *>();
        // Opens the list of refused changes.
        QMetaObject::invokeMethod(sheet, "open");
        QTRY_VERIFY(sheet->property("opened").toBool());
        // Found by object name inside the sheet.
        QObject *list = sheet->findChild<QObject *>("list");
        QVERIFY(list);
        QTRY_COMPARE(list->property("count").toInt(), 1);
        QObject *button = sheet->findChild<QObject *>("retryAll");
        QCOMPARE(button->property("text").toString(), QString::fromUtf8("Alle erneut versuchen (1)"));

        // Retrying while offline puts the change back into the queue but does not claim it saved.
        QVERIFY(!QCoro::waitFor(net->retryAllAsync()));
        QCOMPARE(tarnel::service<AppDialog>()->title(), QString::fromUtf8("Noch nicht übertragen"));
        // Dismissed so the dialog does not stay open during the checks that follow.
        tarnel::service<AppDialog>()->dismiss();
        // The retried change is back in the queue, so it is pending rather than lost.
        QCOMPARE(queue->queueLength(), 1);
        // The conflict leaves the list, but the sheet stays open and shows its empty state.
        QTRY_COMPARE(list->property("count").toInt(), 0);
        QVERIFY(sheet->findChild<QObject *>("empty")->property("visible").toBool());
        QVERIFY(sheet->property("opened").toBool());
        QCOMPARE(net->pendingMutations(), 1);
        // With no conflicts left, the banner falls back to the offline text even though one change
        // is pending.
        QCOMPARE(banner->property("text").toString(), QString::fromUtf8("⚠ Offline — Daten werden lokal gespeichert"));

        // Discarding after the question removes the conflict for good.
        QVERIFY(queue->addConflict(QJsonObject{{"id", "k2"}, {"description", "Foto"}}, "violates"));
        // The conflict is added straight to the queue, so the provider reloads conflicts before
        // the open list can show it.
        net->loadConflicts();
        QTRY_COMPARE(list->property("count").toInt(), 1);
        QObject *confirmation = sheet->findChild<QObject *>("confirmation");
        QVERIFY(confirmation);
        QCOMPARE(confirmation->property("title").toString(), QString::fromUtf8("Endgültig verwerfen?"));
        // Discards through the provider directly instead of answering the confirmation.
        net->discardConflict("k2");
        QTRY_COMPARE(list->property("count").toInt(), 0);
        QCOMPARE(net->conflictCount(), 0);
        // Removes the change that was requeued by the retry, so nothing stays in the queue after
        // this slot.
        queue->clearQueue();
    }
};

// QTEST_MAIN creates the GUI application that the Window needs, then runs the slots.
QTEST_MAIN(OfflineQmlTest)
#include "tst_offline_qml.moc"
