import QtQuick
import QtTest
import Tarnel.Frame
import Tarnel.Account
import Tarnel.Core

Item {
    id: stage
    width: 1400
    height: 900

TestCase {
    id: tc
    name: "Root"
    when: windowShown
    width: 1400
    height: 900

    Component { id: authComponent; FakeAuth {} }
    Component { id: themeComponent; FakeTheme {} }
    Component { id: flagsComponent; FakeFlags {} }
    Component { id: rootComponent; Root {} }
    Component { id: pagesComponent; FakePages {} }

    readonly property var adminProfile: ({ id: "a", role: "admin", organization_id: "o1", name: "Anna Chef" })
    readonly property var workerProfile: ({ id: "w", role: "member", organization_id: "o1", name: "Willi Werker" })

    function make(opts) {
        const auth = opts.auth || createTemporaryObject(authComponent, tc)
        const theme = opts.theme || createTemporaryObject(themeComponent, tc, { zoomLevel: opts.zoom || 1 })
        const flags = createTemporaryObject(flagsComponent, tc)
        const root = createTemporaryObject(rootComponent, stage, {
            auth: auth, theme: theme, flags: flags,
            width: opts.width || 1280, height: 800, route: opts.route || "/",
            pages: opts.pages || AreaPages
        })
        return { auth: auth, theme: theme, flags: flags, root: root }
    }
    function signIn(auth, profile, org) {
        auth.session = { userId: profile.id, email: profile.id + "@musterbau.de" }
        auth.profile = profile
        auth.organization = org || { id: "o1" }
        auth.loaded = true
    }
    function modeTitle(root) {
        const t = findChild(root, "modeTitle")
        return t ? t.text : ""
    }

    function test_spinnerUntilLoadedThenWelcome() {
        const t = make({})
        verify(findChild(t.root, "loadingSpinner").visible)
        compare(findChild(t.root, "routeStack").item, null)
        t.auth.loaded = true
        tryCompare(t.root, "currentRoute", "/(auth)")
        verify(!findChild(t.root, "loadingSpinner").visible)
        tryVerify(() => findChild(t.root, "loginButton") !== null, 2000, "the welcome screen shows")
    }

    function test_signInScreensFollowTheTheme() {
        const t = make({})
        t.auth.loaded = true
        tryVerify(() => findChild(t.root, "loginButton") !== null, 2000, "the welcome screen shows")
        compare(AppTheme.bg, Qt.color("#fafafa"))
        t.theme.setMode("dark")
        compare(AppTheme.bg, Qt.color("#111"))
        compare(AppTheme.text, Qt.color("#f0f0f0"))
        compare(AppTheme.errorBg, Qt.color("#450a0a"))
        t.theme.setMode("light")
        compare(AppTheme.text, Qt.color("#111"))
    }

    function test_adminWideLandsInSellan_workerInZuvo_data() {
        return [
            { tag: "admin", profile: adminProfile, route: "/(sellan)", title: "Sellan", name: "Anna Chef" },
            { tag: "worker", profile: workerProfile, route: "/(zuvo)", title: "Zuvo", name: "Willi Werker" },
        ]
    }
    function test_adminWideLandsInSellan_workerInZuvo(data) {
        const t = make({ route: "/(auth)/login" })
        signIn(t.auth, data.profile)
        tryCompare(t.root, "currentRoute", data.route)
        tryTitle(t.root, data.title)
        verify(findChild(t.root, "userLine").text.indexOf(data.name) >= 0)
    }
    function tryTitle(root, expected) {
        tryVerify(() => modeTitle(root) === expected, 3000, "mode title " + expected)
    }

    function test_narrowingAndWideningSwitchModesLive() {
        const t = make({ width: 650 })
        signIn(t.auth, adminProfile)
        tryCompare(t.root, "currentRoute", "/(zuvo)")
        tryTitle(t.root, "Zuvo")
        t.root.width = 800
        tryCompare(t.root, "currentRoute", "/(sellan)")
        tryTitle(t.root, "Sellan")
        t.root.width = 650
        tryCompare(t.root, "currentRoute", "/(zuvo)")
        // The zoom counts: 650 logical pixels at 0.875 are 743 layout pixels.
        t.theme.zoomLevel = 0.875
        tryCompare(t.root, "currentRoute", "/(sellan)")
        // The Sellan-on-phone flag keeps a narrow admin in Sellan.
        t.theme.zoomLevel = 1
        t.flags.forceSellanPhone = true
        wait(50)
        compare(t.root.currentRoute, "/(sellan)")
        compare(t.root.appMode.mode, "sellan-phone")
    }

    function test_zoomScalesThePage() {
        const t = make({ width: 1050, zoom: 0.875 })
        const page = findChild(t.root, "page")
        compare(page.scale, 0.875)
        compare(page.width, 1200)
        compare(t.root.layoutWidth, 1200)
        compare(t.root.responsive.isWide, true)
    }

    function test_noOrganisationLandsOnInviteCodeAlsoAfterRestart() {
        const auth = createTemporaryObject(authComponent, tc)
        signIn(auth, { id: "n", role: "member", organization_id: null }, {})
        let t = make({ auth: auth })
        tryCompare(t.root, "currentRoute", "/(auth)/invite-code")
        t.root.destroy()
        wait(0)
        t = make({ auth: auth, route: "/(zuvo)" })
        tryCompare(t.root, "currentRoute", "/(auth)/invite-code")
    }

    function test_mfaOnlySellan_data() {
        return [
            { tag: "worker reaches Zuvo without a code", profile: workerProfile, route: "/(zuvo)" },
            { tag: "admin in Sellan is held on the code view", profile: adminProfile, route: "/(auth)/login" },
        ]
    }
    function test_mfaOnlySellan(data) {
        const auth = createTemporaryObject(authComponent, tc)
        auth.mfaPending = true
        signIn(auth, data.profile, { id: "o1", mfa_only_sellan: true })
        const t = make({ auth: auth })
        tryCompare(t.root, "currentRoute", data.route)
        wait(50)
        compare(t.root.currentRoute, data.route)
    }

    function test_signOutAsksThenReturnsToWelcome() {
        const t = make({})
        signIn(t.auth, adminProfile)
        tryTitle(t.root, "Sellan")
        mouseClick(findChild(t.root, "signOutButton"))
        const dialog = findChild(t.root, "appDialog")
        tryCompare(dialog, "opened", true)
        waitForRendering(dialog.footer)
        const cancel = findChild(dialog.footer, "dialogButton_0")
        const confirm = findChild(dialog.footer, "dialogButton_1")
        compare(cancel.text, "Abbrechen")
        compare(confirm.text, "Abmelden")
        mouseClick(confirm)
        compare(t.auth.signOutCount, 1)
        tryCompare(t.root, "currentRoute", "/(auth)")
        tryCompare(dialog, "visible", false)
    }

    // The start page and the sign-out question draw in the theme's colours, light and dark.
    function test_startPageAndDialogFollowTheTheme_data() {
        return [{ tag: "light", mode: "light" }, { tag: "dark", mode: "dark" }]
    }
    function test_startPageAndDialogFollowTheTheme(data) {
        const t = make({})
        t.theme.setMode(data.mode)
        signIn(t.auth, adminProfile)
        tryTitle(t.root, "Sellan")
        const c = t.theme.colors
        const signOut = findChild(t.root, "signOutButton")
        verify(Qt.colorEqual(signOut.backgroundColor, c.card), "sign-out button " + signOut.backgroundColor)
        verify(Qt.colorEqual(signOut.textColor, c.text))
        verify(findChild(t.root, "theme_" + data.mode).checked, "the chosen theme is marked")
        verify(Qt.colorEqual(findChild(t.root, "theme_" + data.mode).backgroundColor, c.active))
        mouseClick(signOut)
        const dialog = findChild(t.root, "appDialog")
        tryCompare(dialog, "opened", true)
        verify(Qt.colorEqual(dialog.background.color, c.card), "dialog card " + dialog.background.color)
        verify(Qt.colorEqual(findChild(dialog.footer, "dialogButton_1").backgroundColor, c.active))
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(t.auth.signOutCount, 0, "Escape cancels")
    }

    // An area's page shows inside the mode; the start page leads there, Escape and the page's
    // back signal lead to the mode's start; routes without a page keep the start page.
    function test_registeredPageInsideTheMode() {
        const t = make({ pages: createTemporaryObject(pagesComponent, tc) })
        signIn(t.auth, adminProfile)
        tryTitle(t.root, "Sellan")
        const nav = findChild(t.root, "nav_/(sellan)/papierkorb")
        verify(nav !== null, "the start page lists the registered screen")
        compare(nav.text, "Papierkorb")
        mouseClick(nav)
        tryCompare(t.root, "currentRoute", "/(sellan)/papierkorb")
        tryVerify(() => findChild(t.root, "fakeAreaPage") !== null, 2000, "the page shows")
        compare(findChild(t.root, "fakeAreaRoute").text, "/(sellan)/papierkorb")
        keyClick(Qt.Key_Escape)
        tryCompare(t.root, "currentRoute", "/(sellan)")
        tryTitle(t.root, "Sellan")
        t.root.route = "/(sellan)/papierkorb"
        tryVerify(() => findChild(t.root, "fakeAreaPage") !== null, 2000, "shown again")
        findChild(t.root, "fakeAreaPage").back()
        tryCompare(t.root, "currentRoute", "/(sellan)")
        t.root.route = "/(sellan)/kalender"
        tryCompare(t.root, "currentRoute", "/(sellan)/kalender")
        tryTitle(t.root, "Sellan")
        compare(findChild(t.root, "areaPage").item, null)
    }

    function test_sharedLinkNeedsNoSession() {
        const t = make({ route: "/shared/abc" })
        t.auth.loaded = true
        wait(50)
        compare(t.root.currentRoute, "/shared/abc")
        compare(t.root.group, "shared")
    }
}
}
