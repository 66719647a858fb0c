import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnel.Frame

// Shown by list screens when loading failed. `form` "full": instead of the list; "banner":
// above the cached list. Invisible without an error.
Item {
    id: root
    // The error: a text or an object with `message`.
    property var error: null
    // A plural noun phrase naming what failed, e.g. "Die Zwei-Faktor-Wege".
    property string phrase: ""
    property string form: "full"
    property var colors: ThemeProvider.colors
    signal retry()

    readonly property string errorText: !error ? "" : (typeof error === "string" ? error : (error.message || String(error)))
    visible: !!error
    implicitWidth: form === "banner" ? banner.implicitWidth : full.implicitWidth
    implicitHeight: !visible ? 0 : form === "banner" ? banner.implicitHeight : full.implicitHeight

    ColumnLayout {
        id: full
        visible: root.form !== "banner"
        anchors.centerIn: parent
        width: Math.min(420, root.width - 32)
        spacing: 10
        Icon { Layout.alignment: Qt.AlignHCenter; name: "wifi-off"; size: 40; color: root.colors.warning }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Konnte nicht geladen werden"
            font.pixelSize: 17; font.bold: true; color: root.colors.text
        }
        Text {
            objectName: "fullText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.phrase + " konnten nicht abgerufen werden. Das heißt nicht, dass keine da sind."
            font.pixelSize: 14; color: root.colors.sub
            textFormat: Text.PlainText
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.errorText
            font.pixelSize: 11; color: root.colors.sub
            textFormat: Text.PlainText
        }
        Button {
            objectName: "retryButton"
            Layout.alignment: Qt.AlignHCenter
            text: "Erneut versuchen"
            onClicked: root.retry()
        }
    }

    Rectangle {
        id: banner
        visible: root.form === "banner"
        width: root.width
        implicitWidth: bannerRow.implicitWidth + 24
        implicitHeight: bannerRow.implicitHeight + 16
        color: root.colors.warningBg
        radius: 10
        RowLayout {
            id: bannerRow
            anchors.fill: parent
            anchors.margins: 8
            anchors.leftMargin: 12
            spacing: 10
            Icon { name: "wifi-off"; size: 18; color: root.colors.warning }
            Text {
                objectName: "bannerText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.phrase + " konnten nicht aktualisiert werden. Du siehst den zuletzt gespeicherten Stand — er kann veraltet sein."
                font.pixelSize: 13; color: root.colors.text
                textFormat: Text.PlainText
            }
            Button {
                objectName: "bannerRetryButton"
                text: "Erneut"
                onClicked: root.retry()
            }
        }
    }
}
