import QtQuick
import QtQuick.Layouts

// One row of a list: an optional icon, a title with an optional subtitle, and whatever the
// caller adds at the right edge (e.g. buttons). Pressable when `clickable`.
Rectangle {
    id: root
    property string iconName: ""
    property color iconColor: AppTheme.text
    property string title: ""
    property string subtitle: ""
    property color subtitleColor: AppTheme.sub
    property bool clickable: false
    default property alias trailing: trailingRow.data
    signal clicked()
    implicitWidth: row.implicitWidth + 2 * AppTheme.padding
    implicitHeight: Math.max(AppTheme.controlHeight + 8, row.implicitHeight + 16)
    color: mouse.pressed ? AppTheme.chip : "transparent"
    radius: AppTheme.radius

    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: root.clickable
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.clicked()
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: AppTheme.padding
        anchors.rightMargin: AppTheme.padding
        spacing: 10
        AppIcon {
            visible: root.iconName.length > 0
            name: root.iconName
            size: AppTheme.icon + 2
            color: root.iconColor
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "rowTitle"
                Layout.fillWidth: true
                text: root.title
                wrapMode: Text.Wrap
                font.pixelSize: AppTheme.fontBody
                font.bold: true
                color: AppTheme.text
                textFormat: Text.PlainText
            }
            Text {
                objectName: "rowSubtitle"
                visible: text.length > 0
                Layout.fillWidth: true
                text: root.subtitle
                wrapMode: Text.Wrap
                font.pixelSize: AppTheme.fontCaption
                color: root.subtitleColor
                textFormat: Text.PlainText
            }
        }
        RowLayout {
            id: trailingRow
            spacing: AppTheme.spacingSmall
        }
    }
}
