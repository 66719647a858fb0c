import QtQuick

// Stands in for the account service: the test sets its state; sign-out clears the session.
QtObject {
    property var session: ({})
    property var profile: ({})
    property var organization: ({})
    property bool loaded: false
    property bool mfaPending: false
    property bool passwordRecovery: false
    property int signOutCount: 0

    function signIn(email, password) { return { then: function(cb) {} } }
    function signOut() {
        signOutCount += 1
        session = ({})
        profile = ({})
        organization = ({})
        return { then: function(cb) { cb("") } }
    }
}
