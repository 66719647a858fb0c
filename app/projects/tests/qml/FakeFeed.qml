import QtQuick

// Stands in for the StatusFeed store: the reports as the store shapes them, and actions that
// stay pending until the test resolves them.
QtObject {
    property string organizationId: ""
    property int limit: 12
    property var reports: []
    property var calls: []
    property var pending: null

    function projectFor(report) { return report.project_id || (report.site === "Carport Huber" ? "p1" : "") }

    function deferred(call) {
        calls = calls.concat([call])
        const task = { callback: null, then: function(cb) { this.callback = cb } }
        pending = task
        return task
    }
    function resolve(result) {
        const task = pending
        pending = null
        task.callback(result)
    }
    function takeOver(id, projectId, note) { return deferred(["takeOver", id, projectId, note]) }
    function createAndTakeOver(id, note) { return deferred(["createAndTakeOver", id, note]) }
    function saveNote(id, note) { return deferred(["saveNote", id, note]) }
    function remove(id, projectId, note) { return deferred(["remove", id, projectId, note]) }
}
