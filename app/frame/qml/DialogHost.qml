import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnel.Frame

// Shows the app's dialogs (AppDialog) one after the other as the window's own dialog with
// every button the caller gave; the chosen button's action runs once the dialog is closed.
Dialog {
    id: dialog
    objectName: "appDialog"
    modal: true
    anchors.centerIn: parent
    title: AppDialog.title
    closePolicy: AppDialog.dismissIndex >= 0 ? Popup.CloseOnEscape : Popup.NoAutoClose
    property bool answered: false

    function answer(index) {
        answered = true
        close()
        AppDialog.choose(index)
    }

    onClosed: {
        if (!answered && AppDialog.active)
            AppDialog.dismiss()
        answered = false
        if (AppDialog.active)
            open()
    }
    Component.onCompleted: if (AppDialog.active) open()

    Connections {
        target: AppDialog
        function onCurrentChanged() {
            if (AppDialog.active && !dialog.visible)
                dialog.open()
        }
    }

    Label {
        objectName: "appDialogMessage"
        visible: text.length > 0
        text: AppDialog.message
        wrapMode: Text.Wrap
        width: Math.min(implicitWidth, 420)
        textFormat: Text.PlainText
    }

    footer: Flow {
        spacing: 8
        padding: 12
        layoutDirection: Qt.RightToLeft
        // Right to left, so the caller's last button stands at the right edge.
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
