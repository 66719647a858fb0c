import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnel.Frame

// The strip above everything while the password is weak but its deadline has not passed:
// error colours in the last 7 days, amber before. A caller may add the link "Ändern".
Rectangle {
    id: root
    property var profile: ({})
    property var colors: ThemeProvider.colors
    property bool isDark: ThemeProvider.isDark
    property bool showLink: false
    signal change()

    readonly property var info: FrameRules.weakPasswordBanner(profile || {})
    readonly property color fg: info.urgent ? colors.error : (isDark ? colors.text : "#92400e")
    visible: info.visible
    implicitHeight: visible ? row.implicitHeight + 16 : 0
    color: info.urgent ? colors.errorBg : (isDark ? colors.chip : "#fffbeb")

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 8
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 10
        // A shield with a stroke through it.
        Item {
            implicitWidth: 18; implicitHeight: 18
            Icon { anchors.centerIn: parent; name: "shield-outline"; size: 18; color: root.fg }
            Rectangle {
                anchors.centerIn: parent
                width: 22; height: 2; rotation: 45
                color: root.fg
            }
        }
        Text {
            objectName: "weakPasswordText"
            Layout.fillWidth: true
            text: root.info.text || ""
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 13
            color: root.fg
            textFormat: Text.PlainText
        }
        Text {
            visible: root.showLink
            text: "Ändern"
            font.pixelSize: 13
            font.underline: true
            color: root.fg
            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.change() }
        }
    }
}
