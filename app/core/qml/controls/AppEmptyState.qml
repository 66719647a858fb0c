import QtQuick
import QtQuick.Layouts

// A centred icon, a title, an explanation, an optional small detail line and an optional
// button, for a list without rows or a screen that could not load. `textName` and `actionName`
// name the explanation and the button for tests.
ColumnLayout {
    id: root
    property string iconName: "inbox"
    property color iconColor: AppTheme.sub
    property string title: ""
    property string text: ""
    property string detail: ""
    property string actionText: ""
    property string textName: "emptyText"
    property string actionName: "emptyAction"
    signal action()
    spacing: 10

    AppIcon { Layout.alignment: Qt.AlignHCenter; name: root.iconName; size: 40; color: root.iconColor }
    Text {
        objectName: "emptyTitle"
        visible: text.length > 0
        Layout.alignment: Qt.AlignHCenter
        text: root.title
        font.pixelSize: AppTheme.fontHeading
        font.bold: true
        color: AppTheme.text
        textFormat: Text.PlainText
    }
    Text {
        objectName: root.textName
        visible: text.length > 0
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: root.text
        font.pixelSize: AppTheme.fontBody - 1
        color: AppTheme.sub
        textFormat: Text.PlainText
    }
    Text {
        visible: text.length > 0
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: root.detail
        font.pixelSize: 11
        color: AppTheme.sub
        textFormat: Text.PlainText
    }
    AppButton {
        objectName: root.actionName
        visible: root.actionText.length > 0
        Layout.alignment: Qt.AlignHCenter
        kind: "secondary"
        text: root.actionText
        onClicked: root.action()
    }
}
