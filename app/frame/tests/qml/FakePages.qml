import QtQuick

// Stands in for AreaPages: one registered page and one start-page button for Sellan.
QtObject {
    property url page: Qt.resolvedUrl("FakeAreaPage.qml")
    function pageFor(route) { return route.indexOf("/(sellan)/papierkorb") === 0 ? page : "" }
    function navigation(mode, role) {
        return mode === "sellan" ? [{ label: "Papierkorb", icon: "delete", route: "/(sellan)/papierkorb" }] : []
    }
    function startPanels(mode, role) { return [] }
}
