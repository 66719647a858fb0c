import QtQuick
import Tarnel.Documents

// The documents area's routes inside the office mode; the frame sets `route`. For now one
// screen: "papierkorb", the trash.
Item {
    id: root
    property string route: ""
    property var trash: TrashStore
    signal navigate(string target)
    signal back()

    // The route's last plain segment ("/(sellan)/papierkorb?x" -> "papierkorb").
    readonly property string screen: {
        const parts = route.split(/[?#]/)[0].split("/").filter(s => s.length > 0 && s[0] !== "(")
        return parts.length > 0 ? parts[parts.length - 1] : ""
    }

    Loader {
        id: screenLoader
        anchors.fill: parent
        focus: true
        sourceComponent: root.screen === "papierkorb" ? trashScreen : null
        onLoaded: item.forceActiveFocus()
    }
    Component {
        id: trashScreen
        TrashPage {
            store: root.trash
            onBack: root.back()
        }
    }
}
