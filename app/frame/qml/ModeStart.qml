import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnel.Core
import Tarnel.Frame

// Start screen of a mode until its frame is built: names the mode and the signed-in user,
// offers the theme and zoom choices and signing out.
Rectangle {
    id: root
    property string mode: "zuvo"          // "zuvo" or "sellan"
    property var auth: null
    property var theme: ThemeProvider
    property var colors: theme ? theme.colors : ({})
    readonly property string userName: auth && auth.profile && auth.profile.name ? auth.profile.name
                                     : auth && auth.session && auth.session.email ? auth.session.email : ""
    color: colors.bg

    function askSignOut() {
        AppDialog.alert("Abmelden", "Möchtest du dich wirklich abmelden?", [
            { text: "Abbrechen", style: "cancel" },
            { text: "Abmelden", onPress: function() { if (root.auth) root.auth.signOut() } }
        ])
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(420, root.width - 48)
        spacing: 14

        Text {
            objectName: "modeTitle"
            Layout.alignment: Qt.AlignHCenter
            text: root.mode === "sellan" ? "Sellan" : "Zuvo"
            font.pixelSize: 34
            font.bold: true
            color: root.colors.text
        }
        Text {
            objectName: "userLine"
            Layout.alignment: Qt.AlignHCenter
            text: root.userName ? "Angemeldet als " + root.userName : "Angemeldet"
            font.pixelSize: 15
            color: root.colors.sub
            textFormat: Text.PlainText
        }

        Text { text: "Darstellung"; font.pixelSize: 13; font.bold: true; color: root.colors.sub; Layout.topMargin: 12 }
        RowLayout {
            spacing: 8
            Repeater {
                model: [{ key: "light", label: "Hell" }, { key: "dark", label: "Dunkel" }, { key: "system", label: "System" }]
                delegate: Button {
                    required property var modelData
                    objectName: "theme_" + modelData.key
                    text: modelData.label
                    checkable: true
                    checked: root.theme && root.theme.mode === modelData.key
                    onClicked: if (root.theme) root.theme.setMode(modelData.key)
                }
            }
        }
        Text { text: "Zoom"; font.pixelSize: 13; font.bold: true; color: root.colors.sub }
        RowLayout {
            spacing: 8
            Repeater {
                model: root.theme ? root.theme.zoomPresets : []
                delegate: Button {
                    required property var modelData
                    objectName: "zoom_" + modelData
                    text: Math.round(modelData * 100) + " %"
                    checkable: true
                    checked: root.theme && Math.abs(root.theme.zoomLevel - modelData) < 1e-9
                    onClicked: if (root.theme) root.theme.setZoomLevel(modelData)
                }
            }
        }

        Button {
            objectName: "signOutButton"
            Layout.topMargin: 12
            Layout.fillWidth: true
            text: "Abmelden"
            onClicked: root.askSignOut()
        }
    }
}
