#pragma once
// What the interface may ask of the host. A host function runs only when its command
// identifier is in the capability list and the calling window's label is "main" or starts
// with "tarnel-"; the link opener additionally accepts only mail, telephone and web URLs.
#include <QString>
#include <QStringList>
#include <QUrl>

namespace tarnel::host {

namespace cmd {
inline constexpr auto openUrl = "plugin:opener|open_url";
inline constexpr auto revealItemInDir = "plugin:opener|reveal_item_in_dir";
inline constexpr auto restart = "plugin:process|restart";
inline constexpr auto updaterCheck = "plugin:updater|check";
inline constexpr auto updaterDownload = "plugin:updater|download";
inline constexpr auto updaterInstall = "plugin:updater|install";
inline constexpr auto updaterDownloadAndInstall = "plugin:updater|download_and_install";
inline constexpr auto windowCreate = "plugin:window|create";
inline constexpr auto webviewCreate = "plugin:webview|create_webview";
inline constexpr auto webviewWindowCreate = "plugin:webview|create_webview_window";
inline constexpr auto windowCenter = "plugin:window|center";
inline constexpr auto windowClose = "plugin:window|close";
inline constexpr auto windowSetFocus = "plugin:window|set_focus";
inline constexpr auto windowSetTitle = "plugin:window|set_title";
} // namespace cmd

// The one capability of the app: its command list and the windows it applies to.
struct Capability {
    QStringList commands;
    QStringList windowPatterns; // exact labels, or a prefix followed by "*"

    static Capability standard();

    bool appliesToWindow(const QString &label) const;
    bool allows(const QString &command, const QString &windowLabel) const;
};

// Empty string when allowed; otherwise the German refusal text.
QString refusalFor(const Capability &cap, const QString &command, const QString &windowLabel);

// The link opener's scope: "mailto:*", "tel:*", "http://*", "https://*".
bool openerScopeAllows(const QString &url);

} // namespace tarnel::host
