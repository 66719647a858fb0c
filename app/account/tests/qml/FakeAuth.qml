import QtQuick

// Stands in for the account service: records calls and answers when the test says so.
QtObject {
    id: fake
    property bool mfaPending: false
    property bool hasMfaEnabled: false
    property var organization: ({})
    property int callCount: 0
    property string lastName: ""
    property var lastArgs: []
    property var names: []
    property var pendingCallback: null

    function thenable(name, args) {
        callCount += 1
        lastName = name
        lastArgs = args
        names = names.concat([name])
        return { then: function(cb) { fake.pendingCallback = cb } }
    }
    // Answers in the service's result shape {ok, queued, value, error: {message}}: a text is the
    // failure's message ("" = success); an invitation check {valid, name, error} becomes its value.
    function answer(value) {
        const cb = pendingCallback
        pendingCallback = null
        if (cb)
            cb(fake.asResult(value))
    }
    function asResult(value) {
        if (typeof value === "string")
            return value.length === 0 ? { ok: true, queued: false }
                                      : { ok: false, queued: false, error: { message: value, code: "", status: 0 } }
        if (value && value.error)
            return { ok: false, queued: false, error: { message: value.error, code: "", status: 0 } }
        return { ok: true, queued: false, value: { valid: !!value.valid, name: value.name || "" } }
    }
    function lastCall() { return callCount > 0 ? { name: lastName, args: lastArgs } : null }

    function signIn(email, password) { return thenable("signIn", [email, password]) }
    function verifyMfa(code) { return thenable("verifyMfa", [code]) }
    function validateInviteCode(code) { return thenable("validateInviteCode", [code]) }
    function validateInvitationToken(token) { return thenable("validateInvitationToken", [token]) }
    function registerAsAdmin(name, orgName, email, password, token, trade, details, birthday, acceptedAt) {
        return thenable("registerAsAdmin", [name, orgName, email, password, token, trade, details, birthday, acceptedAt])
    }
    function registerAsMember(name, code, email, password, birthday, acceptedAt) {
        return thenable("registerAsMember", [name, code, email, password, birthday, acceptedAt])
    }
    function resendConfirmation(email) { return thenable("resendConfirmation", [email]) }
}
