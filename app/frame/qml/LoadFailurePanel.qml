import QtQuick
import QtQuick.Layouts
import Tarnel.Core

// Shown by list screens when loading failed. `form` "full": instead of the list; "banner":
// above the cached list. Invisible without an error.
Item {
    id: root
    // The error: a text or an object with `message`.
    property var error: null
    // A plural noun phrase naming what failed, e.g. "Die Zwei-Faktor-Wege".
    property string phrase: ""
    property string form: "full"
    signal retry()

    readonly property string errorText: !error ? "" : (typeof error === "string" ? error : (error.message || String(error)))
    visible: !!error
    implicitWidth: form === "banner" ? banner.implicitWidth : full.implicitWidth
    implicitHeight: !visible ? 0 : form === "banner" ? banner.implicitHeight : full.implicitHeight

    AppEmptyState {
        id: full
        visible: root.form !== "banner"
        anchors.centerIn: parent
        width: Math.min(420, root.width - 32)
        iconName: "wifi-off"
        iconColor: AppTheme.warning
        title: "Konnte nicht geladen werden"
        text: root.phrase + " konnten nicht abgerufen werden. Das heißt nicht, dass keine da sind."
        detail: root.errorText
        actionText: "Erneut versuchen"
        textName: "fullText"
        actionName: "retryButton"
        onAction: root.retry()
    }

    Rectangle {
        id: banner
        visible: root.form === "banner"
        width: root.width
        implicitWidth: bannerRow.implicitWidth + 24
        implicitHeight: bannerRow.implicitHeight + 16
        color: AppTheme.warningBg
        radius: AppTheme.radius
        RowLayout {
            id: bannerRow
            anchors.fill: parent
            anchors.margins: 8
            anchors.leftMargin: 12
            spacing: 10
            AppIcon { name: "wifi-off"; size: AppTheme.iconSmall; color: AppTheme.warning }
            Text {
                objectName: "bannerText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.phrase + " konnten nicht aktualisiert werden. Du siehst den zuletzt gespeicherten Stand — er kann veraltet sein."
                font.pixelSize: AppTheme.fontSmall
                color: AppTheme.text
                textFormat: Text.PlainText
            }
            AppButton {
                objectName: "bannerRetryButton"
                kind: "secondary"
                compact: true
                text: "Erneut"
                onClicked: root.retry()
            }
        }
    }
}
