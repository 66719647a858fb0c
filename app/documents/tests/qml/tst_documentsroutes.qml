import QtQuick
import QtTest
import Tarnel.Core
import Tarnel.Documents

Item {
    id: stage
    width: 1280
    height: 800

// The routes component as the frame loads it, with the real store: the trash screen shows for
// its route, reads the store's state and hands "back" on.
TestCase {
    id: tc
    name: "DocumentsRoutes"
    when: windowShown

    Component { id: routesComponent; DocumentsRoutes {} }

    function test_trashRouteWithTheRealStore() {
        const routes = createTemporaryObject(routesComponent, stage, { width: 1280, height: 800 })
        let backs = 0
        routes.back.connect(() => backs += 1)
        routes.route = "/(sellan)/papierkorb"
        tryVerify(() => findChild(routes, "trashTitle") !== null, 2000, "the trash screen shows")
        // Signed out: the first load ends at once with its message, the list is empty.
        tryVerify(() => TrashStore.loaded, 5000)
        compare(findChild(routes, "trashCount").text, "0 Einträge")
        compare(findChild(routes, "chip_alle").text, "Alle")
        verify(!findChild(routes, "chip_projekte").visible)
        verify(!findChild(routes, "emptyButton").visible)
        verify(findChild(routes, "trashEmpty").visible)
        compare(findChild(findChild(routes, "loadError"), "messageText").text,
                "Der Papierkorb konnte nicht geladen werden: Kein Betrieb zugeordnet.")
        mouseClick(findChild(routes, "backButton"))
        compare(backs, 1)
        routes.route = "/(sellan)/unbekannt"
        tryVerify(() => findChild(routes, "trashTitle") === null, 2000, "no screen for another route")
    }
}
}
