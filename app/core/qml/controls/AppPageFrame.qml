import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The frame of a single-column page: the page background and a scrollable column centred
// horizontally (and vertically while it fits), at most `maxWidth` wide.
Rectangle {
    id: root
    default property alias content: column.data
    property int maxWidth: 440
    color: AppTheme.bg
    // Stock controls inside (combo boxes, check boxes, their popups) draw in the theme too.
    palette.window: AppTheme.bg
    palette.windowText: AppTheme.text
    palette.base: AppTheme.input
    palette.alternateBase: AppTheme.chip
    palette.text: AppTheme.text
    palette.button: AppTheme.card
    palette.buttonText: AppTheme.text
    palette.brightText: AppTheme.activeText
    palette.highlight: AppTheme.active
    palette.highlightedText: AppTheme.activeText
    palette.light: AppTheme.card
    palette.midlight: AppTheme.border
    palette.mid: AppTheme.border
    palette.dark: AppTheme.text
    palette.shadow: AppTheme.overlay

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
            spacing: AppTheme.spacing
        }
    }
}
