import QtQuick
import QtTest
import Tarnel.Core
import Tarnel.Projects

// The rules singleton as screens reach it, and every icon it names drawn by the icon font.
TestCase {
    name: "ProjectRules"

    Component { id: iconComponent; AppIcon {} }

    function test_everyIconNameHasAGlyph() {
        const names = ["flag", "close"]
        for (const row of ProjectRules.table("protocolType"))
            names.push(row.icon)
        for (const event of ["project_created", "project_activated", "project_completed", "protocol_added",
                             "photos_added", "todo_added", "todo_completed", "material_added", "time_logged",
                             "team_time_logged", "data_exported", "file_downloaded", "anything"])
            names.push(ProjectRules.eventIcon(event).icon)
        for (const name of names) {
            const icon = createTemporaryObject(iconComponent, null, { name: name })
            verify(icon.text.length > 0, "glyph for " + name)
        }
    }

    function test_theRegisteredStartPanelCompiles() {
        const c = Qt.createComponent("qrc:/qt/qml/Tarnel/Projects/qml/StatusFeedStartPanel.qml")
        compare(c.status, Component.Ready, c.errorString())
    }

    function test_tablesAndFormattersReachQml() {
        compare(ProjectRules.label("invoiceStatus", "überfällig"), "Überfällig")
        compare(ProjectRules.label("projectStatus", "unbekannt"), "unbekannt")
        compare(ProjectRules.themeColors("projectStatus", "aktiv"), { background: "successBg", color: "success" })
        compare(ProjectRules.milestoneLabel("Gerüst"), "Gerüst")
        compare(ProjectRules.statusPhrase({ status: "mehr_zeit", remaining_hours: 2.5 }), "Noch ~4 Std.")
        compare(ProjectRules.formatActivity({ event_type: "photos_added", project_name: "X", metadata: { count: 2 } }),
                { text: "hat 2 Foto(s) hochgeladen", detail: "in X" })
        compare(ProjectRules.formatEuro(null), "–")
        compare(ProjectRules.maxFileSize, 52428800)
        compare(ProjectRules.uid().length, 36)
    }
}
