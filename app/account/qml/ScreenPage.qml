import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The frame of every sign-in screen: background, a scrollable centred column, no header.
Rectangle {
    id: root
    default property alias content: column.data
    property int maxWidth: 440
    color: AuthPalette.bg

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 64)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        ColumnLayout {
            id: column
            width: Math.min(root.maxWidth, flick.width - 48)
            x: (flick.width - width) / 2
            y: Math.max(32, (flick.height - implicitHeight) / 2)
            spacing: 14
        }
    }
}
