/*
 * Builds the German dialog and log texts for a BackendError and sends them to qWarning and, for
 * reportError, to the AppDialog service. reportError goes through logError, so every reported
 * failure is logged before a dialog is queued, and neither function acts when there is no error.
 */
#include "core/errorreporting.h"

#include "core/appdialog.h"
#include "core/services.h"

#include <QDebug>

namespace tarnel {

namespace {
QString messageOf(const BackendError &e)
{
    // Falls back to the code, so a code-only error still shows text. A network-only error with
    // neither shows nothing after the colon.
    if (!e.message.isEmpty())
        return e.message;
    return e.code;
}
} // namespace

QString errorDialogText(const QString &what, const BackendError &error)
{
    return what + QStringLiteral(" ist fehlgeschlagen: ") + messageOf(error);
}

QString errorLogLine(const QString &what, const BackendError &error)
{
    return QStringLiteral("[DB] ") + what + QStringLiteral(" fehlgeschlagen: ") + messageOf(error);
}

void logLine(const QString &area, const QString &sentence, const QString &message)
{
    qWarning().noquote() << (u'[' + area + QStringLiteral("] ") + sentence + QStringLiteral(": ") + message);
}

bool logError(const BackendError &error, const QString &what)
{
    if (!error.isError())
        return false;
    qWarning().noquote() << errorLogLine(what, error);
    return true;
}

bool reportError(const BackendError &error, const QString &what)
{
    if (!logError(error, what))
        return false;
    // Without a registered AppDialog the failure stays in the log only, and true is still
    // returned.
    if (AppDialog *dialogs = service<AppDialog>())
        dialogs->show(QStringLiteral("Nicht gespeichert"), errorDialogText(what, error));
    else
        qWarning("[Dialog] Keine Dialogschlange: Fehlermeldung nur im Protokoll");
    return true;
}

} // namespace tarnel
