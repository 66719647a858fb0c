import QtQuick
import QtQuick.Controls
import QtTest
import Tarnel.Core
import Tarnel.Projects

Item {
    id: stage
    width: 900
    height: 700

    Component { id: feedComponent; FakeFeed {} }
    Component { id: panelComponent; StatusFeedPanel { width: 420 } }

    function report(fields) {
        const base = { id: "r1", project_id: null, site: "Carport Huber", rawSite: "Carport Huber", status: "mehr_zeit",
                       remaining_hours: 3, note: "Regen", admin_note: "", authorName: "Jonas",
                       phrase: "Noch ~4 Std.", tone: "warning", timeText: "05.03.2026, 14:30 Uhr" }
        for (const key in fields)
            base[key] = fields[key]
        return base
    }

    TestCase {
        id: tc
        name: "StatusFeed"
        when: windowShown

        function makePanel(reports) {
            const feed = createTemporaryObject(feedComponent, stage, { reports: reports })
            const panel = createTemporaryObject(panelComponent, stage, { feed: feed, organizationId: "o1" })
            return { feed: feed, panel: panel, dialog: panel.dialog }
        }
        function button(dialog, name) { return findChild(dialog.contentItem, name) }
        function allButtons(dialog) {
            return [button(dialog, "takeOverButton") || button(dialog, "createButton"), button(dialog, "saveNoteButton"),
                    button(dialog, "removeButton"), findChild(dialog.header, "closeButton")]
        }

        function test_hiddenWithoutReports_andPassesTheOrganisation() {
            const t = makePanel([])
            verify(!t.panel.visible)
            compare(t.feed.organizationId, "o1")
            t.feed.reports = [report({})]
            verify(t.panel.visible)
            compare(findChild(t.panel, "feedTitle").text, "Status vom Team")
            compare(findChild(t.panel, "rowAuthor").text, "Jonas · 05.03.2026, 14:30 Uhr")
            t.panel.organizationId = ""
            compare(t.feed.organizationId, "", "signing out stops the feed")
        }

        function test_keyboardOpensTheDialogWithTheReport() {
            const t = makePanel([report({ admin_note: "Montag" })])
            const row = findChild(t.panel, "reportRow_0")
            row.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(t.dialog, "opened", true)
            compare(findChild(t.dialog.header, "reportSite").text, "Carport Huber")
            compare(button(t.dialog, "crewNote").text, "„Regen“")
            compare(button(t.dialog, "officeNote").text, "Montag")
            compare(t.dialog.projectId, "p1")
            compare(button(t.dialog, "takeOverButton").text, "Als Fortschritt übernehmen")
            keyClick(Qt.Key_Escape)
            tryCompare(t.dialog, "visible", false)
        }

        function test_busyDisablesEveryButtonAndTheDialogCannotClose() {
            const t = makePanel([report({})])
            mouseClick(findChild(t.panel, "reportRow_0"))
            tryCompare(t.dialog, "opened", true)
            button(t.dialog, "officeNote").text = " Montag weiter "
            mouseClick(button(t.dialog, "takeOverButton"))
            compare(t.feed.calls, [["takeOver", "r1", "p1", " Montag weiter "]])
            verify(t.dialog.busy)
            for (const b of allButtons(t.dialog)) {
                verify(!b.enabled, b.objectName + " disabled")
                compare(b.opacity, 0.6)
            }
            // Neither Escape, a click outside nor the close button closes it.
            keyClick(Qt.Key_Escape)
            mouseClick(stage, 5, 5)
            mouseClick(findChild(t.dialog.header, "closeButton"))
            verify(t.dialog.opened)
            compare(t.feed.calls.length, 1)

            // A failure keeps it open with the message; a success closes it.
            t.feed.resolve({ ok: false, error: { message: "Konnte nicht ins Tagebuch übernommen werden. Bitte erneut versuchen." } })
            verify(!t.dialog.busy)
            compare(button(t.dialog, "errorArea").message, "Konnte nicht ins Tagebuch übernommen werden. Bitte erneut versuchen.")
            verify(t.dialog.opened)
            for (const b of allButtons(t.dialog))
                verify(b.enabled, b.objectName + " enabled again")
            mouseClick(button(t.dialog, "takeOverButton"))
            t.feed.resolve({ ok: true, queued: false })
            tryCompare(t.dialog, "visible", false)
        }

        function test_createAsksFirst_thenRuns() {
            const t = makePanel([report({ site: "Scheune Obermeier", status: "fertig", phrase: "Fertig", tone: "success" })])
            t.dialog.openFor(t.feed.reports[0])
            tryCompare(t.dialog, "opened", true)
            compare(t.dialog.projectId, "")
            compare(button(t.dialog, "actionExplanation").text,
                    "Legt „Scheune Obermeier\" als Projekt an (direkt abgeschlossen) und übernimmt die Meldung ins Tagebuch.")
            mouseClick(button(t.dialog, "createButton"))
            verify(button(t.dialog, "confirmPanel").visible)
            compare(t.feed.calls.length, 0, "nothing happens before the confirmation")
            mouseClick(button(t.dialog, "backButton"))
            verify(!button(t.dialog, "confirmPanel").visible)
            mouseClick(button(t.dialog, "createButton"))
            mouseClick(button(t.dialog, "confirmButton"))
            compare(t.feed.calls, [["createAndTakeOver", "r1", ""]])
            verify(!button(t.dialog, "backButton").enabled)
            keyClick(Qt.Key_Escape)
            verify(t.dialog.opened)
            t.feed.resolve({ ok: true })
            tryCompare(t.dialog, "visible", false)
        }

        function test_noteAndRemovalFailuresStayOpenWithoutOwnMessage() {
            const t = makePanel([report({})])
            t.dialog.openFor(t.feed.reports[0])
            tryCompare(t.dialog, "opened", true)
            mouseClick(button(t.dialog, "saveNoteButton"))
            t.feed.resolve({ ok: false, error: { message: "kaputt" } })
            verify(t.dialog.opened)
            compare(button(t.dialog, "errorArea").message, "")
            mouseClick(button(t.dialog, "removeButton"))
            compare(t.feed.calls[1], ["remove", "r1", "p1", ""])
            t.feed.resolve({ ok: true })
            tryCompare(t.dialog, "visible", false)
        }
    }
}
