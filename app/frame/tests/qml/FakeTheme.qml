import QtQuick
import Tarnel.Frame

// Stands in for the theme service without touching the device store.
QtObject {
    property string mode: "system"
    property bool isDark: mode === "dark"
    property real zoomLevel: 1
    readonly property var zoomPresets: [1, 0.9375, 0.875, 0.8125, 0.75]
    readonly property var colors: ({
        bg: "#fafafa", card: "#fff", text: "#111", sub: "#888", border: "#eee", input: "#fafafa",
        active: "#111", activeText: "#fff", chip: "#f0f0f0", chipText: "#888", overlay: "#66000000",
        success: "#16a34a", successBg: "#dcfce7", error: "#dc2626", errorBg: "#fef2f2",
        warning: "#d97706", warningBg: "#fffbeb", info: "#2563eb", infoBg: "#eff6ff"
    })
    function setMode(m) { mode = m }
    function setZoomLevel(z) { zoomLevel = z }
}
