// The modal sign-in dialog: the sign-in and sign-up form, and the Facebook
// login page in its place while that runs. It talks to the web session; the
// main view hands the session's answers back through errorText, the pending
// flags and the functions below.
import QtQuick
import com.kelvo.qml

FocusScope {
    id: dialog

    property var server: null
    property alias errorText: form.errorText
    property alias signupErrorText: form.errorText
    property alias pendingLogin: form.pendingAction
    property alias pendingRegisteration: form.pendingAction
    readonly property alias form: form
    readonly property alias facebook: facebook

    signal canceled()

    width: facebook.width
    height: form.height
    visible: false

    function show(v) {
        if (v) {
            form.emailAddress = ""
            form.password = ""
            errorText = ""
            pendingLogin = false
            form.signin()
            showForm()
        } else {
            facebook.cancelSilently()
            facebook.visible = false
        }
        visible = v
    }

    function setServerName(name) {
        var wanted = String(name).toLowerCase()
        for (var i = 0; i < form.serverNames.length; ++i) {
            if (form.serverNames[i].toLowerCase() === wanted)
                form.server = form.serverNames[i]
        }
    }

    function showForm() {
        facebook.visible = false
        form.visible = true
        if (visible)
            form.forceActiveFocus()
    }

    function showFacebookOauth() {
        server.setServer(form.server)
        form.visible = false
        facebook.visible = true
        facebook.forceActiveFocus()
        facebook.load()
    }

    function facebookLoginFailure(message) {
        if (message !== "No such uid.") {
            loginFailure(message)
            return
        }
        // The service knows no account for this Facebook user: sign up with
        // what Facebook told about them.
        pendingRegisteration = false
        facebook.visible = false
        form.username = server.facebookUsername
        form.name = server.facebookName
        form.emailAddress = server.facebookEmail
        form.signup()
        doRegister()
        showForm()
    }

    function loginFailure(error) {
        errorText = error
        pendingLogin = false
        facebook.visible = false
        form.signin()
        form.visible = true
    }

    function getCountries(list) { form.getCountries(list) }

    function doLogin() {
        errorText = ""
        server.setServer(form.server)
        server.login(form.emailAddress, form.password)
        pendingLogin = true
    }

    function doRegister() {
        signupErrorText = ""
        server.setServer(form.server)
        server.registerUser(form.name, form.username, form.emailAddress, form.password, form.country, false)
        pendingRegisteration = true
    }

    onActiveFocusChanged: {
        if (activeFocus && !facebook.visible)
            form.forceActiveFocus()
    }

    Keys.onEscapePressed: {
        facebook.cancelSilently()
        canceled()
    }

    LoginDialog {
        id: form
        objectName: "loginForm"
        anchors.horizontalCenter: parent.horizontalCenter
        serverSession: dialog.server
        onClose: dialog.canceled()
        onLogin: dialog.doLogin()
        onRegister: dialog.doRegister()
        onLoginWithFacebook: dialog.showFacebookOauth()
    }

    Facebook {
        id: facebook
        objectName: "facebook"
        visible: false
        server: dialog.server
        onAccessGranted: function(accessToken) {
            dialog.errorText = ""
            dialog.server.setServer(form.server)
            dialog.server.loginWithFacebook(accessToken)
            dialog.pendingLogin = true
            dialog.showForm()
        }
        onAccessDenied: dialog.loginFailure(qsTr("Unable to login with Facebook."))
        onNetworkFailure: dialog.loginFailure(qsTr("We can't connect to Facebook. Please check your internet connection and try again."))
        onClose: dialog.showForm()
    }
}
