import QtQuick
import QtQuick.Layouts
import Tarnel.Core
import Tarnel.Projects

// "Status vom Team": the newest site status reports of the Organisation for the start pages.
// Hidden while there are none. Choosing a row (click, or Enter / Space on the focused row)
// opens the report's dialog.
AppCard {
    id: root
    // The feed store (StatusFeed in the app, a stand-in in tests) and what it shows.
    property var feed: null
    property string organizationId: ""
    property int limit: 12
    readonly property var reports: feed ? feed.reports : []
    readonly property alias dialog: reportDialog

    visible: reports.length > 0
    Layout.fillWidth: true
    spacing: AppTheme.spacingSmall

    function applyFeedSettings() {
        if (!feed)
            return
        if (feed.limit !== limit)
            feed.limit = limit
        // Signing out (no Organisation) stops the feed too.
        if (feed.organizationId !== organizationId)
            feed.organizationId = organizationId
    }
    onFeedChanged: applyFeedSettings()
    onOrganizationIdChanged: applyFeedSettings()
    onLimitChanged: applyFeedSettings()
    Component.onCompleted: applyFeedSettings()

    RowLayout {
        spacing: 8
        AppIcon { name: "flag"; size: AppTheme.iconSmall; color: AppTheme.text }
        Text {
            objectName: "feedTitle"
            text: "Status vom Team"
            font.pixelSize: AppTheme.fontHeading
            font.bold: true
            color: AppTheme.text
            textFormat: Text.PlainText
        }
    }

    Repeater {
        model: root.reports
        delegate: Rectangle {
            id: row
            required property var modelData
            required property int index
            objectName: "reportRow_" + index
            Layout.fillWidth: true
            implicitHeight: rowColumn.implicitHeight + 16
            radius: AppTheme.radius
            color: activeFocus || mouse.containsMouse ? AppTheme.chip : "transparent"
            border.width: activeFocus ? 2 : 0
            border.color: AppTheme.info
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: modelData.site + ", " + modelData.phrase
            Keys.onReturnPressed: reportDialog.openFor(modelData)
            Keys.onEnterPressed: reportDialog.openFor(modelData)
            Keys.onSpacePressed: reportDialog.openFor(modelData)

            MouseArea {
                id: mouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: reportDialog.openFor(row.modelData)
            }
            ColumnLayout {
                id: rowColumn
                x: 8
                y: 8
                width: parent.width - 16
                spacing: 3
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    AppChip { text: row.modelData.phrase; tone: row.modelData.tone }
                    Text {
                        objectName: "rowSite"
                        Layout.fillWidth: true
                        text: row.modelData.site
                        elide: Text.ElideRight
                        font.pixelSize: AppTheme.fontBody
                        font.bold: true
                        color: AppTheme.text
                        textFormat: Text.PlainText
                    }
                }
                Text {
                    Layout.fillWidth: true
                    visible: row.modelData.status === "blockiert" && !!row.modelData.note
                    text: row.modelData.note || ""
                    wrapMode: Text.Wrap
                    font.pixelSize: AppTheme.fontSmall
                    color: AppTheme.error
                    textFormat: Text.PlainText
                }
                Text {
                    Layout.fillWidth: true
                    visible: !!row.modelData.admin_note
                    text: "Notiz: " + (row.modelData.admin_note || "")
                    wrapMode: Text.Wrap
                    font.pixelSize: AppTheme.fontSmall
                    color: AppTheme.sub
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "rowAuthor"
                    Layout.fillWidth: true
                    text: (row.modelData.authorName || "") + " · " + (row.modelData.timeText || "")
                    font.pixelSize: AppTheme.fontCaption
                    color: AppTheme.sub
                    textFormat: Text.PlainText
                }
            }
        }
    }

    StatusReportDialog {
        id: reportDialog
        feed: root.feed
    }
}
