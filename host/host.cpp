/*
 * Implements the QML attached Host object: each item that uses it gets its own Host bound to that
 * item. The Host finds the item's window, asks the process-wide HostService for that window's
 * label, and forwards each call with that label as the caller. Results come back as QVariantMap
 * via toVariant, and without a HostService every forwarded call fails with kNoHost.
 * windowLabelChanged is re-emitted when the item moves to another window or when any window opens
 * or closes, since each can change the looked-up label.
 */
#include "host.h"
#include "core/services.h"

#include "hostservice.h"
#include "routes.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace tarnel::host {

namespace {
const QString kNoHost = QStringLiteral("Tarnel läuft nicht als Desktop-Anwendung.");
}

Host::Host(QObject *attachee) : QObject(attachee), m_attachee(attachee)
{
    // Only a QQuickItem reports window changes; other attachees rely on the service's open and
    // close signals alone.
    if (auto *item = qobject_cast<QQuickItem *>(attachee))
        connect(item, &QQuickItem::windowChanged, this, &Host::windowLabelChanged);
    // The service is looked up once here, so a HostService registered after this Host was created
    // never triggers its signal connections.
    if (HostService *s = tarnel::service<HostService>()) {
        connect(s, &HostService::windowOpened, this, &Host::windowLabelChanged);
        connect(s, &HostService::windowClosed, this, &Host::windowLabelChanged);
    }
}

Host *Host::qmlAttachedProperties(QObject *object)
{
    return new Host(object);
}

bool Host::isDesktopHost() const
{
    return tarnel::service<HostService>() != nullptr;
}

QQuickWindow *Host::callerWindow() const
{
    // The nearest window up the visual (or object) tree of the object that made the call.
    QObject *o = m_attachee;
    while (o) {
        if (auto *w = qobject_cast<QQuickWindow *>(o))
            return w;
        if (auto *item = qobject_cast<QQuickItem *>(o)) {
            if (item->window())
                return item->window();
            // An item prefers its visual parent; one without a parentItem falls back to its
            // QObject parent, which lets the walk reach an enclosing window object.
            o = item->parentItem() ? static_cast<QObject *>(item->parentItem()) : item->parent();
            continue;
        }
        o = o->parent();
    }
    return nullptr;
}

QString Host::windowLabel() const
{
    HostService *s = tarnel::service<HostService>();
    return s ? s->labelOf(callerWindow()) : QString();
}

// Each forwarding method expands to this macro, which returns from the enclosing function. With no
// service it fails with kNoHost. Otherwise it computes caller from the calling window, which is an
// empty label when that window is not registered, and returns the service's Result converted by
// toVariant.
#define TARNEL_HOST_CALL(expr)                                                                                         \
    do {                                                                                                               \
        HostService *s = tarnel::service<HostService>();                                                               \
        if (!s)                                                                                                        \
            return toVariant(Result<QVariant>::failure(kNoHost));                                                      \
        const QString caller = s->labelOf(callerWindow());                                                             \
        return toVariant(expr);                                                                                        \
    } while (false)

QVariantMap Host::openUrl(const QString &url)
{
    TARNEL_HOST_CALL(s->openUrl(caller, url));
}
QVariantMap Host::revealItemInDir(const QString &path)
{
    TARNEL_HOST_CALL(s->revealItemInDir(caller, path));
}
QVariantMap Host::restart()
{
    TARNEL_HOST_CALL(s->restart(caller));
}
QVariantMap Host::checkUpdate()
{
    TARNEL_HOST_CALL(s->checkUpdate(caller));
}
QVariantMap Host::downloadUpdate()
{
    TARNEL_HOST_CALL(s->downloadUpdate(caller));
}
QVariantMap Host::installUpdate()
{
    TARNEL_HOST_CALL(s->installUpdate(caller));
}
QVariantMap Host::downloadAndInstallUpdate()
{
    TARNEL_HOST_CALL(s->downloadAndInstallUpdate(caller));
}
QVariantMap Host::openNewWindow(const QString &path)
{
    TARNEL_HOST_CALL(s->openNewWindow(caller, path));
}
QVariantMap Host::focusWindow(const QString &label)
{
    TARNEL_HOST_CALL(s->focusWindow(caller, label));
}
QVariantMap Host::centerWindow(const QString &label)
{
    TARNEL_HOST_CALL(s->centerWindow(caller, label));
}
QVariantMap Host::closeWindow(const QString &label)
{
    TARNEL_HOST_CALL(s->closeWindow(caller, label));
}
QVariantMap Host::setWindowTitle(const QString &title, const QString &label)
{
    TARNEL_HOST_CALL(s->setWindowTitle(caller, label, title));
}

#undef TARNEL_HOST_CALL

QString Host::toWebPath(const QString &path) const
{
    return tarnel::host::toWebPath(path);
}

QVariantMap Host::resolveRoute(const QString &path) const
{
    const HostService *s = tarnel::service<HostService>();
    // Without a service the globally registered routes are used, so route lookups still answer
    // outside the desktop host.
    return (s ? s->routes() : RouteTable::registered()).resolve(path).toVariantMap();
}

} // namespace tarnel::host
