#pragma once
// Command-line options of `tarnel`. Unknown options are reported and ignored, never fatal.
#include <QString>
#include <QStringList>

namespace tarnel::host {

struct Options {
    QString route;                    // --route <path>
    QString backend;                  // --backend <url>
    QString anonKey;                  // --anon-key <key>
    bool selfTest = false;            // --self-test
    bool printWindowsAndQuit = false; // --print-window-title-and-quit
    bool help = false;
    bool version = false;
    QStringList ignored; // unknown options and parse problems, for a warning
    QString helpText;
};

Options parseOptions(const QStringList &arguments);

} // namespace tarnel::host
