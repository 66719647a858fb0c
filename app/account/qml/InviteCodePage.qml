import QtQuick
import QtQuick.Layouts
import Tarnel.Account
import Tarnel.Core

// "invite-code": the Organisation's code for the workers, shown to a signed-in user.
AppPageFrame {
    id: root
    property var auth: AuthProvider
    readonly property string inviteCode: auth && auth.organization && auth.organization.invite_code
                                         ? auth.organization.invite_code : ""
    property bool copied: false
    signal navigate(string route)

    TextEdit { id: clipboardHelper; visible: false }
    Timer { id: copiedTimer; interval: 2000; onTriggered: root.copied = false }

    function copyCode() {
        if (inviteCode.length === 0)
            return
        clipboardHelper.text = inviteCode
        clipboardHelper.selectAll()
        clipboardHelper.copy()
        clipboardHelper.text = ""
        copied = true
        copiedTimer.restart()
    }

    AppIcon { Layout.alignment: Qt.AlignHCenter; name: "check-circle"; size: 56; color: AppTheme.success }
    Text {
        Layout.alignment: Qt.AlignHCenter
        text: "Betrieb angelegt!"; font.pixelSize: AppTheme.fontTitle; font.bold: true; color: AppTheme.text
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        horizontalAlignment: Text.AlignHCenter
        text: "Gib deinen Mitarbeitern diesen Code,\ndamit sie der App beitreten können."
        font.pixelSize: AppTheme.fontBody; color: AppTheme.sub
        textFormat: Text.PlainText
    }
    AppCard {
        objectName: "codePanel"
        Layout.fillWidth: true
        clickable: true
        onClicked: root.copyCode()
        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 6
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "EINLADUNGSCODE"; font.pixelSize: AppTheme.fontCaption; font.bold: true; font.letterSpacing: 2; color: AppTheme.sub
            }
            Text {
                objectName: "codeText"
                Layout.alignment: Qt.AlignHCenter
                text: root.inviteCode.length > 0 ? root.inviteCode : "------"
                font.pixelSize: AppTheme.fontDisplay; font.bold: true; font.letterSpacing: 6; color: AppTheme.text
                textFormat: Text.PlainText
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: root.copied ? "Kopiert!" : "Tippen zum Kopieren"
                font.pixelSize: AppTheme.fontCaption; color: root.copied ? AppTheme.success : AppTheme.sub
            }
        }
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        horizontalAlignment: Text.AlignHCenter
        text: "Du findest diesen Code auch später\nin den Einstellungen deines Betriebs."
        font.pixelSize: AppTheme.fontSmall; color: AppTheme.sub
        textFormat: Text.PlainText
    }
    AppButton { Layout.fillWidth: true;
        objectName: "toAppButton"
        text: "Zur App →"
        onClicked: root.navigate("/(zuvo)")
    }
}
