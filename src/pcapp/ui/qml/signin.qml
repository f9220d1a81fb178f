// Stand-in for SigninDialog: what the main view uses of it (the session, the
// error texts and pending flags, its functions, canceled). Its own work
// replaces this file.
import QtQuick

Item {
    id: dialog
    width: 700
    height: 385
    visible: false
    property var server: null
    property string errorText: ""
    property string signupErrorText: ""
    property bool pendingLogin: false
    property bool pendingRegisteration: false
    property string serverName: ""
    property var countries: []
    signal canceled()
    function show(v) {
        if (v) {
            errorText = ""
            signupErrorText = ""
            pendingLogin = false
            pendingRegisteration = false
        }
        visible = v
    }
    function setServerName(name) { serverName = String(name).toLowerCase() }
    function showFacebookOauth() {}
    function facebookLoginFailure(message) { loginFailure(message) }
    function loginFailure(error) {
        errorText = error
        pendingLogin = false
    }
    function getCountries(list) { countries = list }
    Keys.onEscapePressed: canceled()
}
