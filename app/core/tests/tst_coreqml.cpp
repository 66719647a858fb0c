// QML side of the core: the singletons QML sees are the process-wide C++ instances the
// start-up wiring provides.
#include "core/appdialog.h"
#include "core/errorreporting.h"
#include "core/services.h"
#include "core/filearea.h"
#include "core/recordlistmodel.h"
#include "testservices.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Links in the statically built QML module, so that "import Tarnel.Core" in the inline QML below
// resolves without a plugin on disk.
Q_IMPORT_QML_PLUGIN(Tarnel_CorePlugin)

using namespace tarnel;

// Sets up one shared set of core services for the whole run; each test then checks the QML
// singletons against them, or checks the record model on its own.
class CoreQmlTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    // Members are destroyed in reverse order, so the services go first, then the client and the
    // store, and the temporary folder holding the store's file goes last.
    std::unique_ptr<KvStore> m_kv;
    std::unique_ptr<BackendClient> m_client;
    std::unique_ptr<test::CoreServices> m_services;

private slots:
    void initTestCase()
    {
        // Redirects QStandardPaths to test locations so the run does not touch the user's real
        // folders.
        QStandardPaths::setTestModeEnabled(true);
        m_kv = std::make_unique<KvStore>(m_tmp.filePath("kv.sqlite"));
        m_client = std::make_unique<BackendClient>(QUrl("http://127.0.0.1:9"), "test");
        m_services = std::make_unique<test::CoreServices>(m_kv.get(), m_client.get(), false);
    }
    // Drops the services first, while the store and the client they were handed still exist.
    void cleanupTestCase() { m_services.reset(); }

    void singletonsAreTheProcessWideInstances()
    {
        QQmlEngine engine;
        // qrc:/qt/qml is the resource prefix under which the module's QML files are looked up.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent c(&engine);
        // The inline component reads a property of the FileArea singleton and calls
        // AppDialog.alert from a QML function, touching both singletons from the QML side.
        c.setData("import QtQml\nimport Tarnel.Core\nQtObject {\n"
                  "  property string docs: FileArea.documentDirectory\n"
                  "  function melde() { AppDialog.alert('Titel', 'Text aus QML') }\n}",
                  QUrl("qrc:/t.qml"));
        std::unique_ptr<QObject> o(c.create());
        // create() gives null when the component fails to compile or resolve its imports; the
        // error string then names the cause.
        QVERIFY2(o, qPrintable(c.errorString()));
        // An equal directory shows that QML reaches the same FileArea that service<FileArea>()
        // returns from C++.
        QCOMPARE(o->property("docs").toString(), tarnel::service<FileArea>()->documentDirectory());
        QMetaObject::invokeMethod(o.get(), "melde");
        // The message set from QML is read back on the C++ instance, so both sides share one
        // dialog object.
        QCOMPARE(tarnel::service<AppDialog>()->message(), QString("Text aus QML"));
        tarnel::service<AppDialog>()->dismiss();
        // After dismiss() the dialog must no longer report itself active.
        QVERIFY(!tarnel::service<AppDialog>()->active());
    }

    void recordModelTakesRowsAndPatches()
    {
        RecordListModel m;
        Rows rows{QJsonObject{{"id", "a"}, {"name", "Eins"}}, QJsonObject{{"id", "b"}, {"name", "Zwei"}}};
        m.setRows(std::move(rows));
        QCOMPARE(m.rowCount(), 2);
        const QHash<int, QByteArray> roles = m.roleNames();
        // Looks up the role number registered under "name" instead of assuming a fixed value.
        const int nameRole = roles.key("name");
        QCOMPARE(m.data(m.index(1), nameRole).toString(), QString("Zwei"));
        // An upsert with an id that already exists replaces that row in place: the count stays at
        // 2 and row 1 shows the new name.
        m.upsertById(QJsonObject{{"id", "b"}, {"name", "Zwo"}});
        QCOMPARE(m.rowCount(), 2);
        QCOMPARE(m.data(m.index(1), nameRole).toString(), QString("Zwo"));
        // An unknown id is added as a new row, taking the count to 3.
        m.upsertById(QJsonObject{{"id", "c"}, {"name", "Drei"}});
        QCOMPARE(m.rowCount(), 3);
        // Removing "a" shifts the rows up, so "b" moves to index 0.
        m.removeById("a");
        QCOMPARE(m.get(0).value("id").toString(), QString("b"));
        // Removing an id that does not exist changes nothing: the count stays at 2, left over from
        // the three rows after "a" was removed.
        m.removeById("fehlt");
        QCOMPARE(m.count(), 2);
    }
};

QTEST_MAIN(CoreQmlTest)
#include "tst_coreqml.moc"
