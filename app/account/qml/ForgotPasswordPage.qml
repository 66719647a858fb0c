import QtQuick
import QtQuick.Layouts
import Tarnel.Account
import Tarnel.Core

// "forgot-password": a recovery code by mail, then the code.
AppPageFrame {
    id: root
    property var auth: AuthProvider
    property string step: "email"
    property string notice: ""
    property string info: ""
    property bool busy: false
    property string message: ""
    property alias email: emailField.text
    property alias code: codeField.text
    signal navigate(string route)

    function sendCode() {
        if (email.trim().length === 0 || busy)
            return
        busy = true
        message = ""
        const address = email.trim()
        auth.resetPassword(address).then(function(result) {
            busy = false
            message = AccountRules.errorText(result)
            if (message.length === 0) {
                notice = "Wir haben dir einen Bestätigungscode an " + address + " gesendet."
                info = ""
                step = "code"
                codeField.forceInputFocus()
            }
        })
    }

    function resendCode() {
        if (busy)
            return
        busy = true
        message = ""
        info = ""
        auth.resetPassword(email.trim()).then(function(result) {
            busy = false
            const error = AccountRules.errorText(result)
            if (error.length > 0)
                message = error
            else
                info = "Neuer Code gesendet. Prüfe dein Postfach (auch Spam)."
        })
    }

    function verify() {
        if (busy)
            return
        if (code.length < 6) {
            message = "Bitte gib den vollständigen Code aus der E-Mail ein."
            return
        }
        busy = true
        message = ""
        auth.verifyRecoveryCode(email.trim(), code).then(function(result) {
            // On success the button keeps spinning until the frame opens "reset-password".
            const error = AccountRules.errorText(result)
            if (error.length > 0) {
                busy = false
                message = error
            }
        })
    }

    ColumnLayout {
        objectName: "emailStep"
        visible: root.step === "email"
        Layout.fillWidth: true
        spacing: 14
        AppButton { kind: "link"; iconName: "arrow-left"; text: "Zurück"; onClicked: root.navigate("login") }
        Text { text: "Passwort zurücksetzen"; font.pixelSize: AppTheme.fontTitle; font.bold: true; color: AppTheme.text }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Gib deine E-Mail-Adresse ein — wir senden dir einen Bestätigungscode zum Zurücksetzen deines Passworts."
            font.pixelSize: AppTheme.fontBody; color: AppTheme.sub
        }
        AppTextField {
            id: emailField
            objectName: "emailField"
            label: "E-Mail"
            placeholder: "name@beispiel.de"
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            onAccepted: root.sendCode()
        }
        AppNotice { message: root.step === "email" ? root.message : "" }
        AppButton { Layout.fillWidth: true;
            objectName: "sendButton"
            text: "Code senden"
            canPress: root.email.trim().length > 0
            busy: root.busy
            onClicked: root.sendCode()
        }
    }

    ColumnLayout {
        objectName: "codeStep"
        visible: root.step === "code"
        Layout.fillWidth: true
        spacing: 14
        AppButton { kind: "link"; iconName: "arrow-left"; text: "Zurück";
            onClicked: {
                root.step = "email"
                root.code = ""
                root.message = ""
                root.info = ""
            }
        }
        Text { text: "Passwort zurücksetzen"; font.pixelSize: AppTheme.fontTitle; font.bold: true; color: AppTheme.text }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: root.notice + " Gib ihn hier ein."
            font.pixelSize: AppTheme.fontBody; color: AppTheme.sub
            textFormat: Text.PlainText
        }
        AppTextField {
            id: codeField
            objectName: "recoveryCodeField"
            label: "Bestätigungscode"
            placeholder: "12345678"
            inputMethodHints: Qt.ImhDigitsOnly
            font.letterSpacing: 4
            filter: function(text, previous) { return AccountRules.filterDigits(text, 8) }
            onAccepted: root.verify()
        }
        AppNotice { message: root.step === "code" ? root.message : "" }
        AppNotice { message: root.info; success: true }
        AppButton { Layout.fillWidth: true;
            objectName: "verifyButton"
            text: "Weiter"
            canPress: root.code.length >= 6
            busy: root.busy
            onClicked: root.verify()
        }
        TextLink {
            Layout.alignment: Qt.AlignHCenter
            lead: "Keinen Code erhalten? "
            link: "Erneut senden"
            onActivated: root.resendCode()
        }
    }
}
