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
        text: "Betrieb angelegt!"; font.pixelSize: 28; font.bold: true; color: AppTheme.text
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        horizontalAlignment: Text.AlignHCenter
        text: "Gib deinen Mitarbeitern diesen Code,\ndamit sie der App beitreten können."
        font.pixelSize: 15; color: AppTheme.sub
        textFormat: Text.PlainText
    }
    Rectangle {
        objectName: "codePanel"
        Layout.fillWidth: true
        implicitHeight: 120
        radius: 14
        color: AppTheme.card
        border.color: AppTheme.border
        ColumnLayout {
            anchors.centerIn: parent
            spacing: 6
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "EINLADUNGSCODE"; font.pixelSize: 12; font.bold: true; font.letterSpacing: 2; color: AppTheme.sub
            }
            Text {
                objectName: "codeText"
                Layout.alignment: Qt.AlignHCenter
                text: root.inviteCode.length > 0 ? root.inviteCode : "------"
                font.pixelSize: 34; font.bold: true; font.letterSpacing: 6; color: AppTheme.text
                textFormat: Text.PlainText
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: root.copied ? "Kopiert!" : "Tippen zum Kopieren"
                font.pixelSize: 12; color: root.copied ? AppTheme.success : AppTheme.sub
            }
        }
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.copyCode() }
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        horizontalAlignment: Text.AlignHCenter
        text: "Du findest diesen Code auch später\nin den Einstellungen deines Betriebs."
        font.pixelSize: 13; color: AppTheme.sub
        textFormat: Text.PlainText
    }
    AppButton { Layout.fillWidth: true;
        objectName: "toAppButton"
        text: "Zur App →"
        onClicked: root.navigate("/(zuvo)")
    }
}
