import QtQuick

// Stands in for TrashStore: rows as the store builds them, chips as given; a restore or delete
// of an id in `failing` fails and keeps its row, as the store does.
QtObject {
    id: fake
    property ListModel entries: ListModel {}
    property var allRows: []
    property var chips: []
    property string filter: "alle"
    property bool loaded: true
    property bool loading: false
    property string loadError: ""
    property bool isAdmin: false
    property bool emptying: false
    property int emptyDone: 0
    property int emptyTotal: 0
    property var busyIds: []
    property var failing: []
    property int refreshCount: 0
    property var restored: []
    property var deleted: []
    property int emptied: 0
    readonly property int count: allRows.length
    readonly property string countText: count + (count === 1 ? " Eintrag" : " Einträge")

    function setRows(rows) {
        allRows = rows
        show()
    }
    function show() {
        entries.clear()
        for (const r of allRows)
            if (filter === "alle" || r.filter === filter)
                entries.append(r)
    }
    onFilterChanged: show()
    function drop(id) {
        allRows = allRows.filter(r => r.id !== id)
        show()
    }
    function refresh() { refreshCount += 1 }
    function restoreTrashItem(id) {
        restored = restored.concat([id])
        if (failing.indexOf(id) < 0)
            drop(id)
    }
    function permanentDeleteTrashItem(id) {
        deleted = deleted.concat([id])
        if (failing.indexOf(id) < 0)
            drop(id)
    }
    function emptyTrash() {
        emptied += 1
        for (const r of allRows.slice())
            if (failing.indexOf(r.id) < 0)
                drop(r.id)
    }
}
