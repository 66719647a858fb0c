// Runs the documents area's QML tests offscreen. The process-wide services are provided over a
// throw-away store and an unreachable backend; the screens get stand-in stores, the routes
// component the real trash store of a signed-out user.
#include "core/backendclient.h"
#include "core/kvstore.h"
#include "core/services.h"
#include "core/tests/testservices.h"
#include "documents/trashstore.h"

#include <memory>

#include <QQmlEngine>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(Tarnel_CorePlugin)
Q_IMPORT_QML_PLUGIN(Tarnel_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Tarnel_FramePlugin)
Q_IMPORT_QML_PLUGIN(Tarnel_DocumentsPlugin)

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_store = new tarnel::KvStore(m_dir.filePath(QStringLiteral("kv.sqlite")), this);
        auto *client =
            new tarnel::BackendClient(QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("test"), this);
        m_core = std::make_unique<tarnel::test::CoreServices>(m_store, client, false);
        // The real store for the routes component, signed out: its first load fails at once.
        m_trash =
            std::make_unique<tarnel::documents::TrashStore>(client, [] { return tarnel::documents::TrashViewer{}; });
        tarnel::provide(m_trash.get());
    }
    void cleanupTestCase()
    {
        m_trash.reset();
        m_core.reset();
    }
    void qmlEngineAvailable(QQmlEngine *engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }

private:
    QTemporaryDir m_dir;
    tarnel::KvStore *m_store = nullptr;
    std::unique_ptr<tarnel::test::CoreServices> m_core;
    std::unique_ptr<tarnel::documents::TrashStore> m_trash;
};

QUICK_TEST_MAIN_WITH_SETUP(documents_qml, Setup)

#include "tst_documents_qml.moc"
