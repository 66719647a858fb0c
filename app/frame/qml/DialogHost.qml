import QtQuick
import QtQuick.Controls
import Tarnel.Core
import Tarnel.Frame

// Shows the app's dialogs (AppDialog) one after the other as a card over the window with every
// button the caller gave; the chosen button's action runs once the dialog is closed. Escape is
// the dismiss button (when the dialog has one), Enter the default button.
CardDialog {
    id: dialog
    objectName: "appDialog"
    anchors.centerIn: parent
    // The dialog sits above the zoomed page: it follows the Root's zoom itself.
    scale: parent && parent.zoom > 0 ? parent.zoom : 1
    title: AppDialog.title
    message: AppDialog.message
    buttons: AppDialog.buttons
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

    onChosen: index => answer(index)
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
}
