import QtQuick
import QtQuick.Layouts
import Tarnel.Account
import Tarnel.Core

// "passwort-erneuern": a weak password whose deadline has passed must be replaced now.
AppPageFrame {
    id: root
    property var auth: AuthProvider
    property bool busy: false
    property string message: ""
    property alias password: passwordField.text
    property alias confirmation: confirmField.text
    signal navigate(string route)

    function save() {
        if (busy)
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
        auth.renewPassword(password).then(function(result) {
            busy = false
            message = AccountRules.errorText(result)
        })
    }

    AppIcon { Layout.alignment: Qt.AlignHCenter; name: "shield-outline"; struck: true; size: AppTheme.iconLarge; color: AppTheme.error }
    Text { text: "Neues Passwort festlegen"; font.pixelSize: AppTheme.fontTitle; font.bold: true; color: AppTheme.text }
    Text {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: AppTheme.fontBody; color: AppTheme.sub
        text: "Dein bisheriges Passwort erfüllt die Sicherheitsregeln nicht mehr. Die Frist zum Ändern ist abgelaufen — bitte lege jetzt ein neues fest."
    }
    AppTextField { password: true; id: passwordField; objectName: "passwordField"; label: "Neues Passwort"; placeholder: AccountRules.passwordPlaceholder }
    RulesPanel { password: root.password }
    AppTextField { password: true;
        id: confirmField
        objectName: "confirmField"
        label: "Passwort wiederholen"
        placeholder: "Noch einmal eingeben"
        onAccepted: root.save()
    }
    AppNotice { message: root.message; iconName: "alert-outline" }
    AppButton { Layout.fillWidth: true;
        objectName: "saveButton"
        text: "Passwort speichern"
        busy: root.busy
        onClicked: root.save()
    }
    TextLink {
        Layout.alignment: Qt.AlignHCenter
        link: "Abmelden"
        onActivated: root.auth.signOut()
    }
}
