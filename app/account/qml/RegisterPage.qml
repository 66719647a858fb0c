import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnel.Account
import Tarnel.Core
import Tarnel.Host

// "register": the code step, the details step and the confirmation view, for a new business
// (chef) or as a worker of an existing one.
AppPageFrame {
    id: root
    property var auth: AuthProvider
    property bool isChef: true
    property int step: 1
    property string orgName: ""      // the recognised business
    property bool sent: false
    property bool resent: false
    property bool busy: false
    property string message: ""
    property alias code: codeField.text
    property alias name: nameField.text
    property alias birthday: birthdayField.text
    property alias businessName: businessField.text
    property string trade: ""
    property alias ceo: ceoField.text
    property alias street: streetField.text
    property alias zip: zipField.text
    property alias city: cityField.text
    property alias phone: phoneField.text
    property alias companyEmail: companyEmailField.text
    property alias email: emailField.text
    property alias password: passwordField.text
    property alias termsAccepted: termsBox.checked
    readonly property bool canContinue: code.trim().length > 0 && !busy
    readonly property bool passwordOk: AccountRules.checkPassword(password).met
    readonly property bool canSubmit: {
        if (!termsAccepted || busy || !passwordOk)
            return false
        const filled = v => v.trim().length > 0
        if (isChef)
            return filled(name) && filled(businessName) && trade.length > 0 && filled(email) && filled(street)
                && filled(zip) && filled(city) && filled(phone) && filled(companyEmail) && filled(ceo)
        return filled(name) && filled(email)
    }
    signal navigate(string route)

    function clearForm() {
        for (const f of [codeField, nameField, birthdayField, businessField, ceoField, streetField, zipField,
                         cityField, phoneField, companyEmailField, emailField, passwordField])
            f.text = ""
        trade = ""
        tradeBox.currentIndex = -1
        termsBox.checked = false
        orgName = ""
        message = ""
        step = 1
        sent = false
        resent = false
    }

    // Links leave through the host's opener, which allows only web, mail and telephone links;
    // its refusal is shown like any other failure of the step.
    function openLink(url) {
        const error = AccountRules.errorText(Host.openUrl(url))
        if (error.length > 0)
            message = error
    }

    // A new step or view starts at its top.
    onStepChanged: flickable.contentY = 0
    onSentChanged: flickable.contentY = 0

    function chooseRole(chef) {
        if (chef === isChef)
            return
        isChef = chef
        clearForm()
    }

    function validateCode() {
        if (!canContinue)
            return
        busy = true
        message = ""
        const done = function(result) {
            busy = false
            const check = AccountRules.resultValue(result)
            if (!result || AccountRules.errorText(result).length > 0 || !check) {
                message = "Fehler bei der Validierung. Versuche es erneut."
                return
            }
            if (!check.valid) {
                message = "Ungültiger Einladungscode."
                return
            }
            orgName = check.name || ""
            if (isChef && businessName.trim().length === 0)
                businessName = orgName
            step = 2
        }
        if (isChef)
            auth.validateInvitationToken(code.trim().toUpperCase()).then(done)
        else
            auth.validateInviteCode(code.trim().toUpperCase()).then(done)
    }

    function submit() {
        if (!canSubmit)
            return
        busy = true
        message = ""
        const isoBirthday = AccountRules.birthdayToIso(birthday)
        const acceptedAt = new Date().toISOString()
        const finished = function(result) {
            busy = false
            message = AccountRules.errorText(result)
            if (message.length === 0) {
                sent = true
                resent = false
            }
        }
        if (isChef) {
            auth.registerAsAdmin(name.trim(), businessName.trim(), email.trim(), password, code.trim(), trade,
                                 { address: street, zip: zip, city: city, phone: phone, orgEmail: companyEmail,
                                   ceo: ceo },
                                 isoBirthday, acceptedAt).then(finished)
        } else {
            auth.registerAsMember(name.trim(), code, email.trim(), password, isoBirthday, acceptedAt).then(finished)
        }
    }

    function resend() {
        busy = true
        message = ""
        resent = false
        auth.resendConfirmation(email.trim()).then(function(result) {
            busy = false
            message = AccountRules.errorText(result)
            resent = message.length === 0
        })
    }

    // ---------------------------------------------------------------- form
    ColumnLayout {
        objectName: "form"
        visible: !root.sent
        Layout.fillWidth: true
        spacing: 14

        AppButton { kind: "link"; iconName: "arrow-left"; text: "Zurück";
            objectName: "backLink"
            onClicked: {
                if (root.step === 2) {
                    root.step = 1
                    root.message = ""
                } else {
                    root.navigate("index")
                }
            }
        }
        Text { text: "Konto erstellen"; font.pixelSize: AppTheme.fontTitle; font.bold: true; color: AppTheme.text }
        // The role is chosen before the code: the second step belongs to the chosen role.
        ColumnLayout {
            objectName: "roleChoice"
            visible: root.step === 1
            Layout.fillWidth: true
            spacing: 14
            Text { text: "Wer bist du in deinem Betrieb?"; font.pixelSize: AppTheme.fontBody; color: AppTheme.sub }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: [{ chef: true, label: "👷 Chef / Admin" }, { chef: false, label: "🔨 Mitarbeiter" }]
                    AppButton {
                        objectName: modelData.chef ? "chefSwitch" : "memberSwitch"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: modelData.label
                        readonly property bool chosen: root.isChef === modelData.chef
                        kind: chosen ? "primary" : "secondary"
                        checked: chosen
                        font.pixelSize: AppTheme.fontBody
                        onClicked: root.chooseRole(modelData.chef)
                    }
                }
            }
        }
        // The box is the text's own padding: a box sized from a wrapped text anchored inside it
        // left the enclosing layouts unarranged when the step changed.
        Text {
            id: explanation
            objectName: "explanation"
            Layout.fillWidth: true
            padding: 10
            wrapMode: Text.Wrap
            color: AppTheme.info
            font.pixelSize: 14
            textFormat: Text.PlainText
            text: root.step === 1
                  ? (root.isChef ? "Du erstellst einen neuen Betrieb. Gib zuerst deinen Einladungscode ein."
                                 : "Du trittst einem bestehenden Betrieb bei. Gib zuerst den Code von deinem Chef ein.")
                  : "Betrieb „" + root.orgName + (root.isChef ? "“ erkannt." : "“ gefunden.")
                    + " Vervollständige jetzt deine Registrierung."
            Rectangle { z: -1; anchors.fill: parent; radius: 10; color: AppTheme.infoBg }
        }

        // Step 1
        ColumnLayout {
            objectName: "step1"
            visible: root.step === 1
            Layout.fillWidth: true
            spacing: 14
            AppTextField {
                id: codeField
                objectName: "codeField"
                label: "Einladungscode"
                placeholder: root.isChef ? "Code aus der E-Mail" : "z. B. A3K9MX"
                inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText
                font.letterSpacing: 4
                filter: function(text, previous) {
                    return AccountRules.filterInviteCode(text, root.isChef ? 0 : 6)
                }
                onAccepted: root.validateCode()
            }
            AppNotice { objectName: "step1Error"; message: root.step === 1 ? root.message : "" }
            AppButton { Layout.fillWidth: true;
                objectName: "continueButton"
                text: "Weiter"
                canPress: root.code.trim().length > 0
                busy: root.busy
                onClicked: root.validateCode()
            }
            TextLink {
                visible: root.isChef
                Layout.alignment: Qt.AlignHCenter
                lead: "Noch keinen Einladungscode? "
                link: "Schreib uns"
                onActivated: root.openLink(AccountRules.contactUrl)
            }
        }

        // Step 2
        ColumnLayout {
            objectName: "step2"
            visible: root.step === 2
            Layout.fillWidth: true
            spacing: 14
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 60
                radius: 10
                color: AppTheme.successBg
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 10
                    AppIcon { name: "check"; color: AppTheme.success; size: 20 }
                    ColumnLayout {
                        spacing: 2
                        Text { text: "Betrieb"; color: AppTheme.success; font.pixelSize: 11; font.bold: true }
                        Text {
                            text: root.orgName; color: AppTheme.text; font.pixelSize: AppTheme.fontBody; font.bold: true
                            textFormat: Text.PlainText
                        }
                    }
                }
            }
            AppTextField { id: nameField; objectName: "nameField"; label: "Dein Name"; placeholder: "Max Mustermann" }
            AppTextField {
                id: birthdayField
                objectName: "birthdayField"
                label: "Geburtstag (optional)"
                placeholder: "TT.MM.JJJJ"
                inputMethodHints: Qt.ImhDigitsOnly
                maximumLength: 10
                filter: function(text, previous) { return AccountRules.filterBirthday(text, previous) }
            }
            ColumnLayout {
                visible: root.isChef
                Layout.fillWidth: true
                spacing: 14
                AppTextField { id: businessField; objectName: "businessField"; label: "Betriebsname"; placeholder: "Mustermann GmbH" }
                ColumnLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    Text { text: "Gewerk"; font.pixelSize: AppTheme.fontCaption; font.bold: true; color: AppTheme.sub }
                    AppComboBox {
                        id: tradeBox
                        objectName: "tradeBox"
                        Layout.fillWidth: true
                        model: AccountRules.trades
                        currentIndex: -1
                        placeholder: "Gewerk auswählen..."
                        onActivated: index => root.trade = AccountRules.trades[index]
                    }
                }
                AppTextField { id: ceoField; objectName: "ceoField"; label: "Geschäftsführer / Inhaber"; placeholder: "Max Mustermann" }
                AppTextField { id: streetField; objectName: "streetField"; label: "Straße + Hausnummer"; placeholder: "Musterstraße 12" }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    AppTextField {
                        id: zipField
                        objectName: "zipField"
                        Layout.preferredWidth: 110
                        Layout.fillWidth: false
                        label: "PLZ"
                        placeholder: "12345"
                        maximumLength: 5
                        inputMethodHints: Qt.ImhDigitsOnly
                    }
                    AppTextField { id: cityField; objectName: "cityField"; label: "Stadt"; placeholder: "Musterstadt" }
                }
                AppTextField {
                    id: phoneField
                    objectName: "phoneField"
                    label: "Telefon"
                    placeholder: "0123 456789"
                    inputMethodHints: Qt.ImhDialableCharactersOnly
                }
                AppTextField {
                    id: companyEmailField
                    objectName: "companyEmailField"
                    label: "Firmen-E-Mail"
                    placeholder: "info@mustermann.de"
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                }
            }
            AppTextField {
                id: emailField
                objectName: "emailField"
                label: "E-Mail"
                placeholder: "name@beispiel.de"
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            }
            AppTextField { password: true;
                id: passwordField
                objectName: "passwordField"
                label: "Passwort"
                placeholder: AccountRules.passwordPlaceholder
            }
            RulesPanel { password: root.password }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                CheckBox {
                    id: termsBox
                    objectName: "termsBox"
                    Layout.alignment: Qt.AlignTop
                    // The stock box is dark on dark in the dark palette; this one has the theme's
                    // colours and shows the keyboard focus.
                    indicator: Rectangle {
                        objectName: "termsIndicator"
                        implicitWidth: 22
                        implicitHeight: 22
                        x: termsBox.leftPadding
                        y: (termsBox.height - height) / 2
                        radius: AppTheme.radiusSmall
                        color: termsBox.checked ? AppTheme.active : AppTheme.input
                        border.color: termsBox.visualFocus || termsBox.checked ? AppTheme.active : AppTheme.sub
                        border.width: termsBox.visualFocus ? 2 : 1
                        AppIcon {
                            anchors.centerIn: parent
                            visible: termsBox.checked
                            name: "check"
                            size: 16
                            color: AppTheme.activeText
                        }
                    }
                }
                Text {
                    objectName: "termsText"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.pixelSize: AppTheme.fontSmall
                    color: AppTheme.sub
                    linkColor: AppTheme.text
                    textFormat: Text.StyledText
                    text: "Ich akzeptiere die <a href=\"terms\">AGB</a> und habe die <a href=\"privacy\">Datenschutzerklärung</a> zur Kenntnis genommen."
                    onLinkActivated: link => root.openLink(link === "terms" ? AccountRules.termsUrl : AccountRules.privacyUrl)
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.NoButton
                        cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
                    }
                }
            }
            AppNotice { objectName: "step2Error"; message: root.step === 2 ? root.message : "" }
            AppButton { Layout.fillWidth: true;
                objectName: "submitButton"
                text: root.isChef ? "Betrieb erstellen" : "Beitreten"
                canPress: root.canSubmit || root.busy
                busy: root.busy
                onClicked: root.submit()
            }
        }

        TextLink {
            Layout.alignment: Qt.AlignHCenter
            lead: "Bereits registriert? "
            link: "Anmelden"
            onActivated: root.navigate("login")
        }
    }

    // ---------------------------------------------------------------- confirmation
    ColumnLayout {
        objectName: "confirmation"
        visible: root.sent
        Layout.fillWidth: true
        spacing: 14
        AppIcon { Layout.alignment: Qt.AlignHCenter; name: "email-outline"; size: 64; color: AppTheme.success }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Bestätigungs-E-Mail gesendet"; font.pixelSize: 24; font.bold: true; color: AppTheme.text
        }
        Text { Layout.alignment: Qt.AlignHCenter; text: "Wir haben eine E-Mail an"; font.pixelSize: AppTheme.fontBody; color: AppTheme.sub }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: root.email.trim(); font.pixelSize: AppTheme.fontBody; font.bold: true; color: AppTheme.text
            textFormat: Text.PlainText
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "gesendet. Klicke auf den Link um dein Konto zu aktivieren."
            font.pixelSize: AppTheme.fontBody; color: AppTheme.sub
        }
        AppNotice { message: root.resent ? "E-Mail erneut gesendet!" : ""; success: true }
        AppNotice { objectName: "confirmError"; message: root.sent ? root.message : "" }
        AppButton { Layout.fillWidth: true;
            objectName: "resendButton"
            text: "E-Mail erneut senden"
            busy: root.busy
            onClicked: root.resend()
        }
        TextLink {
            Layout.alignment: Qt.AlignHCenter
            lead: "Falsche E-Mail? "
            link: "E-Mail ändern"
            onActivated: { root.sent = false; root.resent = false; root.message = "" }
        }
        TextLink {
            Layout.alignment: Qt.AlignHCenter
            lead: "Zurück zum "
            link: "Login"
            onActivated: root.navigate("login")
        }
    }
}
