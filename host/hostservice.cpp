/*
 * Keeps a label-to-window table for every window created from the descriptor's start page, and
 * implements the host functions QML reaches through Host. createWindow adopts each window before
 * its QML finishes initialising. A window leaves the table through forget, after a real close seen
 * by the event filter or via closeWindow, or when the window object is destroyed. Every host
 * function first runs check for the caller's label and returns any refusal unchanged; the four
 * update functions then always fail with kNotYet.
 */
#include "hostservice.h"

#include "routes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <atomic>

namespace tarnel::host {

namespace {
// Shared by every HostService in the process and atomic, so labels stay distinct across instances
// and threads.
std::atomic<quint64> g_windowCounter{0};

const QString kNotYet = QStringLiteral("Die Aktualisierung ist noch nicht verfügbar.");
} // namespace

// The clock defaults to wall time in milliseconds and can be swapped through setClock; m_routes is
// a value member holding its own copy of the route table.
HostService::HostService(QQmlEngine *engine, AppDescriptor descriptor, QObject *parent)
    : QObject(parent), m_engine(engine), m_descriptor(std::move(descriptor)),
      m_clock([] { return QDateTime::currentMSecsSinceEpoch(); }), m_contentPage(contentPage()),
      m_routes(RouteTable::registered())
{ }

HostService::~HostService()
{
    // Windows belong to the engine's objects: remove them while the engine still exists.
    const auto windows = m_windows;
    // The table is copied and cleared first because deleting a window fires its destroyed handler,
    // which would otherwise erase from the hash being iterated.
    m_windows.clear();
    for (const auto &w : windows)
        delete w.data();
}

QUrl HostService::contentPage()
{
    // The frame's root takes over once it is built; until then each route shows a placeholder.
    static const char *const candidates[] = {
        "qrc:/qt/qml/Tarnel/Frame/qml/Root.qml",
        "qrc:/qt/qml/Tarnel/Core/qml/RoutePlaceholderPage.qml",
    };
    // Candidates are tried in order, so Root.qml wins once it is linked in; an empty URL results
    // if neither resource exists.
    for (const char *c : candidates) {
        const QUrl url(QString::fromLatin1(c));
        if (QFile::exists(QLatin1Char(':') + url.path()))
            return url;
    }
    return {};
}

QString HostService::nextWindowLabel()
{
    // Pre-increment makes the first label use counter 1: with a clock returning 5000, calls give
    // tarnel-5000-1, then tarnel-5000-2.
    const quint64 n = ++g_windowCounter;
    return QStringLiteral("tarnel-%1-%2").arg(m_clock()).arg(n);
}

QString HostService::labelOf(const QQuickWindow *window) const
{
    // A linear search. The null check stops a null window from matching an entry whose QPointer
    // has already been cleared.
    for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it)
        if (window && it.value() == window)
            return it.key();
    return {};
}

QQuickWindow *HostService::window(const QString &label) const
{
    return m_windows.value(label).data();
}

QStringList HostService::labels() const
{
    QStringList out;
    // Entries whose window was already destroyed are skipped, and sorting makes the order
    // independent of hash iteration.
    for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it)
        if (it.value())
            out << it.key();
    out.sort();
    return out;
}

void HostService::adoptWindow(QQuickWindow *w, const QString &label)
{
    m_windows.insert(label, w);
    w->installEventFilter(this);
    connect(w, &QObject::destroyed, this, [this, label, w] {
        // Only this window's entry: a later window may carry the same label ("main").
        auto it = m_windows.find(label);
        if (it != m_windows.end() && (it->isNull() || it->data() == w))
            m_windows.erase(it);
    });
    emit windowOpened(label);
}

