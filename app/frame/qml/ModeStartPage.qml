import QtQuick
import QtQuick.Layouts
import Tarnel.Core
import Tarnel.Frame

// Start page of a mode until its frame is built: names the mode and the signed-in user, lists
// the screens the areas registered for the mode as buttons and their start panels below, and
// offers the theme and zoom choices and signing out.
Rectangle {
    id: root
    property string mode: "zuvo"          // "zuvo" or "sellan"
    property var auth: null
    property var theme: ThemeProvider
    property var colors: theme ? theme.colors : ({})
    // The areas' buttons and panels for this mode (AreaPages or a stand-in).
    property var pages: AreaPages
    readonly property string role: auth && auth.profile && auth.profile.role ? auth.profile.role : ""
    readonly property var navigation: pages ? pages.navigation(mode, role) : []
    readonly property var panels: pages ? pages.startPanels(mode, role) : []
    // Asks the root to show another route.
    signal navigate(string target)
    readonly property string userName: auth && auth.profile && auth.profile.name ? auth.profile.name
                                     : auth && auth.session && auth.session.email ? auth.session.email : ""
    color: colors.bg || AppTheme.bg

    function askSignOut() {
        AppDialog.alert("Abmelden", "Möchtest du dich wirklich abmelden?", [
            { text: "Abbrechen", style: "cancel" },
            { text: "Abmelden", onPress: function() { if (root.auth) root.auth.signOut() } }
        ])
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 48)
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: Math.min(Math.max(440, root.panels.length > 0 ? 720 : 440), root.width - 48)
            x: (root.width - width) / 2
            y: Math.max(24, (root.height - implicitHeight) / 2)
            spacing: AppTheme.spacing

            AppCard {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Math.min(440, column.width)
                padding: 24
                spacing: AppTheme.spacing

                Text {
                    objectName: "modeTitle"
                    Layout.alignment: Qt.AlignHCenter
                    text: root.mode === "sellan" ? "Sellan" : "Zuvo"
                    font.pixelSize: AppTheme.fontDisplay
                    font.bold: true
                    color: AppTheme.text
                }
                Text {
                    objectName: "userLine"
                    Layout.alignment: Qt.AlignHCenter
                    text: root.userName ? "Angemeldet als " + root.userName : "Angemeldet"
                    font.pixelSize: AppTheme.fontBody
                    color: AppTheme.sub
                    textFormat: Text.PlainText
                }

                Repeater {
                    model: root.navigation
                    AppButton {
                        required property var modelData
                        objectName: "nav_" + modelData.route
                        Layout.fillWidth: true
                        kind: "secondary"
                        iconName: modelData.icon || ""
                        text: modelData.label
                        onClicked: root.navigate(modelData.route)
                        Keys.onReturnPressed: root.navigate(modelData.route)
                        Keys.onEnterPressed: root.navigate(modelData.route)
                    }
                }

                AppSectionHeader { text: "Darstellung"; Layout.topMargin: 12 }
                AppTabBar {
                    Layout.fillWidth: true
                    objectPrefix: "theme_"
                    model: [{ key: "light", label: "Hell" }, { key: "dark", label: "Dunkel" }, { key: "system", label: "System" }]
                    current: root.theme ? root.theme.mode : ""
                    onChosen: key => { if (root.theme) root.theme.setMode(key) }
                }
                AppSectionHeader { text: "Zoom" }
                AppTabBar {
                    Layout.fillWidth: true
                    objectPrefix: "zoom_"
                    model: (root.theme ? root.theme.zoomPresets : []).map(z => ({ key: z, label: Math.round(z * 100) + " %" }))
                    current: root.theme ? root.theme.zoomPresets.find(z => Math.abs(root.theme.zoomLevel - z) < 1e-9) : undefined
                    onChosen: key => { if (root.theme) root.theme.setZoomLevel(key) }
                }

                AppButton {
                    objectName: "signOutButton"
                    Layout.topMargin: 12
                    Layout.fillWidth: true
                    kind: "secondary"
                    iconName: "logout"
                    text: "Abmelden"
                    onClicked: root.askSignOut()
                }
            }

            Repeater {
                model: root.panels
                Loader {
                    required property var modelData
                    objectName: "startPanel"
                    Layout.fillWidth: true
                    source: modelData
                }
            }
        }
    }
}
