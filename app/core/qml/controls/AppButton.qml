import QtQuick
import QtQuick.Controls

// The app's button. `kind`: "primary" (filled in the active colour), "secondary" (card with a
// border), "danger" (error colour on its background), "text" and "link" (no background; a
// link has no padding, for a word inside a line). While `busy` a spinner replaces the text.
Button {
    id: root
    property string kind: "primary"
    property bool busy: false
    property bool canPress: true
    property bool compact: false
    // A glyph of the icon font before the text.
    property string iconName: ""
    readonly property bool plain: kind === "text" || kind === "link"
    property color textColor: !root.enabled && !root.busy && kind === "primary" ? AppTheme.sub
                            : kind === "primary" ? AppTheme.activeText
                            : kind === "danger" ? AppTheme.error : AppTheme.text
    readonly property color backgroundColor: plain ? "transparent"
                                           : kind === "primary" ? (root.enabled || root.busy ? AppTheme.active : AppTheme.border)
                                           : kind === "danger" ? AppTheme.errorBg : AppTheme.card

    enabled: canPress && !busy
    flat: plain
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    implicitHeight: kind === "link" ? 24 : compact ? AppTheme.controlHeightSmall : AppTheme.controlHeight
    implicitWidth: Math.max(kind === "link" ? 0 : 64, contentItem.implicitWidth + leftPadding + rightPadding)
    leftPadding: kind === "link" ? 0 : compact ? 12 : 18
    rightPadding: leftPadding
    topPadding: 0
    bottomPadding: 0
    font.pixelSize: kind === "link" ? AppTheme.fontSmall + 1 : compact ? AppTheme.fontSmall + 1 : AppTheme.fontButton
    font.bold: true
    opacity: !root.enabled && !root.busy && kind !== "primary" ? 0.5 : 1

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: Math.max(label.implicitHeight, 20)
        Row {
            id: label
            anchors.centerIn: parent
            visible: !root.busy
            spacing: 6
            AppIcon {
                visible: root.iconName.length > 0
                anchors.verticalCenter: parent.verticalCenter
                name: root.iconName
                size: root.font.pixelSize + 2
                color: root.textColor
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.text
                font: root.font
                color: root.textColor
                textFormat: Text.PlainText
            }
        }
        BusyIndicator {
            anchors.centerIn: parent
            visible: root.busy
            running: root.busy
            width: 24
            height: 24
            palette.dark: root.textColor
        }
    }
    background: Rectangle {
        objectName: "buttonBackground"
        implicitHeight: root.implicitHeight
        radius: root.compact ? AppTheme.radius - 2 : AppTheme.radius + 2
        color: root.plain && root.down ? AppTheme.chip : root.backgroundColor
        opacity: !root.plain && root.down ? 0.85 : !root.plain && root.hovered ? 0.92 : 1
        border.width: root.visualFocus ? 2 : root.kind === "secondary" ? 1 : 0
        border.color: root.visualFocus ? AppTheme.info : AppTheme.border
    }
}
