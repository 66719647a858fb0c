/*
 * Keeps a first-in, first-out queue of dialogs in which only the head is shown. show appends and
 * emits currentChanged only when the queue goes from empty to one entry; alert turns a QML button
 * array into DialogButtons and hands them to show. choose removes the head before running the
 * chosen action. The title, message, buttons and dismissIndex getters all read the head and give
 * empty values or -1 when nothing is queued.
 */
#include "core/appdialog.h"

namespace tarnel {

AppDialog::AppDialog(QObject *parent) : QObject(parent)
{ }

void AppDialog::show(const QString &title, const QString &message, QList<DialogButton> buttons)
{
    if (buttons.isEmpty())
        buttons << DialogButton{QStringLiteral("OK"), {}, {}};
    m_queue.append(Entry{title, message, std::move(buttons)});
    emit queued(title, message);
    if (m_queue.size() == 1)
        emit currentChanged();
}

void AppDialog::alert(const QString &title, const QString &message, const QJSValue &buttons)
{
    QList<DialogButton> list;
    if (buttons.isArray()) {
        const int n = buttons.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < n; ++i) {
            const QJSValue b = buttons.property(quint32(i));
            DialogButton db;
            db.text = b.property(QStringLiteral("text")).toString();
            // Only a missing text falls back to OK; any other value keeps its string form.
            if (b.property(QStringLiteral("text")).isUndefined())
                db.text = QStringLiteral("OK");
            if (b.property(QStringLiteral("style")).isString())
                db.style = b.property(QStringLiteral("style")).toString();
            const QJSValue fn = b.property(QStringLiteral("onPress"));
            if (fn.isCallable())
                db.action = [fn]() mutable {
                    // An exception thrown in the handler comes back as an error value and is only
                    // logged, so the dialog queue goes on.
                    const QJSValue r = fn.call();
                    if (r.isError())
                        qWarning("[Dialog] Aktion des Knopfs fehlgeschlagen: %s", qPrintable(r.toString()));
                };
            list << db;
        }
    }
    show(title, message, std::move(list));
}

QString AppDialog::title() const
{
    return m_queue.isEmpty() ? QString() : m_queue.first().title;
}
QString AppDialog::message() const
{
    return m_queue.isEmpty() ? QString() : m_queue.first().message;
}

QVariantList AppDialog::buttons() const
{
    QVariantList out;
    if (m_queue.isEmpty())
        return out;
    for (const DialogButton &b : m_queue.first().buttons)
        out << QVariantMap{{"text", b.text}, {"style", b.style}};
    return out;
}

int AppDialog::dismissIndex() const
{
    if (m_queue.isEmpty())
        return -1;
    const auto &buttons = m_queue.first().buttons;
    for (int i = 0; i < buttons.size(); ++i)
        if (buttons[i].style == QLatin1String("cancel"))
            return i;
    // Without a cancel button, a lone button is the dismiss answer: a single OK gives 0, while two
    // plain buttons give -1, so closing then runs nothing.
    return buttons.size() == 1 ? 0 : -1;
}

void AppDialog::choose(int index)
{
    if (m_queue.isEmpty())
        return;
    // The entry is copied out before its action runs, so an action that queues a new dialog finds
    // this one already gone and its dialog becomes the head.
    const Entry e = m_queue.takeFirst();
    emit currentChanged();
    // The action runs after the dialog is gone, so it may open the next dialog itself.
    if (index >= 0 && index < e.buttons.size() && e.buttons[index].action)
        e.buttons[index].action();
}

void AppDialog::dismiss()
{
    // With index -1, choose still closes the dialog but runs no action.
    choose(dismissIndex());
}

} // namespace tarnel
