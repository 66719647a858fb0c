// Runs the QML tests of the sign-in screens offscreen with the Tarnel.Account module linked in.
#include <QQmlEngine>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

// The screens draw with the shared controls of Tarnel.Core.
Q_IMPORT_QML_PLUGIN(Tarnel_CorePlugin)
Q_IMPORT_QML_PLUGIN(Tarnel_AccountPlugin)

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        // The service singleton must never touch the user's real store or session.
        QStandardPaths::setTestModeEnabled(true);
    }
    void qmlEngineAvailable(QQmlEngine *engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }
};

QUICK_TEST_MAIN_WITH_SETUP(account_screens, Setup)

#include "tst_screens_qml.moc"
