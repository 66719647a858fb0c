// Start of the desktop process: options, descriptor (on an 8 MiB worker thread), shared
// services, the main window, the event loop.
#include "cli.h"
#include "core/services.h"
#include "descriptor.h"
#include "fonts.h"
#include "hostservice.h"
#include "selftest.h"
#include "services.h"
#include "tarnel_qml_plugins.h"

#include <QDir>
#include <QFont>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <optional>

using namespace tarnel::host;

namespace {

// Writes the reason to stderr and gives 1 as the process status; main returns it directly.
int failRun(const QString &why)
{
    std::fprintf(stderr, "Tarnel: Die Anwendung konnte nicht ausgeführt werden: %s\n", qPrintable(why));
    return 1;
}

// Prints one line per window ("label<TAB>title<TAB>WxH<TAB>route") once the main window has
// drawn its first frame, then quits; fails when no frame appears.
void printWindowsWhenShown(HostService &service, QQuickWindow *main)
{
    // Shared between the frame handler and the timeout so that whichever runs first wins.
    // frameSwapped fires on every frame, and queued calls already posted would otherwise print the
    // list again before the loop exits.
    auto done = std::make_shared<bool>(false);
    // The service is captured by reference, so it must outlive the event loop; in main it lives in
    // the block around app.exec().
    auto print = [&service, done] {
        if (*done)
            return;
        *done = true;
        QTextStream out(stdout);
        for (const QString &label : service.labels()) {
            QQuickWindow *w = service.window(label);
            // Each line reads the window's dynamic "route" property and adds whether the window is
            // currently exposed.
            out << label << '\t' << w->title() << '\t' << w->width() << 'x' << w->height() << '\t'
                << w->property("route").toString() << (w->isExposed() ? "\tsichtbar" : "\tunsichtbar") << '\n';
        }
        out.flush();
        QCoreApplication::exit(0);
    };
    // Queued with main as context, so print runs on main's thread after the swap, not inside the
    // signal emission.
    QObject::connect(main, &QQuickWindow::frameSwapped, main, print, Qt::QueuedConnection);
    // A 20 s limit, parented to main, so it does not fire once the window is gone; it ends the
    // loop with status 1.
    QTimer::singleShot(20000, main, [done] {
        if (*done)
            return;
        *done = true;
        std::fprintf(stderr, "Tarnel: Das Hauptfenster wurde nicht angezeigt.\n");
        QCoreApplication::exit(1);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    // A widget application: the system print dialog (and the tray message) need one.
    QApplication app(argc, argv);
    // Problems with the arguments only produce warnings; the process continues with the options it
    // could read.
    const Options options = parseOptions(QCoreApplication::arguments());
    for (const QString &problem : options.ignored)
        qWarning("[Host] Aufruf: %s (ignoriert)", qPrintable(problem));
    if (options.help) {
        std::fputs(qPrintable(options.helpText), stdout);
        return 0;
    }

    std::optional<AppDescriptor> descriptor;
    // A nonzero status from the worker becomes the exit code. On 0 the optional holds a value,
    // which every dereference of descriptor below relies on.
    if (const int status = buildDescriptorOnWorker(&buildDescriptor, descriptor, std::cerr); status != 0)
        return status;
    // --version is answered only after the descriptor is built, because the product name and
    // version come from it.
    if (options.version) {
        std::printf("%s %s\n", qPrintable(descriptor->productName), qPrintable(descriptor->version));
        return 0;
    }

    // The identifier names the data folder (<data>/de.tarnel.desktop), so it must never change.
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(descriptor->identifier);
    QCoreApplication::setApplicationVersion(descriptor->version);
    QGuiApplication::setDesktopFileName(descriptor->identifier);
    // The backend and key are stored as dynamic properties of the application object for code that
    // reads them by name.
    app.setProperty("tarnel.backend", options.backend);
    app.setProperty("tarnel.anonKey", options.anonKey);

    // The packaged fonts are registered first so that the family "Inter" can resolve when it is
    // set as the default font.
    registerPackagedFonts();
    QFont font(QStringLiteral("Inter"));
    QGuiApplication::setFont(font);
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Tarnel/Host/assets/tarnel-icon.svg")));

    // One set of services for all windows, built in order before the first window.
    std::optional<QTemporaryDir> selfTestData;
    ServiceOptions serviceOptions;
    // The self-test gets a fresh temporary folder for the key-value store, so it never touches the
    // user's data. The QTemporaryDir is declared before services, so it is destroyed after them
    // and the file outlives the store.
    if (options.selfTest) {
        selfTestData.emplace();
        serviceOptions.kvPath = selfTestData->filePath(QStringLiteral("tarnel-kv.sqlite"));
    }
    // Built before the engine block and destroyed after it, so every window and the engine go away
    // while the services still exist.
    AppServices services(serviceOptions);

    int status = 0;
    {
        // The engine and HostService live in this inner block so that they are destroyed before
        // AppServices.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Queued, so a quit or exit requested from QML takes effect after the current call returns
        // to the loop.
        QObject::connect(&engine, &QQmlEngine::quit, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        QObject::connect(&engine, &QQmlEngine::exit, &app, &QCoreApplication::exit, Qt::QueuedConnection);
        HostService service(&engine, *descriptor);
        // The provided pointer is reset to nullptr on every path out of this block (here and
        // before the early return), so no stale HostService stays registered.
        tarnel::provide(&service);

        if (options.selfTest) {
            int files = 0;
            const QStringList problems = runSelfTest(engine, service, &files);
            for (const QString &p : problems)
                std::fprintf(stderr, "Selbsttest: %s\n", qPrintable(p));
            std::printf("Selbsttest: %d QML-Dateien geladen, %d Probleme\n", files, int(problems.size()));
            // Any reported problem makes the process exit with 1.
            status = problems.isEmpty() ? 0 : 1;
        } else {
            QString error;
            QQuickWindow *main = service.createMainWindow(options.route, &error);
            if (!main) {
                tarnel::provide<HostService>(nullptr);
                return failRun(error);
            }
            if (options.printWindowsAndQuit)
                printWindowsWhenShown(service, main);
            status = app.exec();
        }
        tarnel::provide<HostService>(nullptr);
    }
    return status;
}
