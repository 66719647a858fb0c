import QtQuick
import QtQuick.Layouts
import Tarnel.Account

// "passwort-erneuern": a weak password whose deadline has passed must be replaced now.
ScreenPage {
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
        const check = AccountRules.pruefePasswort(password)
        if (!check.erfuellt) {
            message = check.fehlertext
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

    Text { Layout.alignment: Qt.AlignHCenter; text: "🛡̸"; font.pixelSize: 48; color: AuthPalette.error }
    Text { text: "Neues Passwort festlegen"; font.pixelSize: 28; font.bold: true; color: AuthPalette.text }
    Text {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 15; color: AuthPalette.sub
        text: "Dein bisheriges Passwort erfüllt die Sicherheitsregeln nicht mehr. Die Frist zum Ändern ist abgelaufen — bitte lege jetzt ein neues fest."
    }
    PasswordField { id: passwordField; objectName: "passwordField"; label: "Neues Passwort"; placeholder: AccountRules.PASSWORT_PLATZHALTER }
    RulesPanel { password: root.password }
    PasswordField {
        id: confirmField
        objectName: "confirmField"
        label: "Passwort wiederholen"
        placeholder: "Noch einmal eingeben"
        onAccepted: root.save()
    }
    MessageBox { message: root.message; icon: "⚠" }
    MainButton {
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
