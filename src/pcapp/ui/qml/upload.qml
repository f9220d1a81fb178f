// Stand-in for UploadDialog: what the main view uses of it (the upload's uid,
// the story's texts and choices, progress, its functions and signals). Its
// own work replaces this file.
import QtQuick

Item {
    id: dialog
    width: 632
    height: 440
    visible: false
    property string uid: ""
    property var selector: null
    property string name: ""
    property string description: ""
    property bool publicStory: true
    property bool facebookEnabled: false
    property bool postToFacebook: true
    property string facebookMessage: ""
    property real percentage: 0
    property int secondsRemaining: -1
    property bool uploadCanceled: false
    property string dialogState: "CONFIRM"
    property string errorTitle: ""
    property string errorBody: ""
    property string nextState: ""
    signal cancel()
    signal close()
    signal hide()
    signal start()
    signal retry()
    signal associateWithFacebook(string accessToken)
    function show(v) {
        if (v) {
            dialogState = "CONFIRM"
            name = ""
            description = ""
            facebookMessage = ""
            percentage = 0
            secondsRemaining = -1
            uploadCanceled = false
        }
        visible = v
    }
    function showProgress() {
        if (dialogState !== "PROGRESS") {
            percentage = 0
            secondsRemaining = -1
        }
        dialogState = "PROGRESS"
        uploadCanceled = false
        visible = true
    }
    function setCanceled(albumUrl) {
        dialogState = "COMPLETE"
        uploadCanceled = true
    }
    function setComplete(name, albumUrl, postedToFacebook, facebookUid) {
        dialogState = "COMPLETE"
        close()
    }
    function showError(title, body, next) {
        dialogState = "LOGIN_ERROR"
        errorTitle = title
        errorBody = body
        nextState = next
    }
    function associateWithFacebookContinue(errorCode) {
        if (errorCode === 0) {
            facebookEnabled = true
            postToFacebook = true
        }
        dialogState = "CONFIRM"
    }
    function setError(error) {
        percentage = 0
        dialogState = "ERROR"
    }
    Keys.onEscapePressed: close()
}
