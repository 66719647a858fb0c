import QtQuick
import Tarnel.Core

// A line of secondary text followed by a pressable link in the text colour.
Row {
    id: root
    property string lead: ""
    property string link: ""
    property bool bold: true
    signal activated()
    spacing: 0
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: root.lead; color: AppTheme.sub; font.pixelSize: 14; textFormat: Text.PlainText
    }
    AppButton {
        objectName: "link"
        anchors.verticalCenter: parent.verticalCenter
        kind: "link"
        text: root.link
        font.pixelSize: 14
        font.bold: root.bold
        onClicked: root.activated()
    }
}
