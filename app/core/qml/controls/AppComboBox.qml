import QtQuick
import QtQuick.Controls

// A choice from a list in the theme's palette. The list opens in the window's overlay, outside
// the zoomed page, so it applies the zoom itself (AppTheme.zoom, fed by the Root) and stays as
// wide as the field it belongs to.
ComboBox {
    id: root
    property string placeholder: ""
    implicitHeight: AppTheme.controlHeight
    font.pixelSize: AppTheme.fontBody
    displayText: currentIndex < 0 && placeholder.length > 0 ? placeholder : currentText

    contentItem: Text {
        leftPadding: AppTheme.padding
        rightPadding: root.indicator.width + AppTheme.spacingSmall
        text: root.displayText
        font: root.font
        color: root.currentIndex < 0 ? AppTheme.sub : AppTheme.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }
    indicator: AppIcon {
        x: root.width - width - AppTheme.padding
        y: (root.height - height) / 2
        name: "chevron-down"
        size: AppTheme.icon
        color: AppTheme.sub
    }
    background: Rectangle {
        objectName: "comboBackground"
        radius: AppTheme.radius
        color: AppTheme.input
        border.color: root.activeFocus ? AppTheme.active : AppTheme.border
        border.width: 1
    }
    delegate: ItemDelegate {
        required property int index
        required property var modelData
        width: ListView.view ? ListView.view.width : root.width
        highlighted: root.highlightedIndex === index
        contentItem: Text {
            text: root.textRole && root.model ? (Array.isArray(root.model) ? modelData[root.textRole] : model[root.textRole])
                                                : modelData
            font: root.font
            color: AppTheme.text
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.PlainText
        }
        background: Rectangle { color: highlighted ? AppTheme.chip : AppTheme.card }
    }
    popup: Popup {
        objectName: "comboPopup"
        y: root.height + 4
        width: root.width
        scale: AppTheme.zoom
        transformOrigin: Popup.TopLeft
        padding: 1
        implicitHeight: Math.min(contentItem.implicitHeight + 2, 320)
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: root.popup.visible ? root.delegateModel : null
            currentIndex: root.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle {
            radius: AppTheme.radius
            color: AppTheme.card
            border.color: AppTheme.border
            border.width: 1
        }
    }
}
