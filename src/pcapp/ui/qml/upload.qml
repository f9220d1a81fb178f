// The modal upload dialog: the story's confirmation, the progress, the end,
// a network failure, a titled message, and the Facebook login that ties a
// Facebook account to the user. Each state shows one page and takes its size.
import QtQuick
import com.kelvo.qml

FocusScope {
    id: dialog

    property string uid: ""
    property var selector: null
    property var server: null
    property alias name: confirmation.name
    property alias description: confirmation.description
    property alias publicStory: confirmation.publicStory
    property alias facebookEnabled: confirmation.facebookEnabled
    property alias postToFacebook: confirmation.postToFacebook
    readonly property alias facebookMessage: confirmation.facebookMessage
    property alias percentage: progressView.percentage
    property alias secondsRemaining: progressView.secondsRemaining
    property alias uploadCanceled: completeView.uploadCanceled
    property string stateToUseAfterShowingError: "CONFIRM"
    readonly property string postToFacebookKey: "Preferences/Sharing/PostToFacebook"
    readonly property string publicStoryKey: "Preferences/Sharing/PublicStory"
    readonly property string serviceName: confirmation.serviceName
    readonly property Item page: state === "PROGRESS" ? progressView
                               : state === "COMPLETE" ? completeView
                               : state === "ERROR" ? errorView
                               : state === "FACEBOOK" ? facebook
                               : state === "LOGIN_ERROR" ? messageView
                               : confirmation

    signal cancel()
    signal close()
    signal hide()
    signal start()
    signal retry()
    signal associateWithFacebook(string accessToken)

    width: page.width
    height: page.height
    visible: false

    function readSetting(key) {
        var value = app.getSetting(key, true)
        return value === true || value === "true" || value === 1 || value === "1"
    }

    function storeSettings() {
        app.setSetting(postToFacebookKey, postToFacebook)
        app.setSetting(publicStoryKey, publicStory)
    }

    function show(v) {
        if (v) {
            state = "CONFIRM"
            name = ""
            description = ""
            postToFacebook = readSetting(postToFacebookKey)
            publicStory = readSetting(publicStoryKey)
            confirmation.index = 0
            percentage = 0
            secondsRemaining = -1
            uploadCanceled = false
        } else {
            confirmation.index = -1
            facebook.cancelSilently()
        }
        visible = v
    }

    function showProgress() {
        if (state !== "PROGRESS") {
            percentage = 0
            secondsRemaining = -1
        }
        state = "PROGRESS"
        uploadCanceled = false
        visible = true
    }

    function setCanceled(albumUrl) {
        completeView.name = ""
        completeView.albumUrl = albumUrl
        uploadCanceled = true
        state = "COMPLETE"
    }

    function setComplete(name, albumUrl, postedToFacebook, facebookUid) {
        completeView.name = name
        completeView.albumUrl = albumUrl
        uploadCanceled = false
        state = "COMPLETE"
        visible = false
        close()
    }

    function showError(title, body, nextState) {
        messageView.titleText = title
        messageView.bodyText = body
        stateToUseAfterShowingError = nextState
        state = "LOGIN_ERROR"
    }

    function errorDismissed() {
        if (stateToUseAfterShowingError === "FACEBOOK_SIGNIN")
            ostrevin.showFacebookSignIn()
        else
            state = stateToUseAfterShowingError
    }

    function associateWithFacebookContinue(errorCode) {
        if (errorCode === 0) {
            facebookEnabled = true
            postToFacebook = true
            state = "CONFIRM"
            return
        }
        var body
        if (errorCode === 2)
            body = qsTr("You are logged in as ") + (server ? server.kelvoUsername : "")
                   + qsTr(", but the Facebook account you're trying to use is associated with another account already.  Please log out and either login with the right ")
                   + serviceName + qsTr(" account or you can login using Facebook.")
        else if (errorCode === 3)
            body = qsTr("We don't have permission to post to your Facebook wall. Please log in with Facebook again and allow us to post on your behalf.")
        else
            body = qsTr("Please check your internet connection and try again.")
        showError(qsTr("Unable to sign in using this Facebook account."), body, "CONFIRM")
    }

    function setError(error) {
        percentage = 0
        state = "ERROR"
    }

    onActiveFocusChanged: {
        if (activeFocus)
            page.forceActiveFocus()
    }
    onStateChanged: {
        if (state === "FACEBOOK")
            facebook.load()
        else
            facebook.cancelSilently()
        if (activeFocus)
            page.forceActiveFocus()
    }

    Keys.onEscapePressed: close()

    state: "CONFIRM"
    states: [
        State { name: "CONFIRM" },
        State { name: "PROGRESS" },
        State { name: "COMPLETE" },
        State { name: "ERROR" },
        State { name: "FACEBOOK" },
        State { name: "LOGIN_ERROR" }
    ]

    UploadConfirmation {
        id: confirmation
        objectName: "confirmation"
        visible: dialog.page === confirmation
        selector: dialog.selector
        onCancel: {
            dialog.storeSettings()
            dialog.close()
        }
        onStart: {
            dialog.state = "PROGRESS"
            dialog.storeSettings()
            dialog.start()
        }
        onFacebookLogin: dialog.state = "FACEBOOK"
    }

    UploadProgress {
        id: progressView
        objectName: "progress"
        visible: dialog.page === progressView
        onCancel: dialog.cancel()
        onHide: dialog.hide()
    }

    UploadComplete {
        id: completeView
        objectName: "complete"
        visible: dialog.page === completeView
        onHide: dialog.hide()
        onClose: dialog.close()
    }

    UploadError {
        id: errorView
        objectName: "error"
        visible: dialog.page === errorView
        onRetry: dialog.retry()
        onCancel: dialog.cancel()
        onHide: dialog.hide()
    }

    UploadLoginError {
        id: messageView
        objectName: "message"
        visible: dialog.page === messageView
        onHide: dialog.errorDismissed()
    }

    Facebook {
        id: facebook
        objectName: "facebook"
        visible: dialog.page === facebook
        server: dialog.server
        onAccessGranted: function(accessToken) { dialog.associateWithFacebook(accessToken) }
        onAccessDenied: dialog.state = "CONFIRM"
        onClose: dialog.state = "CONFIRM"
        // Facebook could not be reached: said as for a verdict that did not come.
        onNetworkFailure: dialog.associateWithFacebookContinue(-1)
    }
}
