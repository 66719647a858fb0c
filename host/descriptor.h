#pragma once
// The application descriptor: fixed facts about this executable, built once at start-up on a
// worker thread with a large stack before the event loop runs.
#include "capability.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>

namespace tarnel::host {

struct UpdaterSettings {
    QStringList endpoints;      // manifest addresses; the server's host comes from configuration
    QString publicKey;          // Base64 minisign public key; empty until updates are signed
    QString windowsInstallMode; // "passive"
};

struct WindowDescriptor {
    QString label;
    QString title;
    QSize size;
    QSize minimumSize;
    bool centered = false;
};

struct AppDescriptor {
    QString productName;
    QString version;
    QString description;
    QString identifier; // names the application data folder: must never change
    UpdaterSettings updater;
    QList<WindowDescriptor> windows; // the windows created at start; only "main"
    Capability capability;
    QString startPage; // qrc URL of the page every window loads

    const WindowDescriptor &mainWindow() const { return windows.front(); }
};

inline constexpr std::size_t kDescriptorStackSize = 8u * 1024u * 1024u;
inline constexpr int kDescriptorFailureStatus = 101;

// Thrown by buildDescriptor() when the generated context is unusable.
struct DescriptorError {
    QString reason;
};

// The Tarnel descriptor, checked for consistency (and that the packaged start page exists).
AppDescriptor buildDescriptor();
// The pure values, unchecked; buildDescriptor() validates them.
AppDescriptor standardDescriptor();
// Throws DescriptorError naming the first inconsistency.
void validateDescriptor(const AppDescriptor &d);

// Runs `fn` on a new thread with the given stack size and waits for it.
// Returns false (and does not run fn) when the thread cannot be created.
bool runOnLargeStack(std::size_t stackBytes, const std::function<void()> &fn);

// Builds the descriptor with `build` on an 8 MiB worker thread. On success stores it in `out`
// and returns 0; otherwise writes one line to `err` and returns the exit status to use.
int buildDescriptorOnWorker(const std::function<AppDescriptor()> &build, std::optional<AppDescriptor> &out,
                            std::ostream &err, std::size_t stackBytes = kDescriptorStackSize);

} // namespace tarnel::host
