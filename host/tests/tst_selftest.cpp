// The self-test finds broken and warning QML anywhere below qrc:/qt/qml/Tarnel. This test
// executable packages its fixtures there (a module with a qmldir) next to the real modules.
#include "core/kvstore.h"
#include "descriptor.h"
#include "hostservice.h"
#include "selftest.h"
#include "services.h"
#include "core/services.h"
#include "tarnel_qml_plugins.h"

#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarnel::host;

class SelfTestTest : public QObject {
    Q_OBJECT
private slots:
    void reportsErrorsAndWarnings()
    {
        QTemporaryDir dir;
        AppServices services(ServiceOptions{dir.filePath("kv.sqlite"), {}, {}});
        QStringList problems;
        int files = 0;
        {
            QQmlEngine engine;
            engine.addImportPath("qrc:/qt/qml");
            HostService service(&engine, buildDescriptor());
            tarnel::provide(&service);
            problems = runSelfTest(engine, service, &files);
            // The real start-up path ran as well.
            QVERIFY(service.window("main"));
            QCOMPARE(service.labels().size(), 2);
            tarnel::provide<HostService>(nullptr);
        }

        QVERIFY(files >= 8); // 5 fixtures + the real modules' files
        const QString all = problems.join('\n');
        QVERIFY2(all.contains("SelfTestFixture/Broken.qml"), qPrintable(all));
        QVERIFY2(all.contains("notDefinedAnywhere"), qPrintable(all));
        QVERIFY2(!all.contains("NeedsRoute"), qPrintable(all));
        // Singletons are reached through their module: a sound one passes, a faulty one is found.
        QVERIFY2(all.contains("missingName"), qPrintable(all));
        QVERIFY2(!all.contains("Shared.qml"), qPrintable(all));
        QVERIFY2(!all.contains("Tarnel/Host/") && !all.contains("Tarnel/Core/"), qPrintable(all));
    }
};

QTEST_MAIN(SelfTestTest)
#include "tst_selftest.moc"
