import QtQuick
import QtTest
import Tarnel.Account

Item {
    id: stage
    width: 480
    height: 900

TestCase {
    id: tc
    name: "LoginPage"
    when: windowShown
    width: 480
    height: 900

    Component { id: fakeComponent; FakeAuth {} }
    Component { id: screenComponent; LoginPage {} }

    function make() {
        const fake = createTemporaryObject(fakeComponent, tc)
        const screen = createTemporaryObject(screenComponent, stage, { auth: fake, width: 480, height: 900 })
        waitForRendering(screen)
        return { fake: fake, screen: screen }
    }
    function field(screen, name) { return findChild(screen, name).field }
    function type(input, text) {
        input.forceActiveFocus()
        for (const c of text)
            keyClick(c)
    }
    function paste(input, text) {
        clipboard.text = text
        clipboard.selectAll()
        clipboard.copy()
        input.forceActiveFocus()
        input.paste()
    }

    TextEdit { id: clipboard; visible: false }

    function test_signInEnabledState() {
        const t = make()
        const button = findChild(t.screen, "signInButton")
        verify(!button.enabled)
        field(t.screen, "emailField").text = "   "
        field(t.screen, "passwordField").text = "geheim"
        verify(!button.enabled, "a blank e-mail keeps it disabled")
        field(t.screen, "emailField").text = "chef@musterbau.de"
        field(t.screen, "passwordField").text = ""
        verify(!button.enabled, "an empty password keeps it disabled")
        field(t.screen, "passwordField").text = " "
        verify(button.enabled, "the password counts as typed, blanks included")
    }

    function test_signInCallsServiceAndShowsMessage() {
        const t = make()
        field(t.screen, "emailField").text = "  chef@musterbau.de "
        field(t.screen, "passwordField").text = " Passwort1 "
        mouseClick(findChild(t.screen, "signInButton"))
        compare(t.fake.lastCall().name, "signIn")
        compare(t.fake.lastCall().args, ["chef@musterbau.de", " Passwort1 "])
        verify(!findChild(t.screen, "signInButton").enabled, "disabled while the sign-in runs")
        t.fake.answer("E-Mail-Adresse oder Passwort stimmt nicht.")
        compare(findChild(t.screen, "errorBox").message, "E-Mail-Adresse oder Passwort stimmt nicht.")
        verify(findChild(t.screen, "errorBox").visible)
        verify(findChild(t.screen, "signInButton").enabled)
    }

    function test_codeViewKeepsSixDigits() {
        const t = make()
        t.fake.mfaPending = true
        // The views swap on the next layout pass; click only once it has run.
        waitForRendering(t.screen)
        verify(findChild(t.screen, "codeView").visible)
        verify(!findChild(t.screen, "normalView").visible)
        const code = field(t.screen, "codeField")
        const button = findChild(t.screen, "verifyButton")
        type(code, "12a34")
        compare(code.text, "1234")
        type(code, "5")
        verify(!button.enabled, "five digits keep it disabled")
        type(code, "67")
        compare(code.text, "123456", "a seventh digit cannot be entered")
        verify(button.enabled)
        code.text = ""
        paste(code, "1 2 3 4 5 6")
        compare(code.text, "123456", "pasted digits with blanks keep the six digits")
        mouseClick(button)
        compare(t.fake.lastCall().name, "verifyMfa")
        compare(t.fake.lastCall().args, ["123456"])
        t.fake.answer("Der Code stimmt nicht.")
        compare(findChild(t.screen, "codeErrorBox").message, "Der Code stimmt nicht.")
    }
}
}
