import QtQuick
import QtQuick.Controls
import Tarnel.Host

// Rich text whose links open through the host's link opener (browser, mail or telephone);
// anything else is refused there.
Label {
    id: label
    textFormat: Text.RichText
    wrapMode: Text.Wrap
    onLinkActivated: (link) => Host.openUrl(link)

    HoverHandler {
        enabled: label.hoveredLink !== ""
        cursorShape: Qt.PointingHandCursor
    }
}
