#include "core/errorreporting.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QQmlEngine>

namespace tarnel {

namespace {
QPointer<DialogService> g_dialogs;

QString messageOf(const BackendError &e)
{
    if (!e.message.isEmpty())
        return e.message;
    return e.code;
}
} // namespace

DialogService::DialogService(QObject *parent) : QObject(parent) {}

DialogService *DialogService::instance()
{
    if (!g_dialogs)
        g_dialogs = new DialogService(QCoreApplication::instance());
    return g_dialogs;
}

DialogService *DialogService::create(QQmlEngine *, QJSEngine *)
{
    DialogService *s = instance();
    QQmlEngine::setObjectOwnership(s, QQmlEngine::CppOwnership);
    return s;
}

void DialogService::alert(const QString &title, const QString &text)
{
    m_queue.append({title, text});
    emit alertRequested(title, text);
    if (m_queue.size() == 1)
        emit currentChanged();
}

void DialogService::acknowledge()
{
    if (m_queue.isEmpty())
        return;
    m_queue.removeFirst();
    emit currentChanged();
}

QString fehlerDialogText(const QString &what, const BackendError &error)
{
    return what + QStringLiteral(" ist fehlgeschlagen: ") + messageOf(error);
}

QString fehlerLogZeile(const QString &what, const BackendError &error)
{
    return QStringLiteral("[DB] ") + what + QStringLiteral(" fehlgeschlagen: ") + messageOf(error);
}

void protokolliere(const QString &area, const QString &sentence, const QString &message)
{
    qWarning().noquote() << (u'[' + area + QStringLiteral("] ") + sentence + QStringLiteral(": ") + message);
}

bool protokolliereFehler(const BackendError &error, const QString &what)
{
    if (!error.isError())
        return false;
    qWarning().noquote() << fehlerLogZeile(what, error);
    return true;
}

bool meldeFehler(const BackendError &error, const QString &what)
{
    if (!protokolliereFehler(error, what))
        return false;
    DialogService::instance()->alert(QStringLiteral("Nicht gespeichert"), fehlerDialogText(what, error));
    return true;
}

} // namespace tarnel
