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
        text: "Tarnel"; font.pixelSize: AppTheme.fontDisplay; font.bold: true; color: AppTheme.text
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        text: "Die App fürs Handwerk"; font.pixelSize: AppTheme.fontHeading; color: AppTheme.text
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        horizontalAlignment: Text.AlignHCenter
        text: "Projekte, Stunden & Team\n— alles in einer App."
        font.pixelSize: AppTheme.fontBody; color: AppTheme.sub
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
        font.pixelSize: AppTheme.fontCaption; color: AppTheme.sub
    }
}
