// Runs the QML tests of the sign-in screens offscreen with the Tarnel.Account module linked in.
// The frame's theme service (over a throw-away store) gives the tests the light and the dark
// palette; the host module gives the screens the `Host` object their links open through.
#include "core/kvstore.h"
#include "core/services.h"
#include "frame/themeprovider.h"

#include <QQmlEngine>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

// The screens draw with the shared controls of Tarnel.Core.
Q_IMPORT_QML_PLUGIN(Tarnel_CorePlugin)
Q_IMPORT_QML_PLUGIN(Tarnel_AccountPlugin)
Q_IMPORT_QML_PLUGIN(Tarnel_FramePlugin)
Q_IMPORT_QML_PLUGIN(Tarnel_HostPlugin)

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        // The service singleton must never touch the user's real store or session.
        QStandardPaths::setTestModeEnabled(true);
        m_store = new tarnel::KvStore(m_dir.filePath(QStringLiteral("kv.sqlite")), this);
        tarnel::provide(new tarnel::frame::ThemeProvider(m_store, this));
    }
    void qmlEngineAvailable(QQmlEngine *engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }

private:
    QTemporaryDir m_dir;
    tarnel::KvStore *m_store = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(account_screens, Setup)

#include "tst_screens_qml.moc"
