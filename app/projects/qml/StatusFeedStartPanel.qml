import QtQuick
import Tarnel.Account
import Tarnel.Projects

// "Status vom Team" as a start page shows it: the app's feed for the signed-in user's
// Organisation. Takes no room while there is nothing to show.
Item {
    implicitWidth: panel.implicitWidth
    implicitHeight: panel.visible ? panel.implicitHeight : 0

    StatusFeedPanel {
        id: panel
        width: parent.width
        feed: StatusFeed
        organizationId: AuthProvider.organization && AuthProvider.organization.id ? AuthProvider.organization.id : ""
    }
}
