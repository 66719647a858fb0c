/*
 * Holds the app's single capability and checks host calls against it: standard() fills the command
 * list and window patterns, allows() requires a listed command and a matching window, and
 * refusalFor() runs the same two checks in the same order to say which one failed.
 * openerScopeAllows() separately vets URLs for the link opener.
 */
#include "capability.h"

namespace tarnel::host {

Capability Capability::standard()
{
    Capability c;
    c.commands = {
        QString::fromLatin1(cmd::openUrl),
        QString::fromLatin1(cmd::revealItemInDir),
        QString::fromLatin1(cmd::restart),
        QString::fromLatin1(cmd::updaterCheck),
        QString::fromLatin1(cmd::updaterDownload),
        QString::fromLatin1(cmd::updaterInstall),
        QString::fromLatin1(cmd::updaterDownloadAndInstall),
        QString::fromLatin1(cmd::windowCreate),
        QString::fromLatin1(cmd::webviewCreate),
        QString::fromLatin1(cmd::webviewWindowCreate),
        QString::fromLatin1(cmd::windowCenter),
        QString::fromLatin1(cmd::windowClose),
        QString::fromLatin1(cmd::windowSetFocus),
        QString::fromLatin1(cmd::windowSetTitle),
    };
    c.windowPatterns = {QStringLiteral("main"), QStringLiteral("tarnel-*")};
    return c;
}

bool Capability::appliesToWindow(const QString &label) const
{
    for (const QString &p : windowPatterns) {
        if (p.endsWith(QLatin1Char('*'))) {
            // "tarnel-*" becomes the prefix "tarnel-", so "tarnel-2" matches and "tarnel" does
            // not.
            if (label.startsWith(QStringView(p).chopped(1)))
                return true;
        } else if (label == p) {
            return true;
        }
    }
    return false;
}

bool Capability::allows(const QString &command, const QString &windowLabel) const
{
    return commands.contains(command) && appliesToWindow(windowLabel);
}

QString refusalFor(const Capability &cap, const QString &command, const QString &windowLabel)
{
    // The command is checked first, so an unlisted command from a non-matching window reports the
    // command.
    if (!cap.commands.contains(command))
        return QStringLiteral("Die Funktion „%1“ ist nicht freigegeben.").arg(command);
    if (!cap.appliesToWindow(windowLabel))
        return QStringLiteral("Das Fenster „%1“ darf die Funktion „%2“ nicht aufrufen.")
            .arg(windowLabel.isEmpty() ? QStringLiteral("(unbekannt)") : windowLabel, command);
    return {};
}

bool openerScopeAllows(const QString &url)
{
    // Matched on the text as given (as the scope's patterns are), case-sensitively, and the
    // text must also be a well-formed URL so that what the system handler sees is what we checked.
    const QUrl parsed(url, QUrl::StrictMode);
    // A string without a scheme is relative and refused.
    if (!parsed.isValid() || parsed.isRelative())
        return false;
    // Control characters are refused even where QUrl parsed the text.
    for (const QChar c : url)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    static const char *const prefixes[] = {"mailto:", "tel:", "http://", "https://"};
    for (const char *p : prefixes)
        if (url.startsWith(QLatin1String(p)))
            return true;
    return false;
}

} // namespace tarnel::host
