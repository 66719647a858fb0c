import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnel.Core
import Tarnel.Projects

// One site status report: site, status chip, author and time, the crew's note, the office note
// and the actions. A report with a project is taken over into its diary; one without is offered
// a new project first (after a confirmation). While an action runs every button is disabled and
// the dialog cannot be closed; after success it closes.
Dialog {
    id: dialog
    // The feed store (StatusFeed in the app, a stand-in in tests).
    property var feed: null
    property var report: ({})
    // The project the report belongs to; empty offers "Projekt anlegen & übernehmen".
    property string projectId: ""
    property bool busy: false
    property bool confirming: false
    property string errorText: ""
    readonly property bool finished: report && report.status === "fertig"
    readonly property string site: report && report.site ? report.site : ProjectRules.reportSite("")

    function openFor(r) {
        report = r
        projectId = feed ? feed.projectFor(r) : ""
        noteField.text = r && r.admin_note ? r.admin_note : ""
        errorText = ""
        confirming = false
        busy = false
        open()
        noteField.forceInputFocus()
    }

    // Runs one action of the feed; `showError`: the result's message goes to the error area
    // (the note and removal failures are reported by the feed's own dialog).
    function run(start, showError) {
        if (busy || !feed)
            return
        busy = true
        errorText = ""
        start().then(function(result) {
            busy = false
            if (result.ok) {
                confirming = false
                dialog.close()
            } else if (showError) {
                errorText = result.error ? result.error.message : ""
            }
        })
    }
    function takeOver() { run(() => feed.takeOver(report.id, projectId, noteField.text), true) }
    function createAndTakeOver() { run(() => feed.createAndTakeOver(report.id, noteField.text), true) }
    function saveNote() { run(() => feed.saveNote(report.id, noteField.text), false) }
    function removeReport() { run(() => feed.remove(report.id, projectId, noteField.text), false) }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, (parent ? parent.width : 440) - 32)
    modal: true
    focus: true
    padding: 20
    topPadding: 4
    closePolicy: busy ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Overlay.modal: Rectangle { color: AppTheme.overlay }
    background: Rectangle {
        radius: AppTheme.radiusLarge
        color: AppTheme.card
        border.color: AppTheme.border
        border.width: 1
    }
    header: RowLayout {
        spacing: 8
        Text {
            objectName: "reportSite"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.topMargin: 18
            text: dialog.site
            elide: Text.ElideRight
            font.pixelSize: AppTheme.fontHeading + 1
            font.bold: true
            color: AppTheme.text
            textFormat: Text.PlainText
        }
        AppButton {
            objectName: "closeButton"
            Layout.topMargin: 10
            Layout.rightMargin: 10
            kind: "text"
            compact: true
            iconName: "close"
            Accessible.name: "Schließen"
            canPress: !dialog.busy
            opacity: dialog.busy ? 0.6 : 1
            onClicked: dialog.close()
        }
    }

    ColumnLayout {
        width: parent.width
        spacing: AppTheme.spacingSmall

        Flow {
            Layout.fillWidth: true
            spacing: 8
            AppChip {
                objectName: "reportChip"
                text: dialog.report ? dialog.report.phrase || "" : ""
                tone: dialog.report ? dialog.report.tone || "" : ""
            }
            Text {
                objectName: "reportAuthor"
                text: (dialog.report && dialog.report.authorName ? dialog.report.authorName + " · " : "")
                      + (dialog.report ? dialog.report.timeText || "" : "")
                font.pixelSize: AppTheme.fontSmall
                color: AppTheme.sub
                textFormat: Text.PlainText
            }
        }
        Text {
            objectName: "crewNote"
            Layout.fillWidth: true
            visible: text.length > 0
            text: dialog.report && dialog.report.note ? "„" + dialog.report.note + "“" : ""
            wrapMode: Text.Wrap
            font.pixelSize: AppTheme.fontBody
            font.italic: true
            color: dialog.report && dialog.report.status === "blockiert" ? AppTheme.error : AppTheme.text
            textFormat: Text.PlainText
        }
        AppTextField {
            id: noteField
            objectName: "officeNote"
            label: "Notiz (Chef)"
            placeholder: "Optional: eigene Notiz zur Meldung…"
            enabled: !dialog.busy
        }
        AppNotice {
            objectName: "errorArea"
            message: dialog.errorText
        }

        // Actions
        ColumnLayout {
            Layout.fillWidth: true
            visible: !dialog.confirming
            spacing: 4
            AppButton {
                objectName: dialog.projectId ? "takeOverButton" : "createButton"
                Layout.fillWidth: true
                text: dialog.projectId ? "Als Fortschritt übernehmen" : "Projekt anlegen & übernehmen"
                busy: dialog.busy
                canPress: !dialog.busy
                opacity: dialog.busy ? 0.6 : 1
                onClicked: dialog.projectId ? dialog.takeOver() : (dialog.confirming = true)
            }
            Text {
                objectName: "actionExplanation"
                Layout.fillWidth: true
                text: dialog.projectId ? "Schreibt die Meldung ins Projekt-Tagebuch und entfernt sie aus dem Feed."
                                       : ProjectRules.createExplanation(dialog.site, dialog.finished)
                wrapMode: Text.Wrap
                font.pixelSize: AppTheme.fontCaption
                color: AppTheme.sub
                textFormat: Text.PlainText
            }
        }

        // Confirmation before a project is made.
        Rectangle {
            objectName: "confirmPanel"
            Layout.fillWidth: true
            visible: dialog.confirming
            implicitHeight: confirmColumn.implicitHeight + 24
            radius: AppTheme.radius
            color: AppTheme.warningBg
            ColumnLayout {
                id: confirmColumn
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 6
                Text {
                    Layout.fillWidth: true
                    text: "Bitte bestätigen — folgendes passiert:"
                    wrapMode: Text.Wrap
                    font.pixelSize: AppTheme.fontBody
                    font.bold: true
                    color: AppTheme.text
                    textFormat: Text.PlainText
                }
                Repeater {
                    model: dialog.confirming ? ProjectRules.createSteps(dialog.site, dialog.finished) : []
                    delegate: Text {
                        required property string modelData
                        Layout.fillWidth: true
                        text: "• " + modelData
                        wrapMode: Text.Wrap
                        font.pixelSize: AppTheme.fontSmall
                        color: AppTheme.text
                        textFormat: Text.PlainText
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    AppButton {
                        objectName: "backButton"
                        kind: "secondary"
                        compact: true
                        text: "Zurück"
                        canPress: !dialog.busy
                        opacity: dialog.busy ? 0.6 : 1
                        onClicked: dialog.confirming = false
                    }
                    Item { Layout.fillWidth: true }
                    AppButton {
                        objectName: "confirmButton"
                        compact: true
                        text: "Bestätigen & anlegen"
                        busy: dialog.busy
                        canPress: !dialog.busy
                        opacity: dialog.busy ? 0.6 : 1
                        onClicked: dialog.createAndTakeOver()
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8
            AppButton {
                objectName: "saveNoteButton"
                Layout.fillWidth: true
                kind: "secondary"
                compact: true
                text: "Notiz speichern"
                canPress: !dialog.busy
                opacity: dialog.busy ? 0.6 : 1
                onClicked: dialog.saveNote()
            }
            AppButton {
                objectName: "removeButton"
                Layout.fillWidth: true
                kind: "danger"
                compact: true
                text: "Entfernen"
                canPress: !dialog.busy
                opacity: dialog.busy ? 0.6 : 1
                onClicked: dialog.removeReport()
            }
        }
    }
}
