#pragma once
// The process-wide host: owns every window of the one QML engine, labels them, and carries out
// the host functions the interface may call. Every function takes the caller's window label
// and first passes the capability rule; a refusal changes nothing.
#include "descriptor.h"
#include "routes.h"
#include "core/result.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>

class QQmlEngine;
class QQuickWindow;

namespace tarnel::host {

class HostService : public QObject {
    Q_OBJECT
public:
    HostService(QQmlEngine *engine, AppDescriptor descriptor, QObject *parent = nullptr);
    ~HostService() override;

    const AppDescriptor &descriptor() const { return m_descriptor; }
    QQmlEngine *engine() const { return m_engine; }

    // Creates the main window from its descriptor, showing `route` (resolved; unknown → start).
    // Returns nullptr and fills `error` when the window's page cannot be loaded.
    QQuickWindow *createMainWindow(const QString &route, QString *error = nullptr);

    QString labelOf(const QQuickWindow *window) const;
    QQuickWindow *window(const QString &label) const;
    QStringList labels() const;

    // "tarnel-" + ms + "-" + a counter shared by the whole process.
    QString nextWindowLabel();
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    // The page shown inside each window (the frame's root once it exists).
    static QUrl contentPage();
    void setContentPage(const QUrl &page) { m_contentPage = page; }
    // The routes registered before this service was built.
    const RouteTable &routes() const { return m_routes; }

    // ---- host functions (caller = label of the calling window)
    Result<QVariant> openUrl(const QString &caller, const QString &url);
    Result<QVariant> revealItemInDir(const QString &caller, const QString &path);
    Result<QVariant> restart(const QString &caller);
    Result<QVariant> checkUpdate(const QString &caller);
    Result<QVariant> downloadUpdate(const QString &caller);
    Result<QVariant> installUpdate(const QString &caller);
    Result<QVariant> downloadAndInstallUpdate(const QString &caller);
    Result<QVariant> openNewWindow(const QString &caller, const QString &path);
    Result<QVariant> focusWindow(const QString &caller, const QString &target);
    Result<QVariant> centerWindow(const QString &caller, const QString &target);
    Result<QVariant> closeWindow(const QString &caller, const QString &target);
    Result<QVariant> setWindowTitle(const QString &caller, const QString &target, const QString &title);

    // Adds a window created elsewhere under `label` (used for the windows the service creates).
    void adoptWindow(QQuickWindow *window, const QString &label);

signals:
    void windowOpened(const QString &label);
    void windowClosed(const QString &label);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QQuickWindow *createWindow(const WindowDescriptor &wd, const QString &route, QString *error);
    Result<QVariant> check(const char *command, const QString &caller) const;
    Result<QVariant> targetWindow(const QString &caller, const QString &target, QQuickWindow **out) const;
    void forget(const QString &label);
    static void center(QQuickWindow *w);

    QQmlEngine *m_engine;
    AppDescriptor m_descriptor;
    QHash<QString, QPointer<QQuickWindow>> m_windows;
    std::function<qint64()> m_clock;
    QUrl m_contentPage;
    RouteTable m_routes;
};

} // namespace tarnel::host
