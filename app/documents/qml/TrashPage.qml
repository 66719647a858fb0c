import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnel.Core

// "Papierkorb": what was deleted in the last 30 days, filtered by kind; restore for everybody
// who sees an entry, delete for good and "Leeren" for admins. Every question goes through the
// app's one dialog queue. The store purges expired records and reloads on each showing, when
// the window comes back to the front, on F5 and on the refresh button.
Rectangle {
    id: root
    // TrashStore, or a stand-in in tests.
    property var store: null
    signal back()

    color: AppTheme.bg
    focus: true
    palette.window: AppTheme.bg
    palette.windowText: AppTheme.text
    palette.base: AppTheme.input
    palette.text: AppTheme.text
    palette.button: AppTheme.card
    palette.buttonText: AppTheme.text
    palette.highlight: AppTheme.active
    palette.highlightedText: AppTheme.activeText
    palette.dark: AppTheme.text
    palette.mid: AppTheme.border

    readonly property bool isAdmin: !!store && store.isAdmin
    readonly property int total: store ? store.count : 0

    function reload() {
        if (store)
            store.refresh()
    }
    // The questions take plain values: the row may be rebuilt while a dialog is open.
    function askRestore(id, message) {
        AppDialog.alert("Wiederherstellen?", message, [
            { text: "Abbrechen", style: "cancel" },
            { text: "Wiederherstellen", onPress: function() { root.store.restoreTrashItem(id) } }
        ])
    }
    function askDelete(id, message) {
        AppDialog.alert("Endgültig löschen?", message, [
            { text: "Abbrechen", style: "cancel" },
            { text: "Endgültig löschen", style: "destructive",
              onPress: function() { root.store.permanentDeleteTrashItem(id) } }
        ])
    }
    function askEmpty() {
        AppDialog.alert("Papierkorb leeren?",
                        "Alle Einträge werden endgültig gelöscht. Diese Aktion kann nicht rückgängig gemacht werden.", [
            { text: "Abbrechen", style: "cancel" },
            { text: "Alles löschen", style: "destructive", onPress: function() { root.store.emptyTrash() } }
        ])
    }

    Component.onCompleted: reload()
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive)
                root.reload()
        }
    }
    Shortcut {
        sequence: "F5"
        enabled: !AppDialog.active
        onActivated: root.reload()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: AppTheme.spacing + 4
        spacing: AppTheme.spacing

        RowLayout {
            Layout.fillWidth: true
            spacing: AppTheme.spacingSmall
            AppButton {
                objectName: "backButton"
                kind: "text"
                iconName: "arrow-left"
                text: "Zurück"
                onClicked: root.back()
                Keys.onReturnPressed: root.back()
                Keys.onEnterPressed: root.back()
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text {
                    objectName: "trashTitle"
                    Layout.fillWidth: true
                    text: "Papierkorb"
                    font.pixelSize: AppTheme.fontTitle
                    font.bold: true
                    color: AppTheme.text
                }
                Text {
                    objectName: "trashCount"
                    Layout.fillWidth: true
                    visible: !!root.store && root.store.loaded
                    text: root.store ? root.store.countText : ""
                    font.pixelSize: AppTheme.fontSmall
                    color: AppTheme.sub
                    textFormat: Text.PlainText
                }
            }
            AppButton {
                objectName: "refreshButton"
                kind: "secondary"
                compact: true
                iconName: "refresh"
                text: "Aktualisieren"
                busy: !!root.store && root.store.loading
                onClicked: root.reload()
                Keys.onReturnPressed: root.reload()
                Keys.onEnterPressed: root.reload()
            }
            AppButton {
                objectName: "emptyButton"
                visible: root.isAdmin && root.total > 0
                kind: "danger"
                compact: true
                iconName: "delete"
                text: "Leeren"
                busy: !!root.store && root.store.emptying
                onClicked: root.askEmpty()
                Keys.onReturnPressed: root.askEmpty()
                Keys.onEnterPressed: root.askEmpty()
            }
        }

        // Progress of "Leeren": the entries are deleted one after the other.
        ColumnLayout {
            objectName: "emptyProgress"
            Layout.fillWidth: true
            visible: !!root.store && root.store.emptying
            spacing: 4
            ProgressBar {
                Layout.fillWidth: true
                from: 0
                to: root.store ? Math.max(1, root.store.emptyTotal) : 1
                value: root.store ? root.store.emptyDone : 0
            }
            Text {
                text: root.store ? root.store.emptyDone + " von " + root.store.emptyTotal + " gelöscht" : ""
                font.pixelSize: AppTheme.fontCaption
                color: AppTheme.sub
            }
        }

        AppNotice {
            objectName: "loadError"
            message: root.store ? root.store.loadError : ""
            iconName: "alert-circle-outline"
        }

        Flow {
            objectName: "filterChips"
            Layout.fillWidth: true
            spacing: AppTheme.spacingSmall
            visible: !!root.store && root.store.loaded
            Repeater {
                model: root.store ? root.store.chips : []
                AppChip {
                    required property var modelData
                    objectName: "chip_" + modelData.key
                    visible: modelData.visible
                    text: modelData.text
                    selected: root.store.filter === modelData.key
                    clickable: true
                    activeFocusOnTab: visible
                    border.width: activeFocus ? 2 : 0
                    border.color: AppTheme.info
                    onClicked: root.store.filter = modelData.key
                    Keys.onReturnPressed: root.store.filter = modelData.key
                    Keys.onEnterPressed: root.store.filter = modelData.key
                    Keys.onSpacePressed: root.store.filter = modelData.key
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "trashLoading"
                anchors.centerIn: parent
                visible: !root.store || !root.store.loaded
                running: visible
                palette.dark: AppTheme.text
            }

            AppEmptyState {
                objectName: "trashEmpty"
                anchors.centerIn: parent
                width: Math.min(parent.width - 32, 420)
                visible: !!root.store && root.store.loaded && list.count === 0
                iconName: "delete"
                title: root.store && root.store.filter !== "alle" ? "Keine Einträge in dieser Kategorie"
                                                                   : "Papierkorb ist leer"
                text: "Gelöschte Inhalte werden 30 Tage aufbewahrt und können wiederhergestellt werden."
            }

            ListView {
                id: list
                objectName: "trashList"
                anchors.fill: parent
                clip: true
                spacing: 4
                visible: !!root.store && root.store.loaded
                model: root.store ? root.store.entries : null
                keyNavigationEnabled: true
                ScrollBar.vertical: ScrollBar {}

                delegate: AppListRow {
                    id: row
                    required property var model
                    required property int index
                    readonly property bool busy: !!root.store && root.store.busyIds.indexOf(model.id) >= 0
                    objectName: "trashRow_" + model.id
                    width: ListView.view.width
                    color: AppTheme.card
                    iconName: model.icon
                    title: model.name
                    subtitle: [model.label, model.subtitle].filter(s => !!s).join(" · ") + "\n"
                              + [model.deletedText, model.daysText, model.byText].filter(s => !!s).join(" · ")

                    AppButton {
                        objectName: "restore_" + row.model.id
                        kind: "secondary"
                        compact: true
                        iconName: "backup-restore"
                        text: "Wiederherstellen"
                        busy: row.busy
                        onClicked: root.askRestore(row.model.id, row.model.restoreMessage)
                        Keys.onReturnPressed: root.askRestore(row.model.id, row.model.restoreMessage)
                        Keys.onEnterPressed: root.askRestore(row.model.id, row.model.restoreMessage)
                    }
                    AppButton {
                        objectName: "delete_" + row.model.id
                        visible: root.isAdmin
                        kind: "danger"
                        compact: true
                        iconName: "delete-forever"
                        text: "Endgültig löschen"
                        canPress: !row.busy
                        onClicked: root.askDelete(row.model.id, row.model.deleteMessage)
                        Keys.onReturnPressed: root.askDelete(row.model.id, row.model.deleteMessage)
                        Keys.onEnterPressed: root.askDelete(row.model.id, row.model.deleteMessage)
                    }
                }
            }
        }
    }
}
