import QtQuick

// Stands in for the project store: a small project list, the record kinds' names, and moves
// that answer when the test says so.
QtObject {
    id: fake
    property ListModel projects: ListModel {
        Component.onCompleted: {
            append({ id: "p-general", name: "Allgemein", is_system_default: true })
            append({ id: "p-1", name: "Dachsanierung Kirchweg 4", is_system_default: false })
            append({ id: "p-2", name: "Carport Familie Huber", is_system_default: false })
        }
    }
    property int moveCalls: 0
    property var lastMove: null
    property var pendingCallback: null

    function tableLabel(table) {
        return table === "project_protocol" ? "Tagebuch-Eintrag" : table === "project_todos" ? "To-Do" : table
    }
    function moveItemsToProject(table, ids, target) {
        moveCalls += 1
        lastMove = { table: table, ids: ids, target: target }
        return { then: function(cb) { fake.pendingCallback = cb } }
    }
    // "" = success, else the failure's message (" " for a failure without one).
    function answer(message) {
        const cb = pendingCallback
        pendingCallback = null
        if (message === "")
            cb({ ok: true, queued: false, value: 1 })
        else
            cb({ ok: false, queued: false, error: { message: message.trim(), code: "", status: 400 } })
    }
}
