import QtQuick
import QtQuick.Layouts
import Tarnel.Account
import Tarnel.Core

// The password policy shown live under a new-password field.
ColumnLayout {
    id: root
    property string password: ""
    property bool compact: false
    readonly property var check: AccountRules.checkPassword(password)
    readonly property int metCount: check.requirements.filter(a => a.met).length
    spacing: 6
    Layout.fillWidth: true

    RowLayout {
        Layout.fillWidth: true
        spacing: 4
        Repeater {
            model: root.check.requirements
            Rectangle {
                Layout.fillWidth: true
                height: 4
                radius: 2
                color: modelData.met ? AppTheme.success : AppTheme.border
            }
        }
    }
    Text {
        objectName: "rulesSummary"
        text: root.check.met ? "Alle Regeln erfüllt" : root.metCount + " von " + 4 + " Regeln erfüllt"
        color: root.check.met ? AppTheme.success : AppTheme.sub
        font.pixelSize: AppTheme.fontCaption
        font.bold: true
    }
    Repeater {
        model: root.check.requirements
        RowLayout {
            spacing: 6
            AppIcon {
                name: modelData.met ? "check" : "checkbox-blank-circle-outline"
                color: modelData.met ? AppTheme.success : AppTheme.sub
                size: 13
            }
            Text {
                text: modelData.text
                color: modelData.met ? AppTheme.text : AppTheme.sub
                font.pixelSize: AppTheme.fontCaption
                textFormat: Text.PlainText
            }
        }
    }
    Text {
        visible: !root.check.met && !root.compact
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        color: AppTheme.sub
        font.pixelSize: AppTheme.fontCaption
        textFormat: Text.PlainText
        text: "Drei zufällige Wörter sind sicherer und leichter zu merken als Dackel1987! — zum Beispiel Hobel-Dachlatte-Zollstock7"
    }
}
