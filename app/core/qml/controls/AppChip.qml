import QtQuick

// A small rounded label. `tone` "error", "success", "warning", "info" colours it; `selected`
// fills it in the active colour. Pressable when `clickable`.
Rectangle {
    id: root
    property string text: ""
    property string tone: ""
    property bool selected: false
    property bool clickable: false
    property string iconName: ""
    signal clicked()
    readonly property color textColor: selected ? AppTheme.activeText
                                     : tone.length > 0 ? AppTheme.toneColor(tone) : AppTheme.chipText
    implicitWidth: row.implicitWidth + 16
    implicitHeight: Math.max(24, row.implicitHeight + 6)
    radius: AppTheme.radiusSmall
    color: selected ? AppTheme.active : AppTheme.toneBackground(tone)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        AppIcon {
            visible: root.iconName.length > 0
            anchors.verticalCenter: parent.verticalCenter
            name: root.iconName
            size: 13
            color: root.textColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            font.pixelSize: 11
            font.bold: true
            color: root.textColor
            textFormat: Text.PlainText
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.clickable
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.clicked()
    }
}
