import QtQuick
import QtQuick.Layouts

// A card: the card colour with a border and the large radius; its children are laid out in a
// column inside the padding. Pressable as a whole when `clickable`.
Rectangle {
    id: root
    default property alias content: column.data
    property int padding: AppTheme.padding + 4
    property alias spacing: column.spacing
    property bool clickable: false
    signal clicked()
    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding
    radius: AppTheme.radiusLarge
    color: AppTheme.card
    border.color: AppTheme.border
    border.width: 1

    MouseArea {
        anchors.fill: parent
        enabled: root.clickable
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.clicked()
    }
    ColumnLayout {
        id: column
        x: root.padding
        y: root.padding
        width: root.width - 2 * root.padding
        spacing: AppTheme.spacingSmall
    }
}
