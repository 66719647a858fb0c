// QML side of the core: the singletons QML sees are the process-wide C++ instances, and
// AlertHost shows the dialogs meldeFehler queues, one after the other.
#include "core/errorreporting.h"
#include "core/filearea.h"
#include "core/recordlistmodel.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Tarnel_CorePlugin)

using namespace tarnel;

class CoreQmlTest : public QObject
{
    Q_OBJECT
private slots:
    void singletonsAreTheProcessWideInstances()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent c(&engine);
        c.setData("import QtQml\nimport Tarnel.Core\nQtObject {\n"
                  "  property string docs: FileArea.documentDirectory\n"
                  "  function melde() { DialogService.alert('Titel', 'Text aus QML') }\n}",
                  QUrl("qrc:/t.qml"));
        std::unique_ptr<QObject> o(c.create());
        QVERIFY2(o, qPrintable(c.errorString()));
        QCOMPARE(o->property("docs").toString(), FileArea::instance()->documentDirectory());
        QMetaObject::invokeMethod(o.get(), "melde");
        QCOMPARE(DialogService::instance()->text(), QString("Text aus QML"));
        DialogService::instance()->acknowledge();
        QVERIFY(!DialogService::instance()->active());
    }

    void alertHostShowsQueuedDialogs()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent c(&engine);
        c.setData("import QtQuick\nimport QtQuick.Window\nimport Tarnel.Core\n"
                  "Window { width: 640; height: 480; visible: true\n"
                  "  property alias host: host\n  AlertHost { id: host }\n}",
                  QUrl("qrc:/w.qml"));
        std::unique_ptr<QObject> w(c.create());
        QVERIFY2(w, qPrintable(c.errorString()));
        QObject *host = w->property("host").value<QObject *>();
        QVERIFY(host);
        QVERIFY(!host->property("visible").toBool());

        QVERIFY(meldeFehler(BackendError::make("Netzwerk weg"), "Das Speichern der Notiz"));
        QVERIFY(meldeFehler(BackendError::make("zweiter"), "Das Löschen"));
        QTRY_VERIFY(host->property("opened").toBool());
        QCOMPARE(host->property("title").toString(), QString("Nicht gespeichert"));
        QCOMPARE(DialogService::instance()->text(), QString("Das Speichern der Notiz ist fehlgeschlagen: Netzwerk weg"));

        QMetaObject::invokeMethod(host, "accept");   // the user answers: the next one comes
        QTRY_COMPARE(DialogService::instance()->text(), QString("Das Löschen ist fehlgeschlagen: zweiter"));
        QTRY_VERIFY(host->property("opened").toBool());
        QMetaObject::invokeMethod(host, "accept");
        QTRY_VERIFY(!DialogService::instance()->active());
        QTRY_VERIFY(!host->property("visible").toBool());
    }

    void recordModelTakesRowsAndPatches()
    {
        RecordListModel m;
        Rows rows{QJsonObject{{"id", "a"}, {"name", "Eins"}}, QJsonObject{{"id", "b"}, {"name", "Zwei"}}};
        m.setRows(std::move(rows));
        QCOMPARE(m.rowCount(), 2);
        const QHash<int, QByteArray> roles = m.roleNames();
        const int nameRole = roles.key("name");
        QCOMPARE(m.data(m.index(1), nameRole).toString(), QString("Zwei"));
        m.upsertById(QJsonObject{{"id", "b"}, {"name", "Zwo"}});
        QCOMPARE(m.rowCount(), 2);
        QCOMPARE(m.data(m.index(1), nameRole).toString(), QString("Zwo"));
        m.upsertById(QJsonObject{{"id", "c"}, {"name", "Drei"}});
        QCOMPARE(m.rowCount(), 3);
        m.removeById("a");
        QCOMPARE(m.get(0).value("id").toString(), QString("b"));
        m.removeById("fehlt");
        QCOMPARE(m.count(), 2);
    }
};

QTEST_MAIN(CoreQmlTest)
#include "tst_coreqml.moc"
