import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnel.Core

// Moves one record or several to another project (or to none). The dialog is titled by the
// kind of record; choosing the project the records are in already closes it without change.
// A failed move keeps the dialog open with "Nicht verschoben" and the reason.
Dialog {
    id: dialog

    // The project store (ProjectStore or a stand-in with the same calls).
    property var store: null
    property string table: ""
    property var itemIds: []
    // The project the records belong to now; "" = none.
    property string currentProjectId: ""
    property bool busy: false
    property string errorText: ""
    property string filterText: ""

    // After a successful move: the project chosen ("" = none).
    signal moved(string projectId)

    title: (store ? store.tableLabel(table) : table) + " verschieben"
    modal: true
    focus: true
    padding: 20
    closePolicy: busy ? Popup.NoAutoClose : Popup.CloseOnEscape
    width: Math.min(parent ? parent.width - 40 : 440, 440)

    onOpened: {
        errorText = ""
        filterText = ""
        newName.text = ""
    }

    Overlay.modal: Rectangle { color: AppTheme.overlay }
    background: Rectangle {
        radius: AppTheme.radiusLarge
        color: AppTheme.card
        border.color: AppTheme.border
        border.width: 1
    }
    header: Text {
        objectName: "moveDialogTitle"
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

    function choices() {
        const out = [{ id: "", name: "Keine Zuordnung" }]
        if (!store || !store.projects)
            return out
        const needle = filterText.trim().toLowerCase()
        for (let i = 0; i < store.projects.count; ++i) {
            const p = store.projects.get(i)
            if (p.is_system_default)
                continue
            if (needle.length > 0 && String(p.name).toLowerCase().indexOf(needle) < 0)
                continue
            out.push({ id: p.id, name: p.name })
        }
        return out
    }

    function moveTo(projectId) {
        if (busy)
            return
        if (projectId === currentProjectId) {
            dialog.close()
            return
        }
        busy = true
        errorText = ""
        const ids = itemIds
        store.moveItemsToProject(table, ids, projectId).then(function(result) {
            busy = false
            if (result.ok) {
                dialog.moved(projectId)
                dialog.close()
            } else {
                const message = result.error && result.error.message ? result.error.message : ""
                errorText = message.length > 0 ? message : "Das Umbuchen ist fehlgeschlagen."
            }
        })
    }

    function createAndMove() {
        const name = newName.text.trim()
        if (busy || name.length === 0)
            return
        busy = true
        errorText = ""
        store.addProject({ name: name, status: "aktiv" }).then(function(result) {
            busy = false
            if (result.ok && result.value)
                moveTo(result.value)
            else
                errorText = result.error && result.error.message ? result.error.message
                                                                  : "Projekt konnte nicht angelegt werden."
        })
    }

    ColumnLayout {
        width: parent ? parent.width : 400
        spacing: 10

        AppTextField {
            id: search
            objectName: "moveSearch"
            placeholder: "Projekt suchen…"
            Layout.fillWidth: true
            onTextChanged: dialog.filterText = text
        }

        ListView {
            id: list
            objectName: "moveProjectList"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(Math.max(contentHeight, count * 48), 280)
            clip: true
            enabled: !dialog.busy
            opacity: dialog.busy ? 0.6 : 1
            keyNavigationEnabled: true
            model: dialog.choices()
            delegate: AppListRow {
                required property var modelData
                required property int index
                objectName: "moveChoice_" + index
                width: ListView.view.width
                title: modelData.name
                iconName: modelData.id === "" ? "folder-remove-outline" : "folder-outline"
                subtitle: modelData.id === dialog.currentProjectId ? "Aktuelles Projekt" : ""
                clickable: true
                onClicked: dialog.moveTo(modelData.id)
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            AppTextField {
                id: newName
                objectName: "moveNewProject"
                placeholder: "Neues Projekt"
                Layout.fillWidth: true
                enabled: !dialog.busy
                onAccepted: dialog.createAndMove()
            }
            AppButton {
                objectName: "moveCreate"
                kind: "secondary"
                compact: true
                text: "Anlegen"
                canPress: newName.text.trim().length > 0 && !dialog.busy
                onClicked: dialog.createAndMove()
            }
        }

        AppNotice {
            objectName: "moveError"
            iconName: "alert-circle-outline"
            message: dialog.errorText.length > 0 ? "Nicht verschoben: " + dialog.errorText : ""
            Layout.fillWidth: true
        }
    }

    footer: Item {
        implicitHeight: 52
        AppButton {
            objectName: "moveCancel"
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            kind: "text"
            compact: true
            text: "Abbrechen"
            enabled: !dialog.busy
            onClicked: dialog.close()
        }
    }
}
