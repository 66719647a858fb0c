import QtQuick
import QtQuick.Controls

// Stands in for a screen that is not built yet: names the route it was opened for.
Item {
    id: root
    property string route: "/"

    Label {
        anchors.centerIn: parent
        text: "Tarnel — " + root.route
        font.pixelSize: 18
    }
}
