import QtQuick
import QtQuick.Layouts
import Tarnel.Account
import Tarnel.Core

// The password policy shown live under a new-password field.
ColumnLayout {
    id: root
    property string password: ""
    property bool compact: false
    readonly property var pruefung: AccountRules.checkPassword(password)
    readonly property int metCount: pruefung.anforderungen.filter(a => a.erfuellt).length
    spacing: 6
    Layout.fillWidth: true

    RowLayout {
        Layout.fillWidth: true
        spacing: 4
        Repeater {
            model: root.pruefung.anforderungen
            Rectangle {
                Layout.fillWidth: true
                height: 4
                radius: 2
                color: modelData.erfuellt ? AppTheme.success : AppTheme.border
            }
        }
    }
    Text {
        objectName: "rulesSummary"
        text: root.pruefung.erfuellt ? "Alle Regeln erfüllt" : root.metCount + " von " + 4 + " Regeln erfüllt"
        color: root.pruefung.erfuellt ? AppTheme.success : AppTheme.sub
        font.pixelSize: AppTheme.fontCaption
        font.bold: true
    }
    Repeater {
        model: root.pruefung.anforderungen
        RowLayout {
            spacing: 6
            AppIcon {
                name: modelData.erfuellt ? "check" : "checkbox-blank-circle-outline"
                color: modelData.erfuellt ? AppTheme.success : AppTheme.sub
                size: 13
            }
            Text {
                text: modelData.text
                color: modelData.erfuellt ? AppTheme.text : AppTheme.sub
                font.pixelSize: AppTheme.fontCaption
                textFormat: Text.PlainText
            }
        }
    }
    Text {
        visible: !root.pruefung.erfuellt && !root.compact
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        color: AppTheme.sub
        font.pixelSize: AppTheme.fontCaption
        textFormat: Text.PlainText
        text: "Drei zufällige Wörter sind sicherer und leichter zu merken als Dackel1987! — zum Beispiel Hobel-Dachlatte-Zollstock7"
    }
}
