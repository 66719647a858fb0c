import QtQuick
import QtQuick.Layouts
import Tarnel.Core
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
        AppIcon { name: "shield-outline"; struck: true; size: AppTheme.iconSmall; color: root.fg }
        Text {
            objectName: "weakPasswordText"
            Layout.fillWidth: true
            text: root.info.text || ""
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: AppTheme.fontSmall
            color: root.fg
            textFormat: Text.PlainText
        }
        AppButton {
            visible: root.showLink
            kind: "link"
            text: "Ändern"
            font.underline: true
            textColor: root.fg
            onClicked: root.change()
        }
    }
}
