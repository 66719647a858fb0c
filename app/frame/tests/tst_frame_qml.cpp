// Runs the frame's QML tests offscreen with Tarnel.Frame (and what it imports) linked in. The
// process-wide services are provided over a throw-away store and an unreachable backend, so no
// test touches the user's data or a running server.
#include "core/backendclient.h"
#include "core/services.h"
#include "core/kvstore.h"
#include "core/tests/testservices.h"
#include "frame/themeprovider.h"

#include <memory>

#include <QQmlEngine>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(Tarnel_CorePlugin)
Q_IMPORT_QML_PLUGIN(Tarnel_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Tarnel_FramePlugin)
// The sign-in screens open their links through the host's `Host` object.
Q_IMPORT_QML_PLUGIN(Tarnel_HostPlugin)

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_store = new tarnel::KvStore(m_dir.filePath(QStringLiteral("kv.sqlite")), this);
        auto *client =
            new tarnel::BackendClient(QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("test"), this);
        m_core = std::make_unique<tarnel::test::CoreServices>(m_store, client);
        tarnel::provide(new tarnel::frame::ThemeProvider(m_store, this));
        tarnel::provide(new tarnel::frame::ModeFlagService(m_store, this));
    }
    void cleanupTestCase() { m_core.reset(); }
    void qmlEngineAvailable(QQmlEngine *engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }

private:
    QTemporaryDir m_dir;
    tarnel::KvStore *m_store = nullptr;
    std::unique_ptr<tarnel::test::CoreServices> m_core;
};

QUICK_TEST_MAIN_WITH_SETUP(frame_qml, Setup)

#include "tst_frame_qml.moc"
