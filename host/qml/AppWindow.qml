import QtQuick
import QtQuick.Controls

// One window of the app. The host creates it with its label, title, sizes and the route to show;
// the page inside (the frame's root, or a placeholder) receives the route.
ApplicationWindow {
    id: window

    property string label: ""
    property string route: "/"
    property url page: ""

    width: 1280
    height: 800
    minimumWidth: 900
    minimumHeight: 600
    font.family: "Inter"

    Loader {
        id: content
        anchors.fill: parent
        source: window.page
        onLoaded: {
            if (item && item.hasOwnProperty("route"))
                item.route = Qt.binding(() => window.route)
        }
    }
}
