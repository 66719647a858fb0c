import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The frame of a single-column page: the page background and a scrollable column centred
// horizontally (and vertically while it fits), at most `maxWidth` wide. Content taller than
// the page scrolls with the wheel, the scroll bar and Page Up/Down; whatever gets the keyboard
// focus inside it (Tab) is scrolled into view.
Rectangle {
    id: root
    default property alias content: column.data
    property int maxWidth: 440
    // Room kept above and below an item scrolled into view (an input's label stays in sight).
    property int revealMargin: 24
    readonly property alias flickable: flick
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

    // Scrolls the least so that `item` (inside this page) is fully visible, its top first.
    function reveal(item) {
        if (!item || !item.visible || flick.contentHeight <= flick.height)
            return
        const top = item.mapToItem(flick.contentItem, 0, 0).y - revealMargin
        const bottom = top + item.height + 2 * revealMargin
        let y = flick.contentY
        if (bottom > y + flick.height)
            y = bottom - flick.height
        if (top < y)
            y = top
        flick.contentY = Math.max(0, Math.min(y, flick.contentHeight - flick.height))
    }
    function isInside(item) {
        for (let p = item; p; p = p.parent)
            if (p === column)
                return true
        return false
    }
    function scrollBy(dy) {
        flick.contentY = Math.max(0, Math.min(flick.contentY + dy, flick.contentHeight - flick.height))
    }

    Connections {
        target: root ? root.Window.window : null
        ignoreUnknownSignals: true
        function onActiveFocusItemChanged() {
            // The page may be on its way out while the focus moves.
            const win = root ? root.Window.window : null
            const item = win ? win.activeFocusItem : null
            if (item && root.visible && root.isInside(item))
                root.reveal(item)
        }
    }
    // Page Up/Down and Ctrl+Home/End scroll when the focused item does not use the key itself.
    Keys.onPressed: event => {
        if (event.key === Qt.Key_PageDown)
            scrollBy(flick.height * 0.9)
        else if (event.key === Qt.Key_PageUp)
            scrollBy(-flick.height * 0.9)
        else if (event.key === Qt.Key_Home && (event.modifiers & Qt.ControlModifier))
            flick.contentY = 0
        else if (event.key === Qt.Key_End && (event.modifiers & Qt.ControlModifier))
            scrollBy(flick.contentHeight)
        else
            return
        event.accepted = true
    }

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
