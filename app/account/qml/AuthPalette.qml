pragma Singleton
import QtQuick

// The light palette of the app theme, used directly until the frame's theme service exists.
QtObject {
    readonly property color bg: "#fafafa"
    readonly property color card: "#fff"
    readonly property color text: "#111"
    readonly property color sub: "#888"
    readonly property color border: "#eee"
    readonly property color input: "#fafafa"
    readonly property color active: "#111"
    readonly property color activeText: "#fff"
    readonly property color chip: "#f0f0f0"
    readonly property color chipText: "#888"
    readonly property color overlay: Qt.rgba(0, 0, 0, 0.4)
    readonly property color success: "#16a34a"
    readonly property color successBg: "#dcfce7"
    readonly property color error: "#dc2626"
    readonly property color errorBg: "#fef2f2"
    readonly property color warning: "#d97706"
    readonly property color warningBg: "#fffbeb"
    readonly property color info: "#2563eb"
    readonly property color infoBg: "#eff6ff"
}
