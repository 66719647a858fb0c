import QtQuick
import QtQuick.Controls

// A field whose text is hidden, with an eye at its right edge that shows and hides it.
AuthField {
    id: root
    property bool shown: false
    echoMode: shown ? TextInput.Normal : TextInput.Password
    rightPadding: 44
    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase

    ToolButton {
        objectName: "eye"
        parent: root.field
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: parent.height
        text: root.shown ? "🙈" : "👁"
        font.pixelSize: 16
        flat: true
        focusPolicy: Qt.NoFocus
        Accessible.name: root.shown ? "Passwort verbergen" : "Passwort anzeigen"
        onClicked: root.shown = !root.shown
    }
}
