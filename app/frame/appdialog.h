#pragma once
// The app's dialog call (title, message, buttons): each dialog is shown as a native QML dialog
// with every one of its buttons; choosing a button closes the dialog and runs that button's
// action. Dialogs are shown one after the other.
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>

class QQmlEngine;
class QJSEngine;

namespace tarnel::frame {

struct DialogButton
{
    QString text;
    QString style;                       // "cancel" or empty
    std::function<void()> action;        // may be empty
};

class AppDialog : public QObject
{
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
    explicit AppDialog(QObject *parent = nullptr);
    static AppDialog *instance();
    static AppDialog *create(QQmlEngine *, QJSEngine *);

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

private:
    struct Entry
    {
        QString title;
        QString message;
        QList<DialogButton> buttons;
    };
    QList<Entry> m_queue;
};

} // namespace tarnel::frame
