import QtQuick
import QtQuick.Layouts
import Tarnel.Account
import Tarnel.Core

// "reset-password": a new password after a recovery code.
AppPageFrame {
    id: root
    property var auth: AuthProvider
    property bool busy: false
    property bool done: false
    property string message: ""
    property alias password: passwordField.text
    property alias confirmation: confirmField.text
    signal navigate(string route)

    function save() {
        if (busy || password.length === 0 || confirmation.length === 0)
            return
        const check = AccountRules.checkPassword(password)
        if (!check.met) {
            message = check.errorText
            return
        }
        if (password !== confirmation) {
            message = "Die Passwörter stimmen nicht überein."
            return
        }
        busy = true
        message = ""
        auth.updatePassword(password).then(function(result) {
            busy = false
            message = AccountRules.errorText(result)
            done = message.length === 0
        })
    }

    Text { text: "Neues Passwort setzen"; font.pixelSize: AppTheme.fontTitle; font.bold: true; color: AppTheme.text }
    Text { text: "Gib dein neues Passwort ein."; font.pixelSize: AppTheme.fontBody; color: AppTheme.sub }
    ColumnLayout {
        objectName: "passwordForm"
        visible: !root.done
        Layout.fillWidth: true
        spacing: 14
        AppTextField { password: true; id: passwordField; objectName: "passwordField"; label: "Neues Passwort"; placeholder: AccountRules.passwordPlaceholder }
        RulesPanel { password: root.password }
        AppTextField { password: true;
            id: confirmField
            objectName: "confirmField"
            label: "Passwort bestätigen"
            placeholder: "Passwort wiederholen"
            onAccepted: root.save()
        }
        AppNotice { message: root.message }
        AppButton { Layout.fillWidth: true;
            objectName: "saveButton"
            text: "Passwort setzen"
            canPress: root.password.length > 0 && root.confirmation.length > 0
            busy: root.busy
            onClicked: root.save()
        }
    }
    ColumnLayout {
        objectName: "doneView"
        visible: root.done
        Layout.fillWidth: true
        spacing: 14
        AppNotice { message: "Passwort erfolgreich geändert!"; success: true }
        AppButton { Layout.fillWidth: true;
            objectName: "toLoginButton"
            text: "Zum Login"
            busy: root.busy
            onClicked: {
                root.busy = true
                root.auth.finishPasswordRecovery().then(function() { root.busy = false })
            }
        }
    }
}
