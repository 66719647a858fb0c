import QtQuick
import QtQuick.Layouts
import Tarnel.Account

// "index": the welcome screen.
ScreenPage {
    id: root
    signal navigate(string route)

    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        width: 80; height: 80; radius: 22
        color: AuthPalette.active
        Text { anchors.centerIn: parent; text: "🛠"; font.pixelSize: 38; color: AuthPalette.activeText }
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        text: "Tarnel"; font.pixelSize: 34; font.bold: true; color: AuthPalette.text
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        text: "Die App fürs Handwerk"; font.pixelSize: 17; color: AuthPalette.text
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        horizontalAlignment: Text.AlignHCenter
        text: "Projekte, Stunden & Team\n— alles in einer App."
        font.pixelSize: 15; color: AuthPalette.sub
        textFormat: Text.PlainText
    }
    Item { implicitHeight: 24 }
    MainButton {
        objectName: "registerButton"
        text: "Neu registrieren"
        onClicked: root.navigate("register")
    }
    MainButton {
        objectName: "loginButton"
        text: "Anmelden"
        onClicked: root.navigate("login")
        background: Rectangle { radius: 12; color: AuthPalette.card; border.color: AuthPalette.border }
        contentItem: Text {
            text: "Anmelden"; font.pixelSize: 16; font.bold: true; color: AuthPalette.text
            horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
        }
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        text: "Daten verschlüsselt gespeichert · DSGVO-konform"
        font.pixelSize: 12; color: AuthPalette.sub
    }
}
