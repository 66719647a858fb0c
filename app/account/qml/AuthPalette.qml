pragma Singleton
import QtQuick

// The sign-in screens' colours. The account module sits below the frame, so the frame hands
// its theme colours in (`colors`); until then, and in the account module's own tests, the
// light palette applies.
QtObject {
    property var colors: null
    function pick(name, light) { return colors && colors[name] !== undefined ? colors[name] : light }

    readonly property color bg: pick("bg", "#fafafa")
    readonly property color card: pick("card", "#fff")
    readonly property color text: pick("text", "#111")
    readonly property color sub: pick("sub", "#888")
    readonly property color border: pick("border", "#eee")
    readonly property color input: pick("input", "#fafafa")
    readonly property color active: pick("active", "#111")
    readonly property color activeText: pick("activeText", "#fff")
    readonly property color chip: pick("chip", "#f0f0f0")
    readonly property color chipText: pick("chipText", "#888")
    readonly property color overlay: pick("overlay", Qt.rgba(0, 0, 0, 0.4))
    readonly property color success: pick("success", "#16a34a")
    readonly property color successBg: pick("successBg", "#dcfce7")
    readonly property color error: pick("error", "#dc2626")
    readonly property color errorBg: pick("errorBg", "#fef2f2")
    readonly property color warning: pick("warning", "#d97706")
    readonly property color warningBg: pick("warningBg", "#fffbeb")
    readonly property color info: pick("info", "#2563eb")
    readonly property color infoBg: pick("infoBg", "#eff6ff")
}
