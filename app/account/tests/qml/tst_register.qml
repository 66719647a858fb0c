import QtQuick
import QtTest
import Tarnel.Account

Item {
    id: stage
    width: 480
    height: 1600

TestCase {
    id: tc
    name: "RegisterPage"
    when: windowShown
    width: 480
    height: 1600

    Component { id: fakeComponent; FakeAuth {} }
    Component { id: screenComponent; RegisterPage {} }

    function make(chef) {
        const fake = createTemporaryObject(fakeComponent, tc)
        const screen = createTemporaryObject(screenComponent, stage, { auth: fake, width: 480, height: 1600 })
        waitForRendering(screen)
        if (!chef)
            mouseClick(findChild(screen, "memberSwitch"))
        return { fake: fake, screen: screen }
    }
    function field(screen, name) { return findChild(screen, name).field }
    function type(input, text) {
        input.forceActiveFocus()
        for (const c of text)
            keyClick(c)
    }
    function toStep2(t, name) {
        field(t.screen, "codeField").text = "A3K9MX"
        mouseClick(findChild(t.screen, "continueButton"))
        t.fake.answer({ valid: true, name: name, error: "" })
        compare(t.screen.step, 2)
    }

    function test_codeFilter() {
        const w = make(false)
        const code = field(w.screen, "codeField")
        type(code, "ab-3k")
        compare(code.text, "AB3K", "lower case turns upper, the hyphen is dropped")
        type(code, "9mx")
        compare(code.text, "AB3K9M", "a worker's code stops at six")
        const c = make(true)
        const token = field(c.screen, "codeField")
        type(token, "tarnel-2026-xy")
        compare(token.text, "TARNEL2026XY", "a chef's invitation code can be longer")
    }

    function test_step1() {
        const t = make(true)
        const button = findChild(t.screen, "continueButton")
        verify(!button.enabled)
        compare(findChild(t.screen, "explanation").text,
                "Du erstellst einen neuen Betrieb. Gib zuerst deinen Einladungscode ein.")
        field(t.screen, "codeField").text = "inv0001abc"
        verify(button.enabled)
        mouseClick(button)
        compare(t.fake.lastCall().name, "validateInvitationToken")
        compare(t.fake.lastCall().args, ["INV0001ABC"])
        verify(!button.enabled, "no second check while one runs")
        t.fake.answer({ valid: false, name: "", error: "" })
        compare(findChild(t.screen, "step1Error").message, "Ungültiger Einladungscode.")
        compare(t.screen.step, 1)
        mouseClick(button)
        t.fake.answer({ valid: false, name: "", error: "network" })
        compare(findChild(t.screen, "step1Error").message, "Fehler bei der Validierung. Versuche es erneut.")
        compare(field(t.screen, "codeField").text, "INV0001ABC", "the code stays after a failed check")
        mouseClick(button)
        t.fake.answer({ valid: true, name: "Musterbau GmbH", error: "" })
        compare(t.screen.step, 2)
        compare(field(t.screen, "businessField").text, "Musterbau GmbH")
        compare(findChild(t.screen, "explanation").text,
                "Betrieb „Musterbau GmbH“ erkannt. Vervollständige jetzt deine Registrierung.")
    }

    function test_workerSubmitEnabledState() {
        const t = make(false)
        toStep2(t, "Musterbau GmbH")
        compare(t.fake.names[0], "validateInviteCode")
        compare(findChild(t.screen, "explanation").text,
                "Betrieb „Musterbau GmbH“ gefunden. Vervollständige jetzt deine Registrierung.")
        const button = findChild(t.screen, "submitButton")
        compare(button.text, "Beitreten")
        field(t.screen, "nameField").text = "Max Mustermann"
        field(t.screen, "emailField").text = "max@musterbau.de"
        field(t.screen, "passwordField").text = "Sicher-Passwort-2026"
        verify(!button.enabled, "the terms must be accepted")
        findChild(t.screen, "termsBox").checked = true
        verify(button.enabled)
        field(t.screen, "passwordField").text = "sicher-passwort"
        verify(!button.enabled, "a password against the policy")
        field(t.screen, "passwordField").text = "Sicher-Passwort-2026"
        field(t.screen, "nameField").text = "  "
        verify(!button.enabled, "a blank name")
    }

    function test_chefSubmitNeedsEveryDetail() {
        const t = make(true)
        toStep2(t, "Musterbau GmbH")
        const button = findChild(t.screen, "submitButton")
        compare(button.text, "Betrieb erstellen")
        field(t.screen, "nameField").text = "Erika Muster"
        field(t.screen, "emailField").text = "erika@musterbau.de"
        field(t.screen, "passwordField").text = "Sicher-Passwort-2026"
        findChild(t.screen, "termsBox").checked = true
        const details = [["ceoField", "Erika Muster"], ["streetField", "Musterstraße 12"], ["zipField", "80331"],
                         ["cityField", "München"], ["phoneField", "089 123456"],
                         ["companyEmailField", "info@musterbau.de"]]
        for (const [name, value] of details) {
            verify(!button.enabled, "still missing: " + name)
            field(t.screen, name).text = value
        }
        verify(!button.enabled, "no trade chosen")
        t.screen.trade = "Zimmerei"
        verify(button.enabled)
        field(t.screen, "businessField").text = " "
        verify(!button.enabled, "a blank business name")
        field(t.screen, "businessField").text = "Musterbau GmbH"
        field(t.screen, "zipField").text = "803319"
        compare(field(t.screen, "zipField").text, "80331", "a postcode has at most five characters")

        type(field(t.screen, "birthdayField"), "1.2.1990")
        compare(field(t.screen, "birthdayField").text, "1.2.1990")
        waitForRendering(t.screen)
        mouseClick(button)
        const call = t.fake.lastCall()
        compare(call.name, "registerAsAdmin")
        compare(call.args[0], "Erika Muster")
        compare(call.args[1], "Musterbau GmbH")
        compare(call.args[4], "A3K9MX")
        compare(call.args[5], "Zimmerei")
        compare(call.args[6].zip, "80331")
        compare(call.args[7], "1990-02-01", "day and month padded, year first")
        verify(call.args[8].length > 0)
        t.fake.answer("")
        verify(findChild(t.screen, "confirmation").visible)
        verify(!findChild(t.screen, "form").visible)
    }

    function test_birthdayTyping() {
        const t = make(false)
        toStep2(t, "Musterbau GmbH")
        const b = field(t.screen, "birthdayField")
        type(b, "01021990x")
        compare(b.text, "01.02.1990", "points are added after the day and the month")
        b.text = ""
        type(b, "3.1.99")
        field(t.screen, "nameField").text = "Max"
        field(t.screen, "emailField").text = "max@musterbau.de"
        field(t.screen, "passwordField").text = "Sicher-Passwort-2026"
        findChild(t.screen, "termsBox").checked = true
        waitForRendering(t.screen)
        verify(findChild(t.screen, "submitButton").enabled)
        mouseClick(findChild(t.screen, "submitButton"))
        compare(t.fake.lastCall().name, "registerAsMember")
        compare(t.fake.lastCall().args[4], "", "a two-digit year is not sent")
        compare(t.fake.lastCall().args[1], "A3K9MX")
    }

    function test_switchingRoleResets() {
        const t = make(true)
        toStep2(t, "Musterbau GmbH")
        field(t.screen, "nameField").text = "Erika"
        findChild(t.screen, "termsBox").checked = true
        // The role is chosen in step 1; back there, the details of step 2 are still kept.
        verify(!findChild(t.screen, "memberSwitch").visible, "the role choice belongs to step 1")
        mouseClick(findChild(t.screen, "backLink"))
        t.screen.message = "alt"
        mouseClick(findChild(t.screen, "memberSwitch"))
        compare(t.screen.step, 1)
        compare(field(t.screen, "codeField").text, "")
        compare(field(t.screen, "nameField").text, "")
        compare(field(t.screen, "businessField").text, "")
        verify(!findChild(t.screen, "termsBox").checked)
        compare(t.screen.message, "")
        compare(findChild(t.screen, "explanation").text,
                "Du trittst einem bestehenden Betrieb bei. Gib zuerst den Code von deinem Chef ein.")
    }

    function linkButton(root, text) {
        if (root.objectName === "link" && root.text === text)
            return root
        for (let i = 0; i < root.children.length; ++i) {
            const found = linkButton(root.children[i], text)
            if (found)
                return found
        }
        return null
    }

    // The links leave through the host's opener; outside the desktop host it refuses, and the
    // step says so instead of handing the address to the system past the opener's rules.
    function test_linksOpenThroughTheHost() {
        const t = make(true)
        mouseClick(linkButton(t.screen, "Schreib uns"))
        compare(findChild(t.screen, "step1Error").message, "Tarnel läuft nicht als Desktop-Anwendung.")
        compare(t.fake.callCount, 0)
        toStep2(t, "Musterbau GmbH")
        for (const link of ["terms", "privacy"]) {
            t.screen.message = ""
            findChild(t.screen, "termsText").linkActivated(link)
            compare(findChild(t.screen, "step2Error").message, "Tarnel läuft nicht als Desktop-Anwendung.", link)
        }
    }

    function test_backInStep2ReturnsToStep1() {
        const t = make(false)
        toStep2(t, "Musterbau GmbH")
        t.screen.message = "Fehler"
        mouseClick(findChild(t.screen, "backLink"))
        compare(t.screen.step, 1)
        compare(t.screen.message, "")
        compare(field(t.screen, "codeField").text, "A3K9MX")
    }
}
}
