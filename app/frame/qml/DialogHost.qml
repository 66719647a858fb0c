import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnel.Core
import Tarnel.Frame

// Shows the app's dialogs (AppDialog) one after the other as the window's own dialog with
// every button the caller gave; the chosen button's action runs once the dialog is closed.
Dialog {
    id: dialog
    objectName: "appDialog"
    modal: true
    focus: true
    anchors.centerIn: parent
    title: AppDialog.title
    closePolicy: AppDialog.dismissIndex >= 0 ? Popup.CloseOnEscape : Popup.NoAutoClose
    property bool answered: false

    function answer(index) {
        answered = true
        close()
        AppDialog.choose(index)
    }
    function showNext() {
        if (AppDialog.active && !visible)
            open()
    }

    onClosed: {
        // Closed without a button (Escape): that is the dismiss answer, if the dialog has one.
        if (!answered)
            AppDialog.dismiss()
        answered = false
        Qt.callLater(showNext)
    }
    Component.onCompleted: showNext()

    Connections {
        target: AppDialog
        function onCurrentChanged() { Qt.callLater(dialog.showNext) }
    }

    Label {
        objectName: "appDialogMessage"
        visible: text.length > 0
        text: AppDialog.message
        wrapMode: Text.Wrap
        width: Math.min(implicitWidth, 420)
        textFormat: Text.PlainText
    }

    footer: Item {
        implicitHeight: buttonRow.implicitHeight + 24
        implicitWidth: buttonRow.implicitWidth + 24
        // Every button the caller gave, in its order, the last one at the right edge.
        Row {
            id: buttonRow
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Repeater {
                model: AppDialog.buttons
                delegate: Button {
                    required property var modelData
                    required property int index
                    objectName: "dialogButton_" + index
                    text: modelData.text
                    flat: modelData.style === "cancel"
                    onClicked: dialog.answer(index)
                }
            }
        }
    }
}
