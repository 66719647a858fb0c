import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A modal dialog drawn as a card: title, message and every button of `buttons` ([{text, style}],
// style "cancel" or "destructive"), the last one at the right edge. Choosing a button emits
// `chosen(index)`; Enter chooses the default button (the last one that does not cancel).
// Escape closes the dialog when the owner's closePolicy allows it.
Dialog {
    id: dialog
    property string message: ""
    property var buttons: []
    readonly property int defaultIndex: {
        for (let i = buttons.length - 1; i >= 0; --i)
            if (buttons[i].style !== "cancel")
                return i
        return buttons.length - 1
    }
    signal chosen(int index)

    function kindOf(index) {
        const style = buttons[index] ? buttons[index].style : ""
        return style === "cancel" ? "text" : style === "destructive" ? "danger"
             : index === defaultIndex ? "primary" : "secondary"
    }

    modal: true
    focus: true
    padding: 20
    topPadding: 4
    bottomPadding: 8
    closePolicy: Popup.CloseOnEscape

    Overlay.modal: Rectangle { color: AppTheme.overlay }
    background: Rectangle {
        radius: AppTheme.radiusLarge
        color: AppTheme.card
        border.color: AppTheme.border
        border.width: 1
    }
    header: Text {
        objectName: "dialogTitle"
        visible: text.length > 0
        text: dialog.title
        leftPadding: 20
        rightPadding: 20
        topPadding: 18
        bottomPadding: 6
        font.pixelSize: AppTheme.fontHeading + 1
        font.bold: true
        color: AppTheme.text
        textFormat: Text.PlainText
    }

    // A long message wraps at 420 layout pixels; the card is as wide as the message (or its
    // buttons), not as wide as the message's unwrapped line.
    contentWidth: messageText.visible ? Math.min(messageText.implicitWidth, 420) : 0

    Text {
        id: messageText
        objectName: "appDialogMessage"
        visible: text.length > 0
        text: dialog.message
        wrapMode: Text.Wrap
        width: dialog.availableWidth
        font.pixelSize: AppTheme.fontBody
        color: AppTheme.text
        textFormat: Text.PlainText
    }

    footer: Item {
        implicitHeight: buttonRow.implicitHeight + 28
        implicitWidth: Math.max(buttonRow.implicitWidth + 40, 300)
        Row {
            id: buttonRow
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Repeater {
                model: dialog.buttons
                delegate: AppButton {
                    required property var modelData
                    required property int index
                    objectName: "dialogButton_" + index
                    text: modelData.text
                    kind: dialog.kindOf(index)
                    compact: true
                    onClicked: dialog.chosen(index)
                }
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: dialog.opened && dialog.defaultIndex >= 0
        onActivated: dialog.chosen(dialog.defaultIndex)
    }
}
