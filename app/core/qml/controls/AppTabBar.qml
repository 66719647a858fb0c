import QtQuick
import QtQuick.Layouts

// A row of tabs on the chip colour; the chosen one is filled in the active colour. `model`:
// [{key, label}]; `current` is the chosen key. Choosing a tab emits `chosen(key)`; the owner
// sets `current` (the owner's state decides, e.g. the theme service). `objectPrefix` names the
// tabs ("<prefix><key>") for tests.
Rectangle {
    id: root
    property var model: []
    property var current: undefined
    property string objectPrefix: ""
    signal chosen(var key)
    implicitWidth: row.implicitWidth + 8
    implicitHeight: AppTheme.controlHeight
    radius: AppTheme.radius + 2
    color: AppTheme.chip

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 4
        spacing: 4
        Repeater {
            model: root.model
            delegate: AppButton {
                required property var modelData
                readonly property bool isCurrent: root.current === modelData.key
                objectName: root.objectPrefix + modelData.key
                // Equal widths, whatever the labels.
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                kind: isCurrent ? "primary" : "text"
                compact: true
                text: modelData.label
                checked: isCurrent
                textColor: isCurrent ? AppTheme.activeText : AppTheme.text
                onClicked: root.chosen(modelData.key)
            }
        }
    }
}
