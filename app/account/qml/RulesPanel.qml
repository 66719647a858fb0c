import QtQuick
import QtQuick.Layouts
import Tarnel.Account

// The password policy shown live under a new-password field.
ColumnLayout {
    id: root
    property string password: ""
    property bool compact: false
    readonly property var pruefung: AccountRules.pruefePasswort(password)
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
                color: modelData.erfuellt ? AuthPalette.success : AuthPalette.border
            }
        }
    }
    Text {
        objectName: "rulesSummary"
        text: root.pruefung.erfuellt ? "Alle Regeln erfüllt" : root.metCount + " von " + 4 + " Regeln erfüllt"
        color: root.pruefung.erfuellt ? AuthPalette.success : AuthPalette.sub
        font.pixelSize: 12
        font.bold: true
    }
    Repeater {
        model: root.pruefung.anforderungen
        RowLayout {
            spacing: 6
            Text {
                text: modelData.erfuellt ? "✓" : "○"
                color: modelData.erfuellt ? AuthPalette.success : AuthPalette.sub
                font.pixelSize: 12
            }
            Text {
                text: modelData.text
                color: modelData.erfuellt ? AuthPalette.text : AuthPalette.sub
                font.pixelSize: 12
                textFormat: Text.PlainText
            }
        }
    }
    Text {
        visible: !root.pruefung.erfuellt && !root.compact
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        color: AuthPalette.sub
        font.pixelSize: 12
        textFormat: Text.PlainText
        text: "Drei zufällige Wörter sind sicherer und leichter zu merken als Dackel1987! — zum Beispiel Hobel-Dachlatte-Zollstock7"
    }
}
