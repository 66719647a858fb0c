import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Full-width rounded button: active colour when it can be pressed, border colour otherwise;
// a spinner instead of the text while its action runs.
Button {
    id: root
    property bool busy: false
    property bool canPress: true
    enabled: canPress && !busy
    Layout.fillWidth: true
    implicitHeight: 48
    font.pixelSize: 16
    font.bold: true
    contentItem: Item {
        implicitHeight: 24
        Text {
            anchors.centerIn: parent
            visible: !root.busy
            text: root.text
            font: root.font
            color: root.enabled ? AuthPalette.activeText : AuthPalette.sub
            textFormat: Text.PlainText
        }
        BusyIndicator {
            anchors.centerIn: parent
            visible: root.busy
            running: root.busy
            width: 24
            height: 24
        }
    }
    background: Rectangle {
        radius: 12
        color: root.enabled || root.busy ? AuthPalette.active : AuthPalette.border
        opacity: root.down ? 0.85 : 1
    }
}
