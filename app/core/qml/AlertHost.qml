import QtQuick
import QtQuick.Controls
import Tarnel.Core

// Shows the dialogs queued in DialogService one after the other, as the window's own
// native dialog with its single answer.
Dialog {
    id: dialog
    modal: true
    anchors.centerIn: parent
    title: DialogService.title
    standardButtons: Dialog.Ok
    closePolicy: Popup.CloseOnEscape
    onClosed: DialogService.acknowledge()
    Component.onCompleted: if (DialogService.active) open()

    Connections {
        target: DialogService
        function onCurrentChanged() {
            if (DialogService.active && !dialog.opened)
                dialog.open()
        }
    }

    Label {
        text: DialogService.text
        wrapMode: Text.Wrap
        width: Math.min(implicitWidth, 420)
    }
}
