import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A label in small bold secondary text above a rounded input. `filter` (optional) is applied
// to every change of the text, typed or pasted.
ColumnLayout {
    id: root
    property alias label: labelText.text
    property alias text: input.text
    property alias placeholder: input.placeholderText
    property alias echoMode: input.echoMode
    property alias inputMethodHints: input.inputMethodHints
    property alias maximumLength: input.maximumLength
    property alias field: input
    property alias font: input.font
    property alias horizontalAlignment: input.horizontalAlignment
    property var filter: null
    property string previousText: ""
    property int rightPadding: 12
    signal accepted()
    spacing: 6
    Layout.fillWidth: true

    function forceInputFocus() { input.forceActiveFocus() }

    Text {
        id: labelText
        visible: text.length > 0
        font.pixelSize: 12
        font.bold: true
        color: AuthPalette.sub
        textFormat: Text.PlainText
    }
    TextField {
        id: input
        Layout.fillWidth: true
        color: AuthPalette.text
        placeholderTextColor: AuthPalette.sub
        rightPadding: root.rightPadding
        leftPadding: 12
        topPadding: 10
        bottomPadding: 10
        font.pixelSize: 15
        selectByMouse: true
        background: Rectangle {
            radius: 10
            color: AuthPalette.input
            border.color: input.activeFocus ? AuthPalette.active : AuthPalette.border
            border.width: 1
        }
        onTextChanged: {
            if (root.filter) {
                const filtered = root.filter(text, root.previousText)
                if (filtered !== text) {
                    text = filtered
                    cursorPosition = text.length
                    return
                }
            }
            root.previousText = text
        }
        onAccepted: root.accepted()
    }
}
