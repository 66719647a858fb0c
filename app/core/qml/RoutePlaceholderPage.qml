import QtQuick
import Tarnel.Core

// Stands in for a page that is not built yet: names the route it was opened for.
Rectangle {
    id: root
    property string route: "/"
    color: AppTheme.bg

    Text {
        anchors.centerIn: parent
        text: "Tarnel — " + root.route
        font.pixelSize: 18
        color: AppTheme.text
        textFormat: Text.PlainText
    }
}
