#pragma once
// The app's one dialog queue (title, message, buttons): each dialog is shown as a native QML
// dialog with every one of its buttons (DialogHost.qml); choosing a button closes the dialog and
// runs that button's action. Dialogs are shown one after the other; error reports queue here too.
#include "core/services.h"

#include <QJSValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>

class QQmlEngine;
class QJSEngine;

namespace tarnel {

struct DialogButton {
    QString text;
    QString style;                // "cancel" or empty
    std::function<void()> action; // may be empty
};

class AppDialog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool active READ active NOTIFY currentChanged)
    Q_PROPERTY(QString title READ title NOTIFY currentChanged)
    Q_PROPERTY(QString message READ message NOTIFY currentChanged)
    // [{text, style}] of the shown dialog, in the caller's order.
    Q_PROPERTY(QVariantList buttons READ buttons NOTIFY currentChanged)
    // Whether Escape / closing the dialog is an answer: a "cancel" button, or a single button.
    Q_PROPERTY(int dismissIndex READ dismissIndex NOTIFY currentChanged)

public:
    TARNEL_QML_SERVICE(AppDialog)

public:
    // Not default-constructible: Qt 6.4 would then build its own QML singleton instead of
    // asking create() for the provided one.
    explicit AppDialog(QObject *parent);

    // C++: queues a dialog. No button means a single "OK".
    void show(const QString &title, const QString &message, QList<DialogButton> buttons = {});
    // QML: `buttons` is a list of {text, style, onPress}.
    Q_INVOKABLE void alert(const QString &title, const QString &message = {}, const QJSValue &buttons = {});

    // The shown dialog's button `index` was chosen: the dialog closes, then its action runs.
    Q_INVOKABLE void choose(int index);
    // The dialog was closed without a button (Escape): the dismiss button's action runs.
    Q_INVOKABLE void dismiss();

    bool active() const { return !m_queue.isEmpty(); }
    QString title() const;
    QString message() const;
    QVariantList buttons() const;
    int dismissIndex() const;
    int pending() const { return int(m_queue.size()); }

signals:
    void currentChanged();
    // Every dialog as it joins the queue.
    void queued(const QString &title, const QString &message);

private:
    struct Entry {
        QString title;
        QString message;
        QList<DialogButton> buttons;
    };
    QList<Entry> m_queue;
};

} // namespace tarnel
