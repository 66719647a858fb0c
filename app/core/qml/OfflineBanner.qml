import QtQuick
import Tarnel.Core

// The strip at the top of every screen: offline, changes waiting, or changes the backend
// refused. It finds the process-wide network service itself; the frame only mounts it. Its
// colours are the theme's (AppTheme). Tapping the red strip opens the list of refused changes.
Item {
    id: banner

    readonly property bool shown: !NetworkProvider.online || NetworkProvider.pendingMutations > 0
                                  || NetworkProvider.conflictCount > 0
    // First match wins: conflicts, syncing, pending, offline.
    readonly property string state_: NetworkProvider.conflictCount > 0 ? "konflikte"
                                   : (NetworkProvider.online && NetworkProvider.pendingMutations > 0
                                      ? (NetworkProvider.syncing ? "sync" : "ausstehend") : "offline")
    readonly property string text: NetworkProvider.text
    readonly property string tone: state_ === "konflikte" ? "error" : state_ === "sync" ? "success" : "warning"
    readonly property color background: AppTheme.toneBackground(tone)
    readonly property color foreground: AppTheme.toneColor(tone)
    property alias sheet: sheet

    implicitWidth: 360
    implicitHeight: label.implicitHeight + 16
    height: shown ? implicitHeight : 0
    opacity: shown ? 1 : 0
    visible: opacity > 0
    clip: true
    Behavior on height { NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }
    Behavior on opacity { NumberAnimation { duration: 300 } }

    Rectangle {
        anchors.fill: parent
        color: banner.background

        Text {
            id: label
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            text: banner.text
            color: banner.foreground
            font.pixelSize: AppTheme.fontSmall + 1
            font.weight: Font.DemiBold
            textFormat: Text.PlainText
        }

        MouseArea {
            anchors.fill: parent
            enabled: banner.state_ === "konflikte"
            cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: sheet.open()
        }
    }

    ConflictListPanel {
        id: sheet
    }
}
