import QtQuick
import QtQuick.Layouts
import Tarnel.Account
import Tarnel.Core

// "index": the welcome screen.
AppPageFrame {
    id: root
    signal navigate(string route)

    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        width: 80; height: 80; radius: 22
        color: AppTheme.active
        AppIcon { anchors.centerIn: parent; name: "wrench"; size: 40; color: AppTheme.activeText }
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        text: "Tarnel"; font.pixelSize: 34; font.bold: true; color: AppTheme.text
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        text: "Die App fürs Handwerk"; font.pixelSize: 17; color: AppTheme.text
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        horizontalAlignment: Text.AlignHCenter
        text: "Projekte, Stunden & Team\n— alles in einer App."
        font.pixelSize: 15; color: AppTheme.sub
        textFormat: Text.PlainText
    }
    Item { implicitHeight: 24 }
    AppButton { Layout.fillWidth: true;
        objectName: "registerButton"
        text: "Neu registrieren"
        onClicked: root.navigate("register")
    }
    AppButton { Layout.fillWidth: true;
        objectName: "loginButton"
        text: "Anmelden"
        kind: "secondary"
        onClicked: root.navigate("login")
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        text: "Daten verschlüsselt gespeichert · DSGVO-konform"
        font.pixelSize: 12; color: AppTheme.sub
    }
}
