#pragma once
// The one way failures are reported: meldeFehler (log line + dialog "Nicht gespeichert") for
// writes the user waits for, protokolliereFehler (log line only) for background work.
// Dialogs go through DialogService, which QML shows as a native dialog (AlertHost.qml).
#include "core/backenderror.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tarnel {

class DialogService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool active READ active NOTIFY currentChanged)
    Q_PROPERTY(QString title READ title NOTIFY currentChanged)
    Q_PROPERTY(QString text READ text NOTIFY currentChanged)
public:
    // Not default-constructible, so QML asks create() for the process-wide instance.
    explicit DialogService(QObject *parent);
    static DialogService *instance();
    static DialogService *create(QQmlEngine *, QJSEngine *);

    // Queues an information dialog with one answer; dialogs show one after the other.
    Q_INVOKABLE void alert(const QString &title, const QString &text);
    // The shown dialog was closed: show the next one.
    Q_INVOKABLE void acknowledge();

    bool active() const { return !m_queue.isEmpty(); }
    QString title() const { return m_queue.isEmpty() ? QString() : m_queue.first().first; }
    QString text() const { return m_queue.isEmpty() ? QString() : m_queue.first().second; }
    int pending() const { return int(m_queue.size()); }

signals:
    void currentChanged();
    void alertRequested(const QString &title, const QString &text);

private:
    QList<QPair<QString, QString>> m_queue;
};

// Composes the dialog text: what + " ist fehlgeschlagen: " + message.
QString fehlerDialogText(const QString &what, const BackendError &error);
// The log line: "[DB] " + what + " fehlgeschlagen: " + message.
QString fehlerLogZeile(const QString &what, const BackendError &error);
// A diagnostic line "[Area] German sentence: message" (area without brackets).
void protokolliere(const QString &area, const QString &sentence, const QString &message);

// Returns false and does nothing when there is no error; otherwise logs, shows the dialog
// "Nicht gespeichert" and returns true.
bool meldeFehler(const BackendError &error, const QString &what);
// The same without the dialog.
bool protokolliereFehler(const BackendError &error, const QString &what);

} // namespace tarnel
