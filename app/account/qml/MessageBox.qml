import QtQuick
import QtQuick.Layouts

// The message in error (or success) colour on its background; hidden without a message.
Rectangle {
    id: root
    property string message: ""
    property bool success: false
    property string icon: ""
    visible: message.length > 0
    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 20
    radius: 10
    color: success ? AuthPalette.successBg : AuthPalette.errorBg
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8
        Text {
            visible: root.icon.length > 0
            text: root.icon
            color: root.success ? AuthPalette.success : AuthPalette.error
            font.pixelSize: 14
        }
        Text {
            objectName: "messageText"
            Layout.fillWidth: true
            text: root.message
            wrapMode: Text.Wrap
            color: root.success ? AuthPalette.success : AuthPalette.error
            font.pixelSize: 14
            textFormat: Text.PlainText
        }
    }
}
