import QtQuick
import QtQuick.Controls

// An arrow to the left and "Zurück".
AbstractButton {
    id: root
    implicitWidth: row.implicitWidth
    implicitHeight: 32
    contentItem: Row {
        id: row
        spacing: 6
        Text { text: "←"; color: AuthPalette.text; font.pixelSize: 18; anchors.verticalCenter: parent.verticalCenter }
        Text { text: "Zurück"; color: AuthPalette.text; font.pixelSize: 15; anchors.verticalCenter: parent.verticalCenter }
    }
}