bool HostService::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close) {
        // A page may refuse the close (unsaved input): only a window that really went away is
        // forgotten, after the close has been handled.
        QPointer<QQuickWindow> w = qobject_cast<QQuickWindow *>(watched);
        // w is a QPointer, so the queued lambda sees null if the window was destroyed meanwhile; a
        // window still visible means the close was refused.
        QMetaObject::invokeMethod(
            this,
            [this, w] {
                if (w && !w->isVisible())
                    forget(labelOf(w));
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void HostService::forget(const QString &label)
{
    // take removes the entry whatever it holds, so a missing label or an already destroyed window
    // returns quietly and a second call for the same label does nothing.
    QPointer<QQuickWindow> w = m_windows.take(label);
    if (!w)
        return;
    emit windowClosed(label);
    // The window may still be inside its own close handling.
    w->deleteLater();
}

void HostService::center(QQuickWindow *w)
{
    if (QScreen *s = w->screen()) {
        // Centre the whole frame, decorations included, on the usable part of the screen.
        const QRect avail = s->availableGeometry();
        const QRect frame = w->frameGeometry();
        // For a 1920x1040 available area at the origin and a 1300x830 frame, the frame lands at
        // (310, 105); a frame larger than the area gets a negative offset.
        w->setFramePosition(
            QPoint(avail.x() + (avail.width() - frame.width()) / 2, avail.y() + (avail.height() - frame.height()) / 2));
    }
}

QQuickWindow *HostService::createWindow(const WindowDescriptor &wd, const QString &route, QString *error)
{
    const ResolvedRoute resolved = m_routes.resolve(route);
    // Only a page route is shown as given; an asset or unresolved route falls back to the start
    // route.
    const QString shown = resolved.kind == ResolvedRoute::Kind::Page ? resolved.path : RouteTable::startRoute();
    // Opening with no route or with the start route itself logs no warning.
    if (!resolved.known && !route.isEmpty() && route != RouteTable::startRoute())
        qWarning("[Host] Unbekannte Route „%s“: Startseite wird angezeigt.", qPrintable(route));

    QQmlComponent component(m_engine, QUrl(m_descriptor.startPage));
    // beginCreate lets the initial properties be set before the QML's completion code runs; a
    // component with load errors yields no object.
    QObject *obj = component.isReady() ? component.beginCreate(m_engine->rootContext()) : nullptr;
    auto *w = qobject_cast<QQuickWindow *>(obj);
    if (!w) {
        // An object from beginCreate must be completed before it is discarded.
        if (obj) {
            component.completeCreate();
            delete obj;
        }
        if (error)
            *error = component.isError() ? component.errorString().trimmed()
                                         : QStringLiteral("Die Startseite ist kein Fenster.");
        return nullptr;
    }
    // C++ ownership keeps the engine from collecting the window; this service deletes it in
    // forget, on creation failure or in its destructor.
    QQmlEngine::setObjectOwnership(w, QQmlEngine::CppOwnership);
    component.setInitialProperties(w, {
                                          {QStringLiteral("label"), wd.label},
                                          {QStringLiteral("route"), shown},
                                          {QStringLiteral("page"), m_contentPage},
                                          {QStringLiteral("title"), wd.title},
                                          {QStringLiteral("width"), wd.size.width()},
                                          {QStringLiteral("height"), wd.size.height()},
                                          {QStringLiteral("minimumWidth"), wd.minimumSize.width()},
                                          {QStringLiteral("minimumHeight"), wd.minimumSize.height()},
                                      });
    // The label is known before the page's own start-up code runs, so that code may already
    // call the host.
    adoptWindow(w, wd.label);
    component.completeCreate();
    if (component.isError()) {
        if (error)
            *error = component.errorString().trimmed();
        // Removing the entry before delete leaves the destroyed handler nothing to erase.
        m_windows.remove(wd.label);
        delete w;
        return nullptr;
    }
    if (wd.centered)
        center(w);
    w->show();
    return w;
}

QQuickWindow *HostService::createMainWindow(const QString &route, QString *error)
{
    // A second request returns the existing main window unchanged and ignores the route.
    if (QQuickWindow *existing = window(m_descriptor.mainWindow().label))
        return existing;
    return createWindow(m_descriptor.mainWindow(), route, error);
}

Result<QVariant> HostService::check(const char *command, const QString &caller) const
{
    // An empty refusal from refusalFor means this caller may run the command.
    const QString refusal = refusalFor(m_descriptor.capability, QString::fromLatin1(command), caller);
    if (refusal.isEmpty())
        return Result<QVariant>(QVariant());
    qWarning("[Host] %s", qPrintable(refusal));
    return Result<QVariant>::failure(refusal);
}

Result<QVariant> HostService::targetWindow(const QString &caller, const QString &target, QQuickWindow **out) const
{
    // An empty target means the calling window itself. An unregistered caller has an empty label,
    // so the lookup then fails.
    const QString label = target.isEmpty() ? caller : target;
    *out = window(label);
    if (!*out)
        return Result<QVariant>::failure(QStringLiteral("Das Fenster „%1“ gibt es nicht.").arg(label));
    return Result<QVariant>(QVariant());
}

Result<QVariant> HostService::openUrl(const QString &caller, const QString &url)
{
    if (auto r = check(cmd::openUrl, caller); !r.ok())
        return r;
    // Addresses outside openerScopeAllows are logged and refused without reaching the desktop
    // handler.
    if (!openerScopeAllows(url)) {
        const QString e = QStringLiteral("Diese Adresse darf nicht geöffnet werden: %1").arg(url);
        qWarning("[Host] %s", qPrintable(e));
        return Result<QVariant>::failure(e);
    }
    if (!QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode)))
        return Result<QVariant>::failure(QStringLiteral("Die Adresse konnte nicht geöffnet werden: %1").arg(url));
    return Result<QVariant>(QVariant());
}

Result<QVariant> HostService::revealItemInDir(const QString &caller, const QString &path)
{
    if (auto r = check(cmd::revealItemInDir, caller); !r.ok())
        return r;
    const QFileInfo fi(path);
    // Only an existing absolute path is accepted, so relative paths are never resolved against the
    // working directory.
    if (path.isEmpty() || !fi.isAbsolute() || !fi.exists())
        return Result<QVariant>::failure(QStringLiteral("Die Datei wurde nicht gefunden: %1").arg(path));
    // The file manager is opened on the containing folder; opening the file itself could run it.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(fi.absolutePath())))
        return Result<QVariant>::failure(
            QStringLiteral("Der Ordner konnte nicht geöffnet werden: %1").arg(fi.absolutePath()));
    return Result<QVariant>(QVariant());
}

Result<QVariant> HostService::restart(const QString &caller)
{
    if (auto r = check(cmd::restart, caller); !r.ok())
        return r;
    // The current arguments minus the program name are passed on, so the new process starts with
    // the same options.
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty())
        args.removeFirst();
    // The application quits only after a successful launch, so a failed restart leaves this
    // instance running.
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), args))
        return Result<QVariant>::failure(QStringLiteral("Tarnel konnte nicht neu gestartet werden."));
    QCoreApplication::quit();
    return Result<QVariant>(QVariant());
}

