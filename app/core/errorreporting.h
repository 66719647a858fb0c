#pragma once
// The one way failures are reported: reportError (log line + dialog "Nicht gespeichert") for
// writes the user waits for, logError (log line only) for background work. The dialog queues in
// the app's one dialog queue (AppDialog).
#include "core/backenderror.h"

#include <QString>

namespace tarnel {

// Composes the dialog text: what + " ist fehlgeschlagen: " + message.
QString errorDialogText(const QString &what, const BackendError &error);
// The log line: "[DB] " + what + " fehlgeschlagen: " + message.
QString errorLogLine(const QString &what, const BackendError &error);
// A diagnostic line "[Area] German sentence: message" (area without brackets).
void logLine(const QString &area, const QString &sentence, const QString &message);

// Returns false and does nothing when there is no error; otherwise logs, shows the dialog
// "Nicht gespeichert" and returns true.
bool reportError(const BackendError &error, const QString &what);
// The same without the dialog.
bool logError(const BackendError &error, const QString &what);

} // namespace tarnel
