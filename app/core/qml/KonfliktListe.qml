import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnel.Core

// The list of refused changes: a full-screen sheet sliding in from the right. Each card can
// be sent again or discarded for good (after asking); the main button retries all of them.
Popup {
    id: sheet

    property bool dark: false
    readonly property color errorColor: dark ? "#f87171" : "#dc2626"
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

    background: Rectangle { color: sheet.palette.window }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: "kopf"
                text: "Nicht übertragene Änderungen"
                font.pixelSize: 20
                font.weight: Font.Bold
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            Button {
                objectName: "schliessen"
                text: "Schließen"
                flat: true
                onClicked: sheet.close()
            }
        }

        Label {
            text: "Diese Änderungen konnten nicht gespeichert werden. Sie liegen weiterhin auf diesem Gerät und sind nicht verloren."
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        BusyIndicator {
            running: NetworkProvider.conflictsLoading
            visible: running
            Layout.alignment: Qt.AlignHCenter
        }

        Label {
            objectName: "leer"
            visible: !NetworkProvider.conflictsLoading && liste.count === 0
            text: "Alles übertragen — nichts offen."
            Layout.alignment: Qt.AlignHCenter
        }

        Button {
            objectName: "alleErneut"
            visible: liste.count > 0
            enabled: !sheet.busy
            highlighted: true
            Layout.fillWidth: true
            text: sheet.busy ? "Wird übertragen…" : "Alle erneut versuchen (" + liste.count + ")"
            onClicked: NetworkProvider.retryAll()
        }

        ListView {
            id: liste
            objectName: "liste"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            model: NetworkProvider.conflicts
            delegate: Frame {
                id: card
                required property string konfliktId
                required property string description
                required property string zeit
                required property string grund
                width: ListView.view.width

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 4
                    Label {
                        text: card.description
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Label {
                        text: card.zeit
                        opacity: 0.7
                    }
                    Label {
                        text: card.grund
                        color: sheet.errorColor
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        Button {
                            text: "Erneut versuchen"
                            enabled: !sheet.busy
                            onClicked: NetworkProvider.retryConflict(card.konfliktId)
                        }
                        Button {
                            text: "Verwerfen"
                            enabled: !sheet.busy
                            onClicked: {
                                bestaetigung.konfliktId = card.konfliktId
                                bestaetigung.beschreibung = card.description
                                bestaetigung.open()
                            }
                        }
                    }
                }
            }
        }
    }

    Dialog {
        id: bestaetigung
        objectName: "bestaetigung"
        property string konfliktId
        property string beschreibung
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: "Endgültig verwerfen?"
        Label {
            width: Math.min(implicitWidth, 420)
            wrapMode: Text.Wrap
            text: "„" + bestaetigung.beschreibung + "\" wird gelöscht und nicht mehr übertragen. Das lässt sich nicht rückgängig machen."
        }
        footer: DialogButtonBox {
            Button {
                text: "Abbrechen"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                text: "Verwerfen"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: {
                    NetworkProvider.discardConflict(bestaetigung.konfliktId)
                    bestaetigung.close()
                }
            }
        }
    }
}
