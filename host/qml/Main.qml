import QtQuick
import QtQuick.Controls
import Tarnel.Core

ApplicationWindow {
    width: 1280
    height: 800
    minimumWidth: 900
    minimumHeight: 600
    visible: true
    title: "Tarnel — Die App fürs Handwerk"
    RoutePlaceholder { anchors.fill: parent; route: "/" }
}
