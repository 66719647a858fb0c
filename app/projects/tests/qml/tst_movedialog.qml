import QtQuick
import QtQuick.Controls
import QtTest
import Tarnel.Projects

Item {
    id: stage
    width: 600
    height: 800

TestCase {
    id: tc
    name: "MoveItemDialog"
    when: windowShown

    Component { id: fakeComponent; FakeProjectStore {} }
    Component { id: dialogComponent; MoveItemDialog {} }

    function make(table, current) {
        const fake = createTemporaryObject(fakeComponent, tc)
        const dialog = createTemporaryObject(dialogComponent, stage,
                                             { store: fake, table: table, itemIds: ["e-1"], currentProjectId: current })
        dialog.open()
        tryVerify(function() { return dialog.opened })
        return { fake: fake, dialog: dialog }
    }
    function choice(dialog, index) {
        const list = findChild(dialog.contentItem, "moveProjectList")
        // Delegates appear once the view has been laid out.
        tryVerify(function() { return list.itemAtIndex(index) !== null })
        const row = list.itemAtIndex(index)
        verify(row, "row " + index)
        return row
    }

    function test_titleAndChoices() {
        const t = make("project_protocol", "p-1")
        compare(t.dialog.title, "Tagebuch-Eintrag verschieben")
        const list = t.dialog.choices()
        compare(list.map(function(c) { return c.name }),
                ["Keine Zuordnung", "Dachsanierung Kirchweg 4", "Carport Familie Huber"])
        compare(list[0].id, "")
    }

    function test_currentProjectClosesWithoutMove() {
        const t = make("project_todos", "p-1")
        mouseClick(choice(t.dialog, 1))
        tryVerify(function() { return !t.dialog.visible })
        compare(t.fake.moveCalls, 0)
    }

    function test_moveAndClose() {
        const t = make("project_todos", "p-1")
        let movedTo = null
        t.dialog.moved.connect(function(id) { movedTo = id })
        mouseClick(choice(t.dialog, 0)) // "Keine Zuordnung"
        compare(t.fake.moveCalls, 1)
        compare(t.fake.lastMove.table, "project_todos")
        compare(t.fake.lastMove.ids, ["e-1"])
        compare(t.fake.lastMove.target, "")
        verify(t.dialog.busy)
        compare(t.dialog.closePolicy, Popup.NoAutoClose)
        t.fake.answer("")
        compare(movedTo, "")
        tryVerify(function() { return !t.dialog.visible })
    }

    function test_failureStaysOpenWithTheReason_data() {
        return [
            { tag: "server message", message: "Das Zielprojekt gibt es nicht (mehr).",
              shown: "Nicht verschoben: Das Zielprojekt gibt es nicht (mehr)." },
            { tag: "no message", message: " ", shown: "Nicht verschoben: Das Umbuchen ist fehlgeschlagen." },
        ]
    }
    function test_failureStaysOpenWithTheReason(data) {
        const t = make("project_protocol", "")
        mouseClick(choice(t.dialog, 2))
        compare(t.fake.lastMove.target, "p-2")
        t.fake.answer(data.message)
        verify(t.dialog.visible)
        verify(!t.dialog.busy)
        compare(findChild(t.dialog.contentItem, "moveError").message, data.shown)
    }
}
}
