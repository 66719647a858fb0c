#pragma once
// `Host` is how QML reaches the host: an attached object, so `Host.openUrl(link)` written in any
// item acts on behalf of the window that item is shown in. The window's label is looked up in
// the host's own table, never taken from QML, so a page cannot pose as another window.
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQuickWindow;

namespace tarnel::host {

class Host : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Host ist nur als angehängtes Objekt verfügbar.")
    QML_ATTACHED(tarnel::host::Host)
    Q_PROPERTY(bool isDesktopHost READ isDesktopHost CONSTANT)
    Q_PROPERTY(QString windowLabel READ windowLabel NOTIFY windowLabelChanged)
public:
    explicit Host(QObject *attachee);
    static Host *qmlAttachedProperties(QObject *object);

    bool isDesktopHost() const;
    QString windowLabel() const;

    Q_INVOKABLE QVariantMap openUrl(const QString &url);
    Q_INVOKABLE QVariantMap revealItemInDir(const QString &path);
    Q_INVOKABLE QVariantMap restart();
    Q_INVOKABLE QVariantMap checkUpdate();
    Q_INVOKABLE QVariantMap downloadUpdate();
    Q_INVOKABLE QVariantMap installUpdate();
    Q_INVOKABLE QVariantMap downloadAndInstallUpdate();
    Q_INVOKABLE QVariantMap openNewWindow(const QString &path);
    Q_INVOKABLE QVariantMap focusWindow(const QString &label = {});
    Q_INVOKABLE QVariantMap centerWindow(const QString &label = {});
    Q_INVOKABLE QVariantMap closeWindow(const QString &label = {});
    Q_INVOKABLE QVariantMap setWindowTitle(const QString &title, const QString &label = {});

    Q_INVOKABLE QString toWebPath(const QString &path) const;
    Q_INVOKABLE QVariantMap resolveRoute(const QString &path) const;

signals:
    void windowLabelChanged();

private:
    QQuickWindow *callerWindow() const;
    QPointer<QObject> m_attachee;
};

} // namespace tarnel::host
