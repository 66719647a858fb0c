import QtQuick
import Tarnel.Frame

// Stands in for the theme service without touching the device store.
QtObject {
    property string mode: "system"
    property bool isDark: mode === "dark"
    property real zoomLevel: 1
    readonly property var zoomPresets: [1, 0.9375, 0.875, 0.8125, 0.75]
    readonly property var colors: isDark ? ({
        bg: "#111", card: "#1a1a1a", text: "#f0f0f0", sub: "#888", border: "#333", input: "#222",
        active: "#fff", activeText: "#111", chip: "#2a2a2a", chipText: "#999", overlay: "#99000000",
        success: "#4ade80", successBg: "#14532d", error: "#f87171", errorBg: "#450a0a",
        warning: "#fbbf24", warningBg: "#451a03", info: "#60a5fa", infoBg: "#172554"
    }) : ({
        bg: "#fafafa", card: "#fff", text: "#111", sub: "#888", border: "#eee", input: "#fafafa",
        active: "#111", activeText: "#fff", chip: "#f0f0f0", chipText: "#888", overlay: "#66000000",
        success: "#16a34a", successBg: "#dcfce7", error: "#dc2626", errorBg: "#fef2f2",
        warning: "#d97706", warningBg: "#fffbeb", info: "#2563eb", infoBg: "#eff6ff"
    })
    function setMode(m) { mode = m }
    function setZoomLevel(z) { zoomLevel = z }
}
