// Runs the projects area's QML tests (status feed, move dialog) offscreen with Tarnel.Projects (and what it imports)
// linked in. The screens get a stand-in feed; the process-wide core services sit over a throw-away store and an
// unreachable backend.
#include "core/backendclient.h"
#include "core/kvstore.h"
#include "core/services.h"
#include "core/tests/testservices.h"

#include <memory>

#include <QQmlEngine>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(Tarnel_CorePlugin)
Q_IMPORT_QML_PLUGIN(Tarnel_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Tarnel_FramePlugin)
Q_IMPORT_QML_PLUGIN(Tarnel_ProjectsPlugin)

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
    }
    void cleanupTestCase() { m_core.reset(); }
    void qmlEngineAvailable(QQmlEngine *engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }

private:
    QTemporaryDir m_dir;
    tarnel::KvStore *m_store = nullptr;
    std::unique_ptr<tarnel::test::CoreServices> m_core;
};

QUICK_TEST_MAIN_WITH_SETUP(projects_qml, Setup)

#include "tst_projects_qml.moc"