Result<QVariant> HostService::checkUpdate(const QString &caller)
{
    if (auto r = check(cmd::updaterCheck, caller); !r.ok())
        return r;
    return Result<QVariant>::failure(kNotYet);
}

Result<QVariant> HostService::downloadUpdate(const QString &caller)
{
    if (auto r = check(cmd::updaterDownload, caller); !r.ok())
        return r;
    return Result<QVariant>::failure(kNotYet);
}

Result<QVariant> HostService::installUpdate(const QString &caller)
{
    if (auto r = check(cmd::updaterInstall, caller); !r.ok())
        return r;
    return Result<QVariant>::failure(kNotYet);
}

Result<QVariant> HostService::downloadAndInstallUpdate(const QString &caller)
{
    if (auto r = check(cmd::updaterDownloadAndInstall, caller); !r.ok())
        return r;
    return Result<QVariant>::failure(kNotYet);
}

Result<QVariant> HostService::openNewWindow(const QString &caller, const QString &path)
{
    if (auto r = check(cmd::webviewWindowCreate, caller); !r.ok())
        return r;
    const ResolvedRoute resolved = m_routes.resolve(path);
    // Only known page routes open a window; assets and unknown paths are refused before a label is
    // drawn from the counter.
    if (!resolved.known || resolved.kind != ResolvedRoute::Kind::Page)
        return Result<QVariant>::failure(QStringLiteral("Diese Seite gibt es nicht: %1").arg(path));
    // A new window gets a fresh unique label and is centred, unlike the main window's descriptor.
    const WindowDescriptor wd{nextWindowLabel(), QStringLiteral("Tarnel"), QSize(1280, 800), QSize(900, 600), true};
    QString error;
    QQuickWindow *w = createWindow(wd, resolved.path, &error);
    if (!w) {
        qWarning("[windowManager] Das Fenster konnte nicht angelegt werden: %s", qPrintable(error));
        // The detailed load error goes only to the log; the caller receives a generic message.
        return Result<QVariant>::failure(QStringLiteral("Das Fenster konnte nicht geöffnet werden."));
    }
    // On success the value is the new window's label, which later calls can pass as their target.
    return Result<QVariant>(QVariant(wd.label));
}

Result<QVariant> HostService::focusWindow(const QString &caller, const QString &target)
{
    if (auto r = check(cmd::windowSetFocus, caller); !r.ok())
        return r;
    QQuickWindow *w = nullptr;
    if (auto r = targetWindow(caller, target, &w); !r.ok())
        return r;
    // show makes a hidden window visible before it is raised and asked to take focus.
    w->show();
    w->raise();
    w->requestActivate();
    return Result<QVariant>(QVariant());
}

Result<QVariant> HostService::centerWindow(const QString &caller, const QString &target)
{
    if (auto r = check(cmd::windowCenter, caller); !r.ok())
        return r;
    QQuickWindow *w = nullptr;
    if (auto r = targetWindow(caller, target, &w); !r.ok())
        return r;
    center(w);
    return Result<QVariant>(QVariant());
}

Result<QVariant> HostService::closeWindow(const QString &caller, const QString &target)
{
    if (auto r = check(cmd::windowClose, caller); !r.ok())
        return r;
    QQuickWindow *w = nullptr;
    if (auto r = targetWindow(caller, target, &w); !r.ok())
        return r;
    // The label is read from the table, so an empty target resolves to the caller's own entry.
    const QString label = labelOf(w);
    w->close();
    forget(label); // no-op when the close event already did it
    return Result<QVariant>(QVariant());
}

Result<QVariant> HostService::setWindowTitle(const QString &caller, const QString &target, const QString &title)
{
    if (auto r = check(cmd::windowSetTitle, caller); !r.ok())
        return r;
    QQuickWindow *w = nullptr;
    if (auto r = targetWindow(caller, target, &w); !r.ok())
        return r;
    w->setTitle(title);
    return Result<QVariant>(QVariant());
}

} // namespace tarnel::host
