import QtQuick
import QtTest
import Tarnel.Core
import Tarnel.Frame

Item {
    id: stage
    width: 800
    height: 600

TestCase {
    id: tc
    name: "DialogHost"
    when: windowShown
    width: 800
    height: 600

    Component { id: hostComponent; DialogHost {} }

    function test_threeButtonsAllShownAndTheChosenOneRuns() {
        const host = createTemporaryObject(hostComponent, stage)
        const ran = []
        AppDialog.alert("Baustelle löschen", "Was soll mit der Baustelle passieren?", [
            { text: "Abbrechen", style: "cancel", onPress: () => ran.push("cancel") },
            { text: "Archivieren", onPress: () => ran.push("archive") },
            { text: "Löschen", onPress: () => ran.push("delete") },
        ])
        tryCompare(host, "opened", true)
        waitForRendering(host.footer)
        compare(host.title, "Baustelle löschen")
        compare(findChild(host.contentItem, "appDialogMessage").text, "Was soll mit der Baustelle passieren?")
        const texts = []
        for (let i = 0; i < 3; ++i) {
            const b = findChild(host.footer, "dialogButton_" + i)
            verify(b !== null && b.visible, "button " + i + " shows")
            texts.push(b.text)
        }
        compare(texts, ["Abbrechen", "Archivieren", "Löschen"])
        verify(findChild(host.footer, "dialogButton_0").flat, "the cancel button is styled apart")
        mouseClick(findChild(host.footer, "dialogButton_1"))
        compare(ran, ["archive"])
        tryCompare(host, "visible", false)
        verify(!AppDialog.active)
    }

    function test_enterRunsTheDefaultButton() {
        const host = createTemporaryObject(hostComponent, stage)
        const ran = []
        AppDialog.alert("Abmelden", "Möchtest du dich wirklich abmelden?", [
            { text: "Abbrechen", style: "cancel", onPress: () => ran.push("cancel") },
            { text: "Abmelden", onPress: () => ran.push("signOut") },
        ])
        tryCompare(host, "opened", true)
        compare(findChild(host.footer, "dialogButton_1").kind, "primary", "the default button is the filled one")
        keyClick(Qt.Key_Return)
        compare(ran, ["signOut"])
        tryCompare(host, "visible", false)
        verify(!AppDialog.active)
    }

    function test_escapeRunsTheCancelButton_andDialogsQueue() {
        const host = createTemporaryObject(hostComponent, stage)
        const ran = []
        AppDialog.alert("Erste", "", [
            { text: "Abbrechen", style: "cancel", onPress: () => ran.push("cancel") },
            { text: "Weiter", onPress: () => ran.push("go") },
        ])
        AppDialog.alert("Zweite", "Nur eine Antwort")
        tryCompare(host, "opened", true)
        compare(host.title, "Erste")
        keyClick(Qt.Key_Escape)
        compare(ran, ["cancel"])
        // The queued dialog follows with its single OK.
        tryCompare(host, "title", "Zweite")
        tryCompare(host, "opened", true)
        waitForRendering(host.footer)
        compare(findChild(host.footer, "dialogButton_0").text, "OK")
        verify(findChild(host.footer, "dialogButton_1") === null)
        mouseClick(findChild(host.footer, "dialogButton_0"))
        tryCompare(host, "visible", false)
        verify(!AppDialog.active)
    }
}
}
