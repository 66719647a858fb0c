pragma Singleton
import QtQuick

// The one palette of every screen: colours, radii and sizes the shared controls draw with.
// The colours belong to the frame's theme service (ThemeProvider.colors, light or dark); the
// frame's Root hands them in through `colors`. This singleton lives in Tarnel.Core because the
// controls are used by core's own panels and by the sign-in screens of Tarnel.Account, both of
// which sit below the frame and cannot import it. Until the frame feeds it (and in the tests of
// core and account) the light colours apply; the frame's test checks that these equal the
// theme's light colours.
QtObject {
    // The theme's colours by name (ThemeProvider.colors); null: the light colours below.
    property var colors: null

    readonly property var lightColors: ({
        bg: "#fafafa", card: "#ffffff", text: "#111111", sub: "#888888", border: "#eeeeee",
        input: "#fafafa", active: "#111111", activeText: "#ffffff", chip: "#f0f0f0",
        chipText: "#888888", overlay: Qt.rgba(0, 0, 0, 0.4), success: "#16a34a", successBg: "#dcfce7",
        error: "#dc2626", errorBg: "#fef2f2", warning: "#d97706", warningBg: "#fffbeb",
        info: "#2563eb", infoBg: "#eff6ff"
    })
    function pick(name) { return colors && colors[name] !== undefined ? colors[name] : lightColors[name] }

    readonly property color bg: pick("bg")
    readonly property color card: pick("card")
    readonly property color text: pick("text")
    readonly property color sub: pick("sub")
    readonly property color border: pick("border")
    readonly property color input: pick("input")
    readonly property color active: pick("active")
    readonly property color activeText: pick("activeText")
    readonly property color chip: pick("chip")
    readonly property color chipText: pick("chipText")
    readonly property color overlay: pick("overlay")
    readonly property color success: pick("success")
    readonly property color successBg: pick("successBg")
    readonly property color error: pick("error")
    readonly property color errorBg: pick("errorBg")
    readonly property color warning: pick("warning")
    readonly property color warningBg: pick("warningBg")
    readonly property color info: pick("info")
    readonly property color infoBg: pick("infoBg")
    // Dark when the page background is darker than its text.
    readonly property bool dark: bg.hslLightness < text.hslLightness

    // The Root's zoom. The page applies it itself; popups in the window's overlay (lists of
    // choices) sit outside the page and apply it from here.
    property real zoom: 1

    // Radii, in layout pixels (the Root's zoom scales the whole page).
    readonly property int radiusSmall: 6
    readonly property int radius: 10
    readonly property int radiusLarge: 14

    // Heights and spacing.
    readonly property int controlHeight: 44
    readonly property int controlHeightLarge: 48
    readonly property int controlHeightSmall: 32
    readonly property int spacing: 14
    readonly property int spacingSmall: 8
    readonly property int padding: 12

    // Font sizes.
    readonly property int fontCaption: 12
    readonly property int fontSmall: 13
    readonly property int fontBody: 15
    readonly property int fontButton: 16
    readonly property int fontHeading: 17
    readonly property int fontTitle: 28
    readonly property int fontDisplay: 34

    // Icon sizes.
    readonly property int iconSmall: 18
    readonly property int icon: 20
    readonly property int iconLarge: 48

    // The tone colours of notices, chips and banners: "error", "success", "warning", "info",
    // anything else neutral.
    function toneColor(tone) {
        return tone === "error" ? error : tone === "success" ? success : tone === "warning" ? warning
             : tone === "info" ? info : sub
    }
    function toneBackground(tone) {
        return tone === "error" ? errorBg : tone === "success" ? successBg : tone === "warning" ? warningBg
             : tone === "info" ? infoBg : chip
    }
}
