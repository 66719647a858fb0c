#pragma once
#include <QStringList>

class QQmlEngine;

namespace tarnel::host {

class HostService;

// Loads every QML file packaged under qrc:/qt/qml/Tarnel (so every module added later is
// covered), creates one instance of each, opens a main and a further window through `service`,
// and collects QML errors and warnings. Returns the problems found; empty means clean.
QStringList runSelfTest(QQmlEngine &engine, HostService &service, int *fileCount = nullptr);

} // namespace tarnel::host
