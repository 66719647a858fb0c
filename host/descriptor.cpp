/*
 * Builds and checks the fixed application descriptor, and runs that build on a new POSIX thread
 * with a stack size the caller picks. buildDescriptor chains standardDescriptor and
 * validateDescriptor, then also requires /favicon.ico to resolve to an embedded asset.
 * buildDescriptorOnWorker runs any builder through runOnLargeStack and catches everything it
 * throws. It then either stores the descriptor and returns 0, or writes one error line and returns
 * kDescriptorFailureStatus.
 */
#include "descriptor.h"

#include "routes.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <exception>
#include <ostream>
#include <pthread.h>

namespace tarnel::host {

AppDescriptor standardDescriptor()
{
    AppDescriptor d;
    d.productName = QStringLiteral("Tarnel");
    d.version = QStringLiteral("1.0.7");
    d.description = QStringLiteral("Tarnel — Die App fürs Handwerk");
    d.identifier = QStringLiteral("de.tarnel.desktop");
    d.updater.endpoints = {QStringLiteral("/tarnel-storage/desktop/latest.json")};
    d.updater.publicKey = QString();
    d.updater.windowsInstallMode = QStringLiteral("passive");
    d.windows = {WindowDescriptor{QStringLiteral("main"), QStringLiteral("Tarnel — Die App fürs Handwerk"),
                                  QSize(1280, 800), QSize(900, 600), false}};
    d.capability = Capability::standard();
    d.startPage = QStringLiteral("qrc:/qt/qml/Tarnel/Host/qml/AppWindow.qml");
    return d;
}

void validateDescriptor(const AppDescriptor &d)
{
    // Exactly three dot-separated numeric parts: 1.0.7 passes, while 1.0, v1.0.7 or 1.0.7-beta are
    // rejected.
    static const QRegularExpression semver(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"));
    if (d.productName.isEmpty())
        throw DescriptorError{QStringLiteral("Produktname fehlt")};
    if (!semver.match(d.version).hasMatch())
        throw DescriptorError{QStringLiteral("Version „%1“ ist keine Versionsnummer").arg(d.version)};
    static const QRegularExpression ident(QStringLiteral("^[a-z0-9-]+(\\.[a-z0-9-]+)+$"));
    // Lowercase reverse-domain form with at least two parts, ending in .desktop: de.tarnel.desktop
    // passes, Tarnel.desktop fails on the capital, and plain desktop fails for lacking a dot.
    if (!ident.match(d.identifier).hasMatch() || !d.identifier.endsWith(QLatin1String(".desktop")))
        throw DescriptorError{QStringLiteral("Kennung „%1“ ist ungültig").arg(d.identifier)};
    // The first window must be main, because mainWindow() returns windows.front() without
    // checking.
    if (d.windows.isEmpty() || d.windows.front().label != QLatin1String("main"))
        throw DescriptorError{QStringLiteral("Hauptfenster fehlt")};
    // Each window must be at least its minimum in both dimensions: 1280x800 against 900x600
    // passes, and a size with a negative dimension is invalid.
    for (const WindowDescriptor &w : d.windows)
        if (!w.size.isValid() || !w.minimumSize.isValid() || w.size.width() < w.minimumSize.width()
            || w.size.height() < w.minimumSize.height())
            throw DescriptorError{QStringLiteral("Fenstergröße von „%1“ ist ungültig").arg(w.label)};
    if (d.capability.commands.isEmpty())
        throw DescriptorError{QStringLiteral("Berechtigungsliste ist leer")};
    // The packaged interface must be linked into this executable.
    const QUrl start(d.startPage);
    // A qrc URL maps to a resource path by prefixing a colon, so qrc:/qt/qml/... is looked up as
    // :/qt/qml/...
    if (start.scheme() != QLatin1String("qrc") || !QFile::exists(QLatin1Char(':') + start.path()))
        throw DescriptorError{QStringLiteral("Startseite „%1“ ist nicht eingebaut").arg(d.startPage)};
}

AppDescriptor buildDescriptor()
{
    AppDescriptor d = standardDescriptor();
    validateDescriptor(d);
    // The packaged assets must be complete (the areas' routes come later, from their modules).
    const RouteTable routes({}, RouteTable::packagedAssets());
    const ResolvedRoute icon = routes.resolve(QStringLiteral("/favicon.ico"));
    // Both the route kind and the embedded file are checked, so an asset entry pointing at a
    // missing resource still fails.
    if (icon.kind != ResolvedRoute::Kind::Asset || !QFile::exists(QLatin1Char(':') + QUrl(icon.assetUrl).path()))
        throw DescriptorError{QStringLiteral("Symbol „/favicon.ico“ ist nicht eingebaut")};
    return d;
}

namespace {
// Trampoline for pthread_create. The argument is the address of the caller's std::function, which
// stays alive because runOnLargeStack joins before returning.
void *threadEntry(void *arg)
{
    (*static_cast<const std::function<void()> *>(arg))();
    return nullptr;
}
} // namespace

bool runOnLargeStack(std::size_t stackBytes, const std::function<void()> &fn)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_t thread;
    // The && short-circuits, so no thread starts when the stack size is refused; the attribute
    // object is destroyed either way.
    const bool created = pthread_attr_setstacksize(&attr, stackBytes) == 0
                         && pthread_create(&thread, &attr, &threadEntry, const_cast<std::function<void()> *>(&fn)) == 0;
    pthread_attr_destroy(&attr);
    if (!created)
        return false;
    // Joining makes the call synchronous, so references captured by fn stay valid.
    pthread_join(thread, nullptr);
    return true;
}

int buildDescriptorOnWorker(const std::function<AppDescriptor()> &build, std::optional<AppDescriptor> &out,
                            std::ostream &err, std::size_t stackBytes)
{
    std::optional<AppDescriptor> built;
    QString failure;
    const bool ran = runOnLargeStack(stackBytes, [&] {
        // Nothing may escape the worker thread: an exception there would end the process.
        try {
            built = build();
        } catch (const DescriptorError &e) {
            failure = e.reason;
        } catch (const std::exception &e) {
            failure = QString::fromLocal8Bit(e.what());
        } catch (...) {
            failure = QStringLiteral("unbekannter Fehler");
        }
    });
    if (!ran) {
        err << "unable to create thread with 8MiB stack" << std::endl;
        return kDescriptorFailureStatus;
    }
    // built stays empty whenever build threw, and failure then holds the reason; simplified()
    // folds embedded line breaks so the report stays on one line.
    if (!built) {
        err << "Tarnel: Aufbau des Anwendungskontexts beim Erstellen fehlgeschlagen: "
            << failure.simplified().toStdString() << std::endl;
        return kDescriptorFailureStatus;
    }
    out = std::move(built);
    return 0;
}

} // namespace tarnel::host
