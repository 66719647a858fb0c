pragma Singleton
import QtQuick

// The sign-in screens' colours. The account module sits below the frame, so the frame hands
// its theme colours in (`colors`); until then, and in the account module's own tests, the
// light palette applies.
QtObject {
    property var colors: null

    readonly property color bg: colors && colors.bg !== undefined ? colors.bg : "#fafafa"
    readonly property color card: colors && colors.card !== undefined ? colors.card : "#fff"
    readonly property color text: colors && colors.text !== undefined ? colors.text : "#111"
    readonly property color sub: colors && colors.sub !== undefined ? colors.sub : "#888"
    readonly property color border: colors && colors.border !== undefined ? colors.border : "#eee"
    readonly property color input: colors && colors.input !== undefined ? colors.input : "#fafafa"
    readonly property color active: colors && colors.active !== undefined ? colors.active : "#111"
    readonly property color activeText: colors && colors.activeText !== undefined ? colors.activeText : "#fff"
    readonly property color chip: colors && colors.chip !== undefined ? colors.chip : "#f0f0f0"
    readonly property color chipText: colors && colors.chipText !== undefined ? colors.chipText : "#888"
    readonly property color overlay: colors && colors.overlay !== undefined ? colors.overlay : Qt.rgba(0, 0, 0, 0.4)
    readonly property color success: colors && colors.success !== undefined ? colors.success : "#16a34a"
    readonly property color successBg: colors && colors.successBg !== undefined ? colors.successBg : "#dcfce7"
    readonly property color error: colors && colors.error !== undefined ? colors.error : "#dc2626"
    readonly property color errorBg: colors && colors.errorBg !== undefined ? colors.errorBg : "#fef2f2"
    readonly property color warning: colors && colors.warning !== undefined ? colors.warning : "#d97706"
    readonly property color warningBg: colors && colors.warningBg !== undefined ? colors.warningBg : "#fffbeb"
    readonly property color info: colors && colors.info !== undefined ? colors.info : "#2563eb"
    readonly property color infoBg: colors && colors.infoBg !== undefined ? colors.infoBg : "#eff6ff"
}
