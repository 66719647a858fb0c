import QtQuick
import QtQuick.Controls
import Tarnel.Core

// The strip at the top of every screen: offline, changes waiting, or changes the backend
// refused. It finds the process-wide network service itself; the frame only mounts it and may
// bind `dark` to its theme. Tapping the red strip opens the list of refused changes.
Item {
    id: banner

    property bool dark: false
    // Light colours as given; the dark theme's error, success and warning colours.
    property color errorBackground: dark ? "#450a0a" : "#fef2f2"
    property color errorText: dark ? "#f87171" : "#dc2626"
    property color successBackground: dark ? "#052e16" : "#dcfce7"
    property color successText: dark ? "#4ade80" : "#16a34a"
    property color warningBackground: dark ? "#451a03" : "#fffbeb"
    property color warningText: dark ? "#fbbf24" : "#d97706"

    readonly property bool shown: !NetworkProvider.online || NetworkProvider.pendingMutations > 0
                                  || NetworkProvider.conflictCount > 0
    // First match wins: conflicts, syncing, pending, offline.
    readonly property string state_: NetworkProvider.conflictCount > 0 ? "konflikte"
                                   : (NetworkProvider.online && NetworkProvider.pendingMutations > 0
                                      ? (NetworkProvider.syncing ? "sync" : "ausstehend") : "offline")
    readonly property string text: NetworkProvider.text
    readonly property color background: state_ === "konflikte" ? errorBackground
                                      : state_ === "sync" ? successBackground : warningBackground
    readonly property color foreground: state_ === "konflikte" ? errorText
                                      : state_ === "sync" ? successText : warningText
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

        Label {
            id: label
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            text: banner.text
            color: banner.foreground
            font.weight: Font.DemiBold
        }

        MouseArea {
            anchors.fill: parent
            enabled: banner.state_ === "konflikte"
            cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: sheet.open()
        }
    }

    KonfliktListe {
        id: sheet
        dark: banner.dark
    }
}
