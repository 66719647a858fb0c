import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A label in small bold secondary text above a rounded input, and an error line below it.
// `password`: the text is hidden, with an eye at the right edge that shows and hides it.
// `filter` (optional) is applied to every change of the text, typed or pasted.
ColumnLayout {
    id: root
    property alias label: labelText.text
    property alias text: input.text
    property alias placeholder: input.placeholderText
    property alias inputMethodHints: input.inputMethodHints
    property alias maximumLength: input.maximumLength
    property alias field: input
    property alias font: input.font
    property alias horizontalAlignment: input.horizontalAlignment
    property string errorText: ""
    property bool password: false
    property bool shown: false
    property int echoMode: password && !shown ? TextInput.Password : TextInput.Normal
    property var filter: null
    property string previousText: ""
    signal accepted()
    spacing: 6
    Layout.fillWidth: true

    function forceInputFocus() { input.forceActiveFocus() }

    Text {
        id: labelText
        visible: text.length > 0
        font.pixelSize: AppTheme.fontCaption
        font.bold: true
        color: AppTheme.sub
        textFormat: Text.PlainText
    }
    TextField {
        id: input
        Layout.fillWidth: true
        implicitHeight: Math.max(AppTheme.controlHeight, contentHeight + topPadding + bottomPadding)
        echoMode: root.echoMode
        inputMethodHints: root.password ? Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                                        : Qt.ImhNone
        color: AppTheme.text
        placeholderTextColor: AppTheme.sub
        selectionColor: AppTheme.info
        selectedTextColor: "#ffffff"
        rightPadding: root.password ? 44 : AppTheme.padding
        leftPadding: AppTheme.padding
        topPadding: 10
        bottomPadding: 10
        font.pixelSize: AppTheme.fontBody
        selectByMouse: true
        background: Rectangle {
            objectName: "fieldBackground"
            radius: AppTheme.radius
            color: AppTheme.input
            border.color: root.errorText.length > 0 ? AppTheme.error : input.activeFocus ? AppTheme.active : AppTheme.border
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

        AbstractButton {
            objectName: "eye"
            visible: root.password
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: parent.height
            focusPolicy: Qt.NoFocus
            Accessible.name: root.shown ? "Passwort verbergen" : "Passwort anzeigen"
            contentItem: AppIcon { name: root.shown ? "eye-off" : "eye"; size: AppTheme.iconSmall; color: AppTheme.sub }
            background: null
            onClicked: root.shown = !root.shown
        }
    }
    Text {
        objectName: "fieldError"
        visible: text.length > 0
        Layout.fillWidth: true
        text: root.errorText
        wrapMode: Text.Wrap
        font.pixelSize: AppTheme.fontCaption
        color: AppTheme.error
        textFormat: Text.PlainText
    }
}
