import QtQuick
import Tarnel.Core

// A glyph of the packaged icon font (Material Design Icons) by any of its names; never an emoji, which a
// desktop without an emoji font draws as a box. `struck` draws a stroke through it.
Text {
    id: root
    property string name: ""
    property real size: AppTheme.icon
    property bool struck: false
    text: IconFont.glyph(name)
    color: AppTheme.text
    font.family: "Material Design Icons"
    font.pixelSize: size
    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter

    Rectangle {
        visible: root.struck
        anchors.centerIn: parent
        width: root.size * 1.2
        height: Math.max(2, root.size / 9)
        rotation: 45
        color: root.color
    }
}
