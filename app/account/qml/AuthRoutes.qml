import QtQuick
import QtQuick.Controls
import Tarnel.Account

// The route group "(auth)": shows the screen for `route` ("index", "login", ...) with a fade.
// Screens ask for another route through `navigate`; the frame's route guard decides.
Item {
    id: root
    property string route: "index"
    property var auth: AuthProvider
    signal navigate(string route)

    readonly property var screens: ({
        "index": welcome, "login": login, "register": register, "forgot-password": forgot,
        "reset-password": reset, "invite-code": invite, "passwort-erneuern": renew
    })

    function go(target) {
        if (target.startsWith("/"))
            root.navigate(target)
        else
            root.route = target
    }

    Component { id: welcome; WelcomePage { onNavigate: r => root.go(r) } }
    Component { id: login; LoginPage { auth: root.auth; onNavigate: r => root.go(r) } }
    Component { id: register; RegisterPage { auth: root.auth; onNavigate: r => root.go(r) } }
    Component { id: forgot; ForgotPasswordPage { auth: root.auth; onNavigate: r => root.go(r) } }
    Component { id: reset; ResetPasswordPage { auth: root.auth; onNavigate: r => root.go(r) } }
    Component { id: invite; InviteCodePage { auth: root.auth; onNavigate: r => root.go(r) } }
    Component { id: renew; RenewPasswordPage { auth: root.auth; onNavigate: r => root.go(r) } }

    StackView {
        id: stack
        anchors.fill: parent
        initialItem: root.screens[root.route] || welcome
        replaceEnter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 } }
        replaceExit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 } }
    }
    onRouteChanged: stack.replace(null, root.screens[root.route] || welcome)
}
