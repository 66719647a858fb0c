import QtQuick

// A line of secondary text followed by a pressable link in the text colour.
Row {
    id: root
    property string lead: ""
    property string link: ""
    property bool bold: true
    signal activated()
    spacing: 0
    Text { text: root.lead; color: AuthPalette.sub; font.pixelSize: 14; textFormat: Text.PlainText }
    Text {
        objectName: "link"
        text: root.link
        color: AuthPalette.text
        font.pixelSize: 14
        font.bold: root.bold
        textFormat: Text.PlainText
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.activated() }
    }
}
