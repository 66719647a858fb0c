import QtQuick
import QtTest
import Tarnel.Account
import Tarnel.Core
import Tarnel.Frame
import "../../../core/tests/qml"

// Every screen and step of the sign-in and registration flows, in windows of 900 × 600 and
// 1280 × 800, at 100 % and 75 % zoom, in the light and the dark palette: everything usable is
// inside the window or reachable by scrolling, focus scrolls into view, nothing is drawn over
// anything else and no item of another step shows. The page is zoomed as the frame's Root
// does it: laid out at the window's size divided by the zoom, then scaled.
Item {
    id: stage
    width: 1280
    height: 800

    Component { id: fakeComponent; FakeAuth {} }
    Component {
        id: windowComponent
        Item {
            property alias page: page
            clip: true
            Item {
                id: page
                transformOrigin: Item.TopLeft
            }
        }
    }
    Component { id: welcomeComponent; WelcomePage {} }
    Component { id: loginComponent; LoginPage {} }
    Component { id: registerComponent; RegisterPage {} }
    Component { id: forgotComponent; ForgotPasswordPage {} }
    Component { id: resetComponent; ResetPasswordPage {} }
    Component { id: renewComponent; RenewPasswordPage {} }
    Component { id: inviteComponent; InviteCodePage {} }

    ScreenFitCheck { id: fit }

TestCase {
    id: tc
    name: "ScreensFit"
    when: windowShown

    property string previousMode: ""
    function initTestCase() { previousMode = ThemeProvider.mode }
    function cleanupTestCase() {
        AppTheme.colors = null
        AppTheme.zoom = 1
        ThemeProvider.setMode(previousMode)
    }

    function field(screen, name) { return findChild(screen, name).field }

    // Brings a registration to its second step the way a user does.
    function toStep2(screen, fake, chef) {
        if (!chef)
            mouseClick(findChild(screen, "memberSwitch"))
        field(screen, "codeField").text = chef ? "INV0001ABC" : "A3K9MX"
        findChild(screen, "continueButton").clicked()
        fake.answer({ valid: true, name: "Musterbau GmbH", error: "" })
        compare(screen.step, 2)
    }

    // Each screen state: how to reach it, the object names of its own items and of other steps'.
    readonly property var states: [
        { tag: "welcome", component: welcomeComponent, shown: ["registerButton", "loginButton"] },
        { tag: "login", component: loginComponent, shown: ["normalView"], foreign: ["codeView"] },
        { tag: "login-code", component: loginComponent, mfaPending: true, shown: ["codeView"], foreign: ["normalView"] },
        { tag: "register-chef-1", component: registerComponent, shown: ["roleChoice", "step1"],
          foreign: ["step2", "confirmation"] },
        { tag: "register-chef-2", component: registerComponent, step2: "chef", shown: ["step2", "businessField"],
          foreign: ["step1", "roleChoice", "chefSwitch", "memberSwitch", "continueButton", "confirmation"] },
        { tag: "register-chef-2-error", component: registerComponent, step2: "chef",
          message: "Diese E-Mail-Adresse ist bereits registriert. Melde dich an oder setze dein Passwort zurück.",
          shown: ["step2", "step2Error"], foreign: ["step1", "roleChoice", "step1Error", "confirmation"] },
        { tag: "register-worker-1", component: registerComponent, worker: true, shown: ["roleChoice", "step1"],
          foreign: ["step2", "confirmation"] },
        { tag: "register-worker-2", component: registerComponent, step2: "worker",
          shown: ["step2", "nameField", "emailField", "passwordField", "submitButton"],
          foreign: ["step1", "roleChoice", "businessField", "tradeBox", "confirmation"] },
        { tag: "register-sent", component: registerComponent, step2: "worker", sent: true, shown: ["confirmation"],
          foreign: ["form", "step1", "step2"] },
        { tag: "forgot-email", component: forgotComponent, shown: ["emailStep"], foreign: ["codeStep"] },
        { tag: "forgot-code", component: forgotComponent, props: { step: "code" }, shown: ["codeStep"],
          foreign: ["emailStep"] },
        { tag: "reset", component: resetComponent, shown: ["passwordForm"], foreign: ["doneView"] },
        { tag: "reset-done", component: resetComponent, props: { done: true }, shown: ["doneView"],
          foreign: ["passwordForm"] },
        { tag: "renew", component: renewComponent, shown: ["saveButton"] },
        { tag: "invite-code", component: inviteComponent, organization: { invite_code: "A3K9MX" },
          shown: ["codePanel", "toAppButton"] }
    ]

    function test_fits_data() {
        const rows = []
        for (const s of states)
            for (const size of [[900, 600], [1280, 800]])
                for (const zoom of [1.0, 0.75])
                    for (const mode of ["light", "dark"])
                        rows.push(Object.assign({}, s, {
                            tag: s.tag + " " + size[0] + "x" + size[1] + " " + Math.round(zoom * 100) + "% " + mode,
                            width: size[0], height: size[1], zoom: zoom, mode: mode }))
        return rows
    }

    function show(data) {
        ThemeProvider.setMode(data.mode)
        AppTheme.colors = Qt.binding(() => ThemeProvider.colors)
        AppTheme.zoom = data.zoom
        const fake = createTemporaryObject(fakeComponent, tc,
                                           { mfaPending: !!data.mfaPending, organization: data.organization || {} })
        const win = createTemporaryObject(windowComponent, stage, { width: data.width, height: data.height })
        win.page.width = data.width / data.zoom
        win.page.height = data.height / data.zoom
        win.page.scale = data.zoom
        const props = Object.assign({ width: win.page.width, height: win.page.height }, data.props || {})
        if (data.component !== welcomeComponent)
            props.auth = fake
        const screen = createTemporaryObject(data.component, win.page, props)
        verify(screen !== null, "the screen loads")
        waitForRendering(screen)
        if (data.worker)
            mouseClick(findChild(screen, "memberSwitch"))
        if (data.step2)
            toStep2(screen, fake, data.step2 === "chef")
        if (data.message)
            screen.message = data.message
        if (data.sent)
            screen.sent = true
        // Another frame only after a change: waiting for one that never comes would time out.
        if (data.worker || data.step2 || data.message || data.sent)
            waitForRendering(screen)
        return { screen: screen, win: win, fake: fake }
    }

    function test_fits(data) {
        const t = show(data)
        compare(t.screen.color, ThemeProvider.colors.bg, "the page is in the palette's background")
        fit.verify(tc, t.screen, t.win, { shown: data.shown, foreign: data.foreign || [] })
    }

    // Tab walks round the whole second step, and every stop is in view when it gets there.
    function test_tabThroughStep2_data() {
        return [{ tag: "chef", step2: "chef", stops: ["businessField", "tradeBox", "companyEmailField", "emailField",
                                                      "passwordField", "termsBox", "backLink"] },
                { tag: "worker", step2: "worker", stops: ["emailField", "passwordField", "termsBox", "backLink"] }]
    }
    function test_tabThroughStep2(data) {
        const t = show(Object.assign({ component: registerComponent, width: 900, height: 600, zoom: 0.75, mode: "dark" },
                                     data))
        const view = Qt.rect(0, 0, t.win.width, t.win.height)
        const first = field(t.screen, "nameField")
        first.forceActiveFocus()
        const visited = []
        do {
            keyClick(Qt.Key_Tab)
            const item = t.win.Window.window.activeFocusItem
            visited.push(item.objectName || item.parent.objectName)
            verify(fit.inside(fit.rectIn(item, t.win), view), "in view after Tab: " + fit.name(item))
        } while (!first.activeFocus && visited.length < 40)
        verify(first.activeFocus, "Tab comes round to the first field: " + visited.join(", "))
        for (const stop of data.stops)
            verify(visited.indexOf(stop) >= 0, "Tab stops at " + stop + ": " + visited.join(", "))
    }

    // The wheel and Page Down scroll a page taller than the window.
    function test_scrollsByWheelAndKeys() {
        const t = show({ component: registerComponent, step2: "chef", width: 900, height: 600, zoom: 1.0, mode: "light" })
        const flick = t.screen.flickable
        verify(flick.contentHeight > flick.height, "the second step is taller than the window")
        compare(flick.contentY, 0)
        mouseWheel(t.win, t.win.width / 2, t.win.height / 2, 0, -240)
        tryVerify(() => !flick.moving && flick.contentY > 0, 5000, "the wheel scrolls the page")
        flick.contentY = 0
        field(t.screen, "nameField").forceActiveFocus()
        flick.contentY = 0
        keyClick(Qt.Key_PageDown)
        verify(flick.contentY > 0, "Page Down scrolls the page")
        keyClick(Qt.Key_Home, Qt.ControlModifier)
        compare(flick.contentY, 0)
    }
}
}
