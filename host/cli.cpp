/*
 * Turns the process arguments into an Options value using QCommandLineParser. It declares the
 * value options route, backend and anon-key, plus flags for self-test, window printing, help and
 * version. Parsing never aborts: unknown names and other parse errors are collected as messages in
 * ignored for the caller to warn about, and whatever was understood is still read out.
 */
#include "cli.h"

#include <QCommandLineParser>

namespace tarnel::host {

Options parseOptions(const QStringList &arguments)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Tarnel — Die App fürs Handwerk"));
    const QCommandLineOption route(QStringLiteral("route"), QStringLiteral("Öffnet diese Seite, z. B. /kontakte."),
                                   QStringLiteral("pfad"));
    const QCommandLineOption backend(QStringLiteral("backend"), QStringLiteral("Adresse des Tarnel-Servers."),
                                     QStringLiteral("url"));
    const QCommandLineOption anonKey(QStringLiteral("anon-key"), QStringLiteral("Öffentlicher Schlüssel des Servers."),
                                     QStringLiteral("schlüssel"));
    const QCommandLineOption selfTest(
        QStringLiteral("self-test"),
        QStringLiteral("Lädt jede Oberflächendatei und beendet sich mit Fehlerstatus bei Problemen."));
    const QCommandLineOption printAndQuit(
        QStringLiteral("print-window-title-and-quit"),
        QStringLiteral("Gibt Kennung, Titel, Größe und Seite der geöffneten Fenster aus und beendet sich."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Zeigt diese Hilfe."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Zeigt die Version."));
    p.addOptions({route, backend, anonKey, selfTest, printAndQuit, help, version});

    Options o;
    // parse() keeps the options it understood even when others are unknown.
    const bool clean = p.parse(arguments);
    for (const QString &name : p.unknownOptionNames())
        o.ignored << QStringLiteral("Unbekannte Option: %1").arg(name);
    // The parser's own error text is recorded only when parse() failed for a reason other than
    // unknown names, such as --route given without its value. Every failed parse therefore leaves
    // at least one message.
    if (!clean && o.ignored.isEmpty())
        o.ignored << p.errorText();
    // An option that was not given yields an empty string here.
    o.route = p.value(route);
    o.backend = p.value(backend);
    o.anonKey = p.value(anonKey);
    o.selfTest = p.isSet(selfTest);
    o.printWindowsAndQuit = p.isSet(printAndQuit);
    o.help = p.isSet(help);
    o.version = p.isSet(version);
    o.helpText = p.helpText();
    return o;
}

} // namespace tarnel::host
