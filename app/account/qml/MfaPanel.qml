import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnel.Account
import Tarnel.Core

// Second-factor management: the registered ways, adding one (QR code or secret, then a
// code), removing one with a code from any way. Only one flow is open at a time.
ColumnLayout {
    id: root
    property var auth: AuthProvider
    property bool compact: false
    property var ways: []
    property bool loading: false
    property string loadError: ""
    property bool listKnown: false
    property string flow: ""            // "", "remove", "stepup", "name", "enroll"
    property string removeId: ""
    property string removeName: ""
    property string newName: ""
    property string pendingSecret: ""
    property string pendingQr: ""
    property string pendingFactorId: ""
    property bool addingFurther: false
    property bool busy: false
    property string message: ""
    property bool messageSuccess: false
    property string copiedNote: ""
    readonly property int fontBase: compact ? 13 : 15
    readonly property bool hasMfa: auth ? auth.hasMfaEnabled : false
    spacing: compact ? 10 : 14
    Layout.fillWidth: true

    onHasMfaChanged: reload()
    Component.onCompleted: reload()

    function showMessage(text, success) {
        message = text || ""
        messageSuccess = !!success
    }

    function reload() {
        loading = true
        auth.mfaFactors().then(function(result) {
            loading = false
            const error = AccountRules.errorText(result)
            if (error.length > 0) {
                loadError = error
                listKnown = false
                return
            }
            loadError = ""
            listKnown = true
            ways = result.value.filter(f => f.status === "verified")
                                  .sort((a, b) => (a.createdAt || "").localeCompare(b.createdAt || ""))
        })
    }

    function resetFlow() {
        flow = ""
        codeInput.text = ""
        removeId = ""
        removeName = ""
        pendingSecret = ""
        pendingQr = ""
        pendingFactorId = ""
        copiedNote = ""
    }

    function formatDate(iso) {
        if (!iso)
            return ""
        const d = new Date(iso)
        return isNaN(d.getTime()) ? "" : d.toLocaleDateString(Qt.locale("de_DE"), "dd. MMMM yyyy")
    }

    function startRemove(way) {
        resetFlow()
        showMessage("")
        removeId = way.id
        removeName = way.name
        flow = "remove"
    }

    function confirmRemove() {
        busy = true
        auth.unenrollMfa(removeId, codeInput.text).then(function(result) {
            busy = false
            const error = AccountRules.errorText(result)
            if (error.length > 0) {
                showMessage(error, false)
                return
            }
            resetFlow()
            showMessage("Weg entfernt.", true)
            reload()
        })
    }

    function startAdd() {
        resetFlow()
        showMessage("")
        newName = ""
        addingFurther = ways.length > 0
        flow = "name"
    }

    function enroll() {
        busy = true
        auth.discardMfaDrafts().then(function() {
            auth.enrollMfa(newName).then(function(result) {
                busy = false
                const error = AccountRules.errorText(result)
                if (error.length > 0) {
                    if (error.indexOf("bestehenden Weg bestätigen") >= 0 || error.indexOf("aal2") >= 0) {
                        codeInput.text = ""
                        flow = "stepup"
                    } else {
                        showMessage(error, false)
                    }
                    return
                }
                pendingSecret = result.value.secret
                pendingQr = result.value.qrCode
                pendingFactorId = result.value.factorId
                codeInput.text = ""
                flow = "enroll"
            })
        })
    }

    function confirmStepUp() {
        busy = true
        auth.verifyMfa(codeInput.text).then(function(result) {
            busy = false
            const error = AccountRules.errorText(result)
            if (error.length > 0) {
                showMessage(error, false)
                return
            }
            showMessage("")
            enroll()
        })
    }

    function confirmEnroll() {
        busy = true
        auth.confirmMfaEnrollment(pendingFactorId, codeInput.text).then(function(result) {
            busy = false
            const error = AccountRules.errorText(result)
            if (error.length > 0) {
                showMessage(error, false)
                return
            }
            const further = addingFurther
            resetFlow()
            showMessage(further ? "Weiterer Weg eingetragen." : "MFA aktiviert.", true)
            reload()
        })
    }

    function cancelEnroll() {
        resetFlow()
        auth.discardMfaDrafts().then(function(result) {
            const error = AccountRules.errorText(result)
            if (error.length > 0)
                showMessage(error, false)
        })
    }

    function copySecret() {
        clipboardHelper.text = pendingSecret
        clipboardHelper.selectAll()
        clipboardHelper.copy()
        clipboardHelper.text = ""
        copiedNote = "Schlüssel kopiert!"
    }

    TextEdit { id: clipboardHelper; visible: false }

    // Load failure: nothing can be added or removed until the list is known.
    ColumnLayout {
        objectName: "loadFailure"
        visible: root.loadError.length > 0
        Layout.fillWidth: true
        spacing: 8
        AppEmptyState {
            Layout.fillWidth: true
            iconName: "wifi-off"
            iconColor: AppTheme.warning
            title: "Konnte nicht geladen werden"
            text: "Die Zwei-Faktor-Wege konnten nicht abgerufen werden. Das heißt nicht, dass keine da sind."
            detail: root.loadError
            actionText: "Erneut versuchen"
            onAction: root.reload()
        }
        Text {
            Layout.fillWidth: true; wrapMode: Text.Wrap; color: AppTheme.sub; font.pixelSize: AppTheme.fontCaption
            text: "Solange das nicht geladen ist, wird hier nichts eingerichtet oder entfernt — sonst könnte ein Weg verlorengehen, den du gerade nicht siehst."
        }
    }

    ColumnLayout {
        objectName: "overview"
        visible: root.loadError.length === 0
        Layout.fillWidth: true
        spacing: root.spacing

        RowLayout {
            spacing: 10
            AppIcon {
                name: "shield-outline"
                size: root.compact ? 22 : 28
                color: root.ways.length === 0 ? AppTheme.sub : root.ways.length === 1 ? AppTheme.warning : AppTheme.success
            }
            Text {
                objectName: "mfaTitle"
                text: root.ways.length === 0 ? "Nicht aktiviert"
                      : root.ways.length === 1 ? "Aktiv — ein Weg" : "Aktiv — " + root.ways.length + " Wege"
                font.pixelSize: root.fontBase + 3; font.bold: true; color: AppTheme.text
            }
            AppChip {
                visible: root.ways.length > 0
                tone: root.ways.length === 1 ? "warning" : "success"
                text: root.ways.length === 1 ? "NUR EINER" : "AKTIV"
            }
        }
        Text {
            Layout.fillWidth: true; wrapMode: Text.Wrap; color: AppTheme.sub; font.pixelSize: root.fontBase
            text: root.ways.length === 0
                  ? "Schütze deinen Account mit einem Einmalpasswort (TOTP). Dafür taugt jede Authenticator-App — Microsoft Authenticator, 1Password, Google Authenticator."
                  : "Du kannst mehrere Wege eintragen. Das ist ausdrücklich empfohlen: Geht ein Gerät verloren, kommst du über den zweiten Weg weiter hinein."
        }
        Repeater {
            model: root.ways
            AppListRow {
                Layout.fillWidth: true
                iconName: "cellphone"
                title: modelData.name
                subtitle: "eingetragen am " + root.formatDate(modelData.createdAt)
                AppButton {
                    kind: "danger"
                    compact: true
                    text: "Entfernen"
                    canPress: !root.busy && root.listKnown
                    onClicked: root.startRemove(modelData)
                }
            }
        }
        Rectangle {
            visible: root.ways.length === 1
            Layout.fillWidth: true
            implicitHeight: warnColumn.implicitHeight + 20
            radius: 10
            color: AppTheme.warningBg
            ColumnLayout {
                id: warnColumn
                anchors.fill: parent
                anchors.margins: 10
                spacing: 4
                Text { text: "Nur ein Weg eingetragen"; font.bold: true; font.pixelSize: root.fontBase; color: AppTheme.warning }
                Text {
                    Layout.fillWidth: true; wrapMode: Text.Wrap; font.pixelSize: root.fontBase - 1; color: AppTheme.warning
                    text: "Verlierst du dieses Gerät, kommst du nicht mehr in deinen Account — es gibt keinen Wiederherstellungsweg, auch nicht über uns. Trage einen zweiten Weg ein, am besten in einer App, die auf einem anderen Gerät liegt oder mitsynchronisiert (z. B. 1Password)."
                }
            }
        }

        // Removing a way
        ColumnLayout {
            visible: root.flow === "remove"
            Layout.fillWidth: true
            spacing: 8
            Text {
                text: "„" + root.removeName + "\" entfernen"
                font.pixelSize: root.fontBase + 1; font.bold: true; color: AppTheme.text; textFormat: Text.PlainText
            }
            Text {
                Layout.fillWidth: true; wrapMode: Text.Wrap; font.pixelSize: root.fontBase - 1; color: AppTheme.sub
                text: root.ways.length > 1
                      ? "Gib einen Code aus einer deiner Authenticator-Apps ein — es muss NICHT die sein, die du entfernst. Genau so trägst du ein verlorenes Gerät aus."
                      : "⚠️ Das ist dein letzter Weg. Danach ist die Zwei-Faktor-Anmeldung aus."
            }
        }

        // Step-up before a further way
        ColumnLayout {
            visible: root.flow === "stepup"
            Layout.fillWidth: true
            spacing: 8
            Text { text: "Zuerst bestätigen"; font.pixelSize: root.fontBase + 1; font.bold: true; color: AppTheme.text }
            Text {
                Layout.fillWidth: true; wrapMode: Text.Wrap; font.pixelSize: root.fontBase - 1; color: AppTheme.sub
                textFormat: Text.PlainText
                text: "Einen weiteren Weg darf nur eintragen, wer einen bestehenden besitzt. Gib dazu einen Code aus „"
                      + root.ways.map(w => w.name).join("“ oder „") + "\" ein — danach wird „" + root.newName
                      + "\" angelegt."
            }
        }

        // Name of a new way
        ColumnLayout {
            visible: root.flow === "name"
            Layout.fillWidth: true
            spacing: 8
            AppTextField {
                id: nameInput
                objectName: "wayNameField"
                label: "Name des Wegs"
                placeholder: "z. B. Microsoft Authenticator oder 1Password"
                maximumLength: 40
                inputMethodHints: Qt.ImhPreferUppercase
                filter: function(text, previous) { return text.replace(/(^|\s)(\S)/g, (m, a, b) => a + b.toUpperCase()) }
                onTextChanged: root.newName = text
            }
            RowLayout {
                AppButton { kind: "secondary"; compact: true; text: "Abbrechen"; onClicked: root.resetFlow() }
                AppButton { objectName: "nameContinue"; compact: true; text: "Weiter"; canPress: !root.busy; onClicked: root.enroll() }
            }
        }

        // Enrolment
        ColumnLayout {
            visible: root.flow === "enroll"
            Layout.fillWidth: true
            spacing: 8
            readonly property bool qrShown: qrImage.valid
            SvgImage {
                id: qrImage
                visible: parent.qrShown
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: root.compact ? 170 : 200
                implicitHeight: root.compact ? 170 : 200
                source: root.pendingQr
            }
            Text {
                Layout.fillWidth: true; wrapMode: Text.Wrap; font.pixelSize: root.fontBase - 1; color: AppTheme.sub
                text: parent.qrShown
                      ? "In der Authenticator-App auf „+\" tippen und diesen Code scannen."
                      : "Der QR-Code lässt sich hier nicht anzeigen. Trage den Schlüssel unten von Hand ein — das führt zum selben Ergebnis."
            }
            Text {
                Layout.fillWidth: true; wrapMode: Text.Wrap; font.pixelSize: root.fontBase - 1; color: AppTheme.text
                text: parent.qrShown ? "Geht Scannen nicht (z. B. 1Password am Rechner), diesen Schlüssel von Hand eintragen:"
                                     : "Kopiere diesen Schlüssel in deine Authenticator-App:"
            }
            Text {
                Layout.fillWidth: true; wrapMode: Text.Wrap; font.pixelSize: AppTheme.fontCaption; color: AppTheme.warning
                text: "Diesen Schlüssel siehst du nur jetzt. Danach lässt er sich nicht mehr anzeigen."
            }
            RowLayout {
                spacing: 8
                Text {
                    text: root.pendingSecret; font.family: "monospace"; font.pixelSize: root.fontBase
                    color: AppTheme.text; textFormat: Text.PlainText
                }
                AppButton { kind: "text"; compact: true; iconName: "content-copy"; Accessible.name: "Schlüssel kopieren"; onClicked: root.copySecret() }
            }
            Text { visible: root.copiedNote.length > 0; text: root.copiedNote; color: AppTheme.success; font.pixelSize: AppTheme.fontCaption }
            Text { text: "Bestätigungscode"; font.pixelSize: AppTheme.fontCaption; font.bold: true; color: AppTheme.sub }
        }

        // The shared code input and buttons of removal, step-up and enrolment
        CodeInput {
            id: codeInput
            objectName: "mfaCodeInput"
            visible: root.flow === "remove" || root.flow === "stepup" || root.flow === "enroll"
            placeholder: "6-stelliger Code"
        }
        RowLayout {
            visible: codeInput.visible
            AppButton {
                kind: "secondary"
                compact: true
                text: "Abbrechen"
                onClicked: root.flow === "enroll" ? root.cancelEnroll() : root.resetFlow()
            }
            AppButton {
                objectName: "mfaConfirm"
                kind: root.flow === "remove" ? "danger" : "primary"
                compact: true
                text: root.flow === "remove" ? "Entfernen" : root.flow === "stepup" ? "Bestätigen"
                      : root.addingFurther ? "Weg eintragen" : "MFA aktivieren"
                canPress: codeInput.complete && !root.busy
                onClicked: root.flow === "remove" ? root.confirmRemove()
                           : root.flow === "stepup" ? root.confirmStepUp() : root.confirmEnroll()
            }
        }

        AppButton {
            objectName: "addWay"
            visible: root.flow === "" && root.listKnown
            kind: root.ways.length === 0 ? "primary" : "secondary"
            iconName: "shield-outline"
            text: root.ways.length === 0 ? "MFA einrichten" : "Weiteren Weg hinzufügen"
            canPress: !root.busy
            onClicked: root.startAdd()
        }
    }

    Text {
        objectName: "mfaMessage"
        visible: root.message.length > 0
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: root.fontBase - 1
        color: root.messageSuccess ? AppTheme.success : AppTheme.error
        text: root.message
        textFormat: Text.PlainText
    }
}
