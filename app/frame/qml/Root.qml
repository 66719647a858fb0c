import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnel.Core
import Tarnel.Account
import Tarnel.Frame

// The root of one window's interface: shows a spinner until the session is known, then the
// banners and the route group the route guard allows. The shared services are built and started
// by the process's start-up wiring before the first window. The host sets `route`; everything
// inside is laid out before the zoom, which scales the whole page.
Item {
    id: root

    // Set by the host (the window's route). The guard may move the user elsewhere.
    property string route: "/"
    // Services; tests hand in stand-ins.
    property var auth: AuthProvider
    property var theme: ThemeProvider
    property var flags: ModeFlags
    // What the areas registered: the pages of routes, the start pages' buttons and panels.
    property var pages: AreaPages
    // A desktop window is never a tablet device; its width decides.
    property bool deviceTablet: false

    property string currentRoute: ""
    property string remembered: ""

    readonly property real zoom: theme && theme.zoomLevel > 0 ? theme.zoomLevel : 0.875
    readonly property var colors: theme.colors
    // Layout pixels: the window's logical size before the zoom.
    readonly property real layoutWidth: FrameRules.layoutWidth(width, zoom)
    readonly property real layoutHeight: height / zoom
    readonly property bool hasSession: !!auth.session && Object.keys(auth.session).length > 0
    readonly property bool profileLoaded: !!auth.profile && Object.keys(auth.profile).length > 0
    // The mode, layout class and foreman permissions of this window.
    readonly property var appMode: FrameRules.appMode(auth.profile || {}, auth.organization || {}, layoutWidth,
                                                      flags.forceSellanPhone, flags.forceZuvoTablet, deviceTablet)
    readonly property bool isSellanUI: appMode.isSellanUI
    readonly property var responsive: FrameRules.responsive(layoutWidth, layoutHeight)
    readonly property var polierPermissions: FrameRules.polierPermissionsFor(auth.profile || {}, auth.organization || {})
    readonly property string group: FrameRules.routeGroup(currentRoute)
    readonly property bool ready: auth.loaded && flags.ready

    function navigate(target) {
        if (target && target !== root.currentRoute)
            root.currentRoute = target
    }

    // The route guard: runs after every change of its inputs, once the session is loaded.
    function runGuard() {
        if (!auth.loaded)
            return
        const d = FrameRules.routeGuard({
            loaded: auth.loaded, hasSession: root.hasSession, mfaPending: !!auth.mfaPending,
            passwordRecovery: !!auth.passwordRecovery, profile: auth.profile || {},
            organization: auth.organization || {}, isSellanUI: root.isSellanUI,
            route: root.currentRoute, remembered: root.remembered
        })
        root.remembered = d.remembered
        if (d.target)
            root.navigate(d.target)
    }
    function scheduleGuard() { Qt.callLater(root.runGuard) }

    Component.onCompleted: {
        // The shared controls (Tarnel.Core, below account and frame) draw in the theme's colours.
        AppTheme.colors = Qt.binding(function () { return root.colors })
        AppTheme.zoom = Qt.binding(function () { return root.zoom })
        currentRoute = route
        scheduleGuard()
    }
    onRouteChanged: if (route !== currentRoute) { currentRoute = route; scheduleGuard() }
    onCurrentRouteChanged: scheduleGuard()
    onIsSellanUIChanged: scheduleGuard()

    Connections {
        target: root.auth
        ignoreUnknownSignals: true
        function onSessionChanged() { root.scheduleGuard() }
        function onProfileChanged() { root.scheduleGuard() }
        function onOrganizationChanged() { root.scheduleGuard() }
        function onLoadedChanged() { root.scheduleGuard() }
        function onMfaPendingChanged() { root.scheduleGuard() }
        function onMfaChanged() { root.scheduleGuard() }
        function onPasswordRecoveryChanged() { root.scheduleGuard() }
    }

    Rectangle {
        anchors.fill: parent
        color: root.colors.bg
    }

    // Everything below is laid out in layout pixels and scaled by the zoom.
    Item {
        id: page
        objectName: "page"
        width: root.layoutWidth
        height: root.layoutHeight
        scale: root.zoom
        transformOrigin: Item.TopLeft

        BusyIndicator {
            objectName: "loadingSpinner"
            anchors.centerIn: parent
            visible: !root.ready
            running: visible
            width: 64
            height: 64
            palette.dark: root.colors.text
        }

        ColumnLayout {
            id: content
            anchors.fill: parent
            spacing: 0
            visible: root.ready

            WeakPasswordBanner {
                Layout.fillWidth: true
                profile: root.hasSession ? (root.auth.profile || {}) : {}
                colors: root.colors
                isDark: root.theme.isDark
            }
            Loader {
                objectName: "offlineBanner"
                Layout.fillWidth: true
                active: root.ready
                sourceComponent: Component { OfflineBanner {} }
            }

            // The route stack: one route group at a time.
            Loader {
                id: stack
                objectName: "routeStack"
                Layout.fillWidth: true
                Layout.fillHeight: true
                property string shownGroup: root.ready ? root.group : ""
                sourceComponent: shownGroup === "auth" ? authGroup
                               : shownGroup === "zuvo" || shownGroup === "sellan" ? modeGroup
                               : shownGroup === "shared" ? sharedGroup : null
            }
        }
    }

    Component {
        id: authGroup
        AuthRoutes {
            id: authRoutes
            auth: root.auth
            route: root.authSubroute(root.currentRoute)
            onNavigate: target => root.navigate(target)
            onRouteChanged: root.navigate(route === "index" ? "/(auth)" : "/(auth)/" + route)
            // The screens change their route themselves, which ends the binding above.
            Connections {
                target: root
                function onCurrentRouteChanged() {
                    if (root.group === "auth")
                        authRoutes.route = root.authSubroute(root.currentRoute)
                }
            }
        }
    }
    // A mode: the page an area registered for the route, else the mode's start page. Escape and
    // the page's back button lead to the mode's start.
    Component {
        id: modeGroup
        Item {
            id: modeArea
            readonly property string mode: root.group
            readonly property string startRoute: "/(" + mode + ")"
            readonly property url pageUrl: root.pages ? root.pages.pageFor(root.currentRoute) : ""
            readonly property bool hasPage: pageUrl.toString().length > 0

            Loader {
                id: areaPage
                objectName: "areaPage"
                anchors.fill: parent
                active: modeArea.hasPage
                source: modeArea.pageUrl
                focus: true
                onLoaded: item.forceActiveFocus()
            }
            Binding {
                target: areaPage.item
                property: "route"
                value: root.currentRoute
                when: areaPage.status === Loader.Ready
            }
            Connections {
                target: areaPage.item
                ignoreUnknownSignals: true
                function onNavigate(target) { root.navigate(target) }
                function onBack() { root.navigate(modeArea.startRoute) }
            }
            Shortcut {
                sequences: ["Esc", StandardKey.Back]
                enabled: modeArea.hasPage && !AppDialog.active
                onActivated: root.navigate(modeArea.startRoute)
            }
            ModeStartPage {
                anchors.fill: parent
                visible: !modeArea.hasPage
                mode: modeArea.mode
                auth: root.auth
                colors: root.colors
                theme: root.theme
                pages: root.pages
                onNavigate: target => root.navigate(target)
            }
        }
    }
    Component {
        id: sharedGroup
        RoutePlaceholderPage { route: root.currentRoute }
    }

    function authSubroute(r) {
        if (FrameRules.routeGroup(r) !== "auth")
            return "index"
        const parts = FrameRules.routePath(r).split("/").filter(s => s.length > 0)
        return parts.length > 1 ? parts[1] : "index"
    }

    // The window's own dialogs: the app's one dialog queue, errors of the services included.
    DialogHost {}
}
