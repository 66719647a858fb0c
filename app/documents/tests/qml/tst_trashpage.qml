import QtQuick
import QtTest
import Tarnel.Core
import Tarnel.Documents

Item {
    id: stage
    width: 1280
    height: 800

TestCase {
    id: tc
    name: "TrashPage"
    when: windowShown
    width: 1280
    height: 800

    Component { id: storeComponent; FakeTrashStore {} }
    Component { id: pageComponent; TrashPage {} }

    function entry(id, type, filter, name) {
        return { id: id, type: type, name: name, fullName: name, label: type, icon: "briefcase", filter: filter,
                 subtitle: "", projectId: "", deletedText: "Gelöscht am 04.03.26", daysText: "noch 1 Tag",
                 byText: "von Anna Chef", restoreMessage: "„" + name + "\" wiederherstellen?",
                 deleteMessage: "„" + name + "\" wird unwiderruflich gelöscht und kann nicht wiederhergestellt werden." }
    }
    readonly property var threeRows: [
        entry("e1", "project", "projekte", "Carport Familie Huber"),
        entry("e2", "private_project", "projekte", "Gartenhaus"),
        entry("e3", "time_entry", "stunden", "Kein Projekt — 02.03.26 (Jonas Huber)")
    ]
    readonly property var threeChips: [
        { key: "alle", text: "Alle (3)", visible: true }, { key: "projekte", text: "Projekte (2)", visible: true },
        { key: "angebote", text: "Angebote", visible: false }, { key: "stunden", text: "Stunden (1)", visible: true },
        { key: "kalender", text: "Kalender", visible: false }
    ]

    function make(opts) {
        const store = createTemporaryObject(storeComponent, tc, {
            isAdmin: !!opts.admin, loaded: opts.loaded !== false, chips: opts.chips || threeChips,
            failing: opts.failing || []
        })
        store.setRows(opts.rows || threeRows)
        const page = createTemporaryObject(pageComponent, stage, {
            store: store, width: opts.width || 1280, height: opts.height || 800
        })
        waitForRendering(page)
        return { store: store, page: page }
    }
    function row(page, id) { return findChild(page, "trashRow_" + id) }
    function buttonTexts() { return AppDialog.buttons.map(b => b.text) }

    function cleanup() {
        while (AppDialog.active)
            AppDialog.dismiss()
    }

    function test_headerChipsAndCounts() {
        const t = make({})
        compare(findChild(t.page, "trashTitle").text, "Papierkorb")
        compare(findChild(t.page, "trashCount").text, "3 Einträge")
        compare(findChild(t.page, "chip_alle").text, "Alle (3)")
        verify(findChild(t.page, "chip_alle").visible)
        verify(findChild(t.page, "chip_projekte").visible)
        verify(!findChild(t.page, "chip_angebote").visible, "a chip without entries is hidden")
        verify(findChild(t.page, "chip_alle").selected)
        mouseClick(findChild(t.page, "chip_projekte"))
        compare(t.store.filter, "projekte")
        tryCompare(findChild(t.page, "trashList"), "count", 2)
        verify(findChild(t.page, "chip_projekte").selected)
        tryVerify(() => row(t.page, "e3") === null, 2000, "a row of another kind leaves")
        mouseClick(findChild(t.page, "chip_alle"))
        tryCompare(findChild(t.page, "trashList"), "count", 3)
    }

    // Restore for everybody; delete for good and "Leeren" for admins only; rows fit the window.
    function test_adminOnlyButtons_data() {
        return [
            { tag: "admin, 900 × 600", admin: true, width: 900, height: 600 },
            { tag: "member, 900 × 600", admin: false, width: 900, height: 600 },
            { tag: "admin, 1280 × 800", admin: true, width: 1280, height: 800 },
        ]
    }
    function test_adminOnlyButtons(data) {
        const t = make({ admin: data.admin, width: data.width, height: data.height })
        tryVerify(() => row(t.page, "e1") !== null)
        compare(findChild(t.page, "emptyButton").visible, data.admin)
        for (const id of ["e1", "e2", "e3"]) {
            const restore = findChild(t.page, "restore_" + id)
            verify(restore.visible)
            compare(findChild(t.page, "delete_" + id).visible, data.admin)
            const right = (data.admin ? findChild(t.page, "delete_" + id) : restore)
            const edge = right.mapToItem(t.page, right.width, 0).x
            verify(edge <= data.width, "the row's buttons fit: " + edge)
        }
    }

    function test_noEmptyButtonWithoutEntries() {
        const t = make({ admin: true, rows: [], chips: [{ key: "alle", text: "Alle", visible: true }] })
        verify(!findChild(t.page, "emptyButton").visible)
    }

    function test_failedRestoreKeepsItsRow() {
        const t = make({ failing: ["e2"] })
        tryVerify(() => row(t.page, "e2") !== null)
        mouseClick(findChild(t.page, "restore_e2"))
        compare(AppDialog.title, "Wiederherstellen?")
        compare(AppDialog.message, "„Gartenhaus\" wiederherstellen?")
        compare(buttonTexts(), ["Abbrechen", "Wiederherstellen"])
        AppDialog.choose(1)
        compare(t.store.restored, ["e2"])
        verify(row(t.page, "e2") !== null, "the failed restore keeps its row")
        mouseClick(findChild(t.page, "restore_e1"))
        AppDialog.choose(1)
        tryVerify(() => row(t.page, "e1") === null, 2000, "a restored entry leaves")
        compare(findChild(t.page, "trashList").count, 2)
    }

    function test_cancelledQuestionsChangeNothing() {
        const t = make({ admin: true })
        tryVerify(() => row(t.page, "e1") !== null)
        mouseClick(findChild(t.page, "restore_e1"))
        AppDialog.choose(0)
        mouseClick(findChild(t.page, "delete_e1"))
        AppDialog.dismiss()
        compare(t.store.restored, [])
        compare(t.store.deleted, [])
        verify(row(t.page, "e1") !== null)
    }

    function test_deleteForGoodAndEmpty() {
        const t = make({ admin: true, failing: ["e3"] })
        tryVerify(() => row(t.page, "e1") !== null)
        mouseClick(findChild(t.page, "delete_e1"))
        compare(AppDialog.title, "Endgültig löschen?")
        compare(AppDialog.message,
                "„Carport Familie Huber\" wird unwiderruflich gelöscht und kann nicht wiederhergestellt werden.")
        compare(buttonTexts(), ["Abbrechen", "Endgültig löschen"])
        compare(AppDialog.buttons[1].style, "destructive")
        AppDialog.choose(1)
        compare(t.store.deleted, ["e1"])
        tryVerify(() => row(t.page, "e1") === null)

        // "Leeren" while a filter is on still empties everything; the failure stays.
        mouseClick(findChild(t.page, "chip_projekte"))
        mouseClick(findChild(t.page, "emptyButton"))
        compare(AppDialog.title, "Papierkorb leeren?")
        compare(AppDialog.message,
                "Alle Einträge werden endgültig gelöscht. Diese Aktion kann nicht rückgängig gemacht werden.")
        compare(buttonTexts(), ["Abbrechen", "Alles löschen"])
        compare(AppDialog.buttons[1].style, "destructive")
        AppDialog.choose(1)
        compare(t.store.emptied, 1)
        compare(t.store.count, 1)
        mouseClick(findChild(t.page, "chip_alle"))
        tryVerify(() => row(t.page, "e3") !== null, 2000, "the entry that could not be deleted stays")
    }

    function test_emptyStates_data() {
        return [
            { tag: "nothing in the trash", rows: [], filter: "alle", title: "Papierkorb ist leer" },
            { tag: "nothing in the category", rows: threeRows, filter: "kalender",
              title: "Keine Einträge in dieser Kategorie" },
        ]
    }
    function test_emptyStates(data) {
        const t = make({ rows: data.rows })
        t.store.filter = data.filter
        const empty = findChild(t.page, "trashEmpty")
        tryVerify(() => empty.visible)
        compare(findChild(empty, "emptyTitle").text, data.title)
        compare(findChild(empty, "emptyText").text,
                "Gelöschte Inhalte werden 30 Tage aufbewahrt und können wiederhergestellt werden.")
    }

    function test_progressUntilTheFirstLoad() {
        const t = make({ loaded: false })
        verify(findChild(t.page, "trashLoading").visible)
        verify(!findChild(t.page, "trashEmpty").visible)
        verify(!findChild(t.page, "trashList").visible)
        t.store.loaded = true
        verify(!findChild(t.page, "trashLoading").visible)
        verify(findChild(t.page, "trashList").visible)
    }

    function test_loadsOnShowAndF5() {
        const t = make({})
        compare(t.store.refreshCount, 1, "loads when shown")
        t.page.forceActiveFocus()
        keyClick(Qt.Key_F5)
        compare(t.store.refreshCount, 2)
        mouseClick(findChild(t.page, "refreshButton"))
        compare(t.store.refreshCount, 3)
    }

    function test_keyboard() {
        const t = make({ admin: true })
        tryVerify(() => row(t.page, "e1") !== null)
        const restore = findChild(t.page, "restore_e1")
        restore.forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(AppDialog.title, "Wiederherstellen?")
        AppDialog.dismiss()
        const chip = findChild(t.page, "chip_stunden")
        chip.forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(t.store.filter, "stunden")
        let back = 0
        t.page.back.connect(() => back += 1)
        findChild(t.page, "backButton").forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(back, 1)
    }
}
}
