import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnel.Account
import Tarnel.Core

// "login": e-mail and password, and the code view while a second factor is pending.
AppPageFrame {
    id: root
    property var auth: AuthProvider
    readonly property bool codeView: auth ? auth.mfaPending : false
    property bool busy: false
    property string message: ""
    property alias email: emailField.text
    property alias password: passwordField.text
    property alias code: codeField.text
    readonly property bool canSignIn: email.trim().length > 0 && password.length > 0 && !busy
    readonly property bool canVerify: code.length === 6 && !busy
    signal navigate(string route)

    onCodeViewChanged: message = ""

    function signIn() {
        if (!canSignIn)
            return
        busy = true
        message = ""
        auth.signIn(email.trim(), password).then(function(result) {
            busy = false
            message = AccountRules.errorText(result)
        })
    }

    function verify() {
        if (!canVerify)
            return
        busy = true
        message = ""
        auth.verifyMfa(code).then(function(result) {
            busy = false
            message = AccountRules.errorText(result)
        })
    }

    // Normal view
    ColumnLayout {
        objectName: "normalView"
        visible: !root.codeView
        Layout.fillWidth: true
        spacing: 14
        AppButton { kind: "link"; iconName: "arrow-left"; text: "Zurück"; onClicked: root.navigate("index") }
        Text { text: "Willkommen zurück"; font.pixelSize: AppTheme.fontTitle; font.bold: true; color: AppTheme.text }
        Text { text: "Mit deinem Tarnel-Konto anmelden"; font.pixelSize: AppTheme.fontBody; color: AppTheme.sub }
        AppTextField {
            id: emailField
            objectName: "emailField"
            label: "E-Mail Adresse"
            placeholder: "name@beispiel.de"
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            onAccepted: passwordField.forceInputFocus()
        }
        AppTextField { password: true;
            id: passwordField
            objectName: "passwordField"
            label: "Passwort"
            placeholder: "••••••••"
            onAccepted: root.signIn()
        }
        AppButton {
            Layout.alignment: Qt.AlignRight
            kind: "link"
            text: "Passwort vergessen?"
            font.pixelSize: 14
            font.bold: false
            onClicked: root.navigate("forgot-password")
        }
        AppNotice { objectName: "errorBox"; message: root.codeView ? "" : root.message }
        AppButton { Layout.fillWidth: true;
            objectName: "signInButton"
            text: "Anmelden"
            canPress: root.email.trim().length > 0 && root.password.length > 0
            busy: root.busy
            onClicked: root.signIn()
        }
        TextLink {
            Layout.alignment: Qt.AlignHCenter
            lead: "Noch kein Konto? "
            link: "Registrieren"
            onActivated: root.navigate("register")
        }
    }

    // Code view
    ColumnLayout {
        objectName: "codeView"
        visible: root.codeView
        Layout.fillWidth: true
        spacing: 14
        AppIcon { Layout.alignment: Qt.AlignHCenter; name: "shield-outline"; size: AppTheme.iconLarge; color: AppTheme.text }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Zwei-Faktor-Authentifizierung"; font.pixelSize: 24; font.bold: true; color: AppTheme.text
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: AppTheme.sub
            font.pixelSize: AppTheme.fontBody
            text: "Gib den 6-stelligen Code aus einer deiner Authenticator-Apps ein. Es ist gleich, welche — jeder gültige Code wird angenommen."
        }
        CodeInput {
            id: codeField
            objectName: "codeField"
            placeholder: "000000"
            onAccepted: root.verify()
        }
        AppNotice { objectName: "codeErrorBox"; message: root.codeView ? root.message : "" }
        AppButton { Layout.fillWidth: true;
            objectName: "verifyButton"
            text: "Verifizieren"
            canPress: root.code.length === 6
            busy: root.busy
            onClicked: root.verify()
        }
    }
}
