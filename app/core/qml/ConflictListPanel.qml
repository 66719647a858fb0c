import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnel.Core

// The list of refused changes: a full-screen sheet sliding in from the right. Each card can
// be sent again or discarded for good (after asking); the main button retries all of them.
Popup {
    id: sheet

    readonly property bool busy: NetworkProvider.busy

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 400
    height: parent ? parent.height : 600
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape

    enter: Transition { NumberAnimation { property: "x"; from: sheet.width; to: 0; duration: 300; easing.type: Easing.OutCubic } }
    exit: Transition { NumberAnimation { property: "x"; from: 0; to: sheet.width; duration: 300; easing.type: Easing.InCubic } }

    onAboutToShow: NetworkProvider.loadConflicts()

    Connections {
        target: NetworkProvider
        function onRetryAllFinished(allSent) {
            if (allSent)
                sheet.close()
        }
    }

    background: Rectangle { color: AppTheme.bg }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Text {
                objectName: "header"
                text: "Nicht übertragene Änderungen"
                font.pixelSize: 20
                font.bold: true
                color: AppTheme.text
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            AppButton {
                objectName: "close"
                kind: "text"
                iconName: "close"
                text: "Schließen"
                onClicked: sheet.close()
            }
        }

        Text {
            text: "Diese Änderungen konnten nicht gespeichert werden. Sie liegen weiterhin auf diesem Gerät und sind nicht verloren."
            wrapMode: Text.Wrap
            font.pixelSize: AppTheme.fontBody - 1
            color: AppTheme.sub
            Layout.fillWidth: true
        }

        BusyIndicator {
            running: NetworkProvider.conflictsLoading
            visible: running
            palette.dark: AppTheme.text
            Layout.alignment: Qt.AlignHCenter
        }

        AppEmptyState {
            objectName: "empty"
            visible: !NetworkProvider.conflictsLoading && list.count === 0
            iconName: "check-all"
            iconColor: AppTheme.success
            text: "Alles übertragen — nichts offen."
            Layout.fillWidth: true
            Layout.topMargin: 24
        }

        AppButton {
            objectName: "retryAll"
            visible: list.count > 0
            canPress: !sheet.busy
            iconName: "refresh"
            Layout.fillWidth: true
            text: sheet.busy ? "Wird übertragen…" : "Alle erneut versuchen (" + list.count + ")"
            onClicked: NetworkProvider.retryAll()
        }

        ListView {
            id: list
            objectName: "list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            model: NetworkProvider.conflicts
            delegate: AppCard {
                id: card
                required property string conflictId
                required property string description
                required property string time
                required property string reason
                width: ListView.view.width
                spacing: 4

                Text {
                    text: card.description
                    font.pixelSize: AppTheme.fontBody
                    font.weight: Font.DemiBold
                    color: AppTheme.text
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                }
                Text {
                    text: card.time
                    font.pixelSize: AppTheme.fontCaption
                    color: AppTheme.sub
                    textFormat: Text.PlainText
                }
                Text {
                    text: card.reason
                    font.pixelSize: AppTheme.fontSmall
                    color: AppTheme.error
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                }
                RowLayout {
                    Layout.topMargin: 4
                    spacing: 8
                    AppButton {
                        kind: "secondary"
                        compact: true
                        iconName: "refresh"
                        text: "Erneut versuchen"
                        canPress: !sheet.busy
                        onClicked: NetworkProvider.retryConflict(card.conflictId)
                    }
                    AppButton {
                        kind: "danger"
                        compact: true
                        iconName: "delete"
                        text: "Verwerfen"
                        canPress: !sheet.busy
                        onClicked: {
                            confirmation.conflictId = card.conflictId
                            confirmation.conflictDescription = card.description
                            confirmation.open()
                        }
                    }
                }
            }
        }
    }

    CardDialog {
        id: confirmation
        objectName: "confirmation"
        property string conflictId
        property string conflictDescription
        parent: Overlay.overlay
        anchors.centerIn: parent
        title: "Endgültig verwerfen?"
        message: "„" + confirmation.conflictDescription + "\" wird gelöscht und nicht mehr übertragen. Das lässt sich nicht rückgängig machen."
        buttons: [{ text: "Abbrechen", style: "cancel" }, { text: "Verwerfen", style: "destructive" }]
        onChosen: index => {
            if (index === 1)
                NetworkProvider.discardConflict(confirmation.conflictId)
            confirmation.close()
        }
    }
}
