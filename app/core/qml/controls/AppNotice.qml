import QtQuick
import QtQuick.Layouts

// A message in a tone's colour on that tone's background ("error" unless `success`), with an
// optional icon; hidden without a message.
Rectangle {
    id: root
    property string message: ""
    property bool success: false
    property string tone: success ? "success" : "error"
    property string iconName: ""
    visible: message.length > 0
    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 20
    radius: AppTheme.radius
    color: AppTheme.toneBackground(tone)
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8
        AppIcon {
            visible: root.iconName.length > 0
            Layout.alignment: Qt.AlignTop
            name: root.iconName
            size: AppTheme.iconSmall
            color: AppTheme.toneColor(root.tone)
        }
        Text {
            objectName: "messageText"
            Layout.fillWidth: true
            text: root.message
            wrapMode: Text.Wrap
            color: AppTheme.toneColor(root.tone)
            font.pixelSize: AppTheme.fontBody - 1
            textFormat: Text.PlainText
        }
    }
}
