// The web session as the main view uses it: its properties and signals, and
// every call recorded in `calls`. The last one made is app.lastServer.
import QtQuick

Item {
    id: session
    property bool loggedIn: false
    property string kelvoUsername: ""
    property string avatarUrl: ""
    property string facebookAccessToken: ""
    property string facebookUid: ""
    property string facebookUsername: ""
    property string facebookName: ""
    property string facebookEmail: ""
    property string facebookAppId: ""
    property string server: "production"
    property var calls: []
    property var uploadNames: ({})
    property var uploadUrls: ({})
    property var postedToFacebook: ({})
    // The uid upload() answers, and the one getActiveUploadUid() answers.
    property string nextUploadUid: "upload-1"
    property string activeUploadUid: ""

    signal loginSuccessful(string fullName)
    signal loginFailure(string errorMessage)
    signal facebookLoginFailure(string errorMessage)
    signal localeSuccessful(var countryList)
    signal registerFailure(string errorMessage)
    signal uploadProgress(string uid, string text, real percentage)
    signal uploadTimeRemaining(string uid, int seconds)
    signal uploadFailure(string uid, string name, string error)
    signal uploadComplete(string uid)
    signal uploadCanceled(string uid)
    signal logCollectProgress(string uid, string text, real percentage)
    signal logCollectComplete(string uid)
    signal authenticationRequired()
    signal facebookInfoUpdated()
    signal supportedVersionsUpdated(string uid)
    signal startUploadSelectedPictures(int errorCode, string errorMessage)
    signal initComplete()
    signal associateWithFacebookConfirmed(int errorCode)

    Component.onCompleted: app.lastServer = session

    function record(name, args) {
        var list = calls.slice()
        list.push(name + "(" + args.join(",") + ")")
        calls = list
    }
    function initialize() { record("initialize", []); initComplete() }
    function setServer(name) { record("setServer", [name]) }
    function setUpdateServer(name) { record("setUpdateServer", [name]) }
    function logout() { record("logout", []); loggedIn = false }
    function login(user, password) { record("login", [user, password]) }
    function loginWithFacebook(token) { record("loginWithFacebook", [token]) }
    function registerUser(fullname, username, email, password, country, subscribe) {
        record("registerUser", [fullname, username, email, password, country, subscribe])
    }
    function associateWithFacebook(token) { record("associateWithFacebook", [token]) }
    function checkLoginStatusForUpload(postToFacebook) { record("checkLoginStatusForUpload", [postToFacebook]) }
    function cancelRequest(uid) { record("cancelRequest", [uid]) }
    function restartRequest(uid) { record("restartRequest", [uid]) }
    function getUploadName(uid) { return uploadNames[uid] !== undefined ? uploadNames[uid] : "" }
    function getUploadUrl(uid) { return uploadUrls[uid] !== undefined ? uploadUrls[uid] : "" }
    function uploadPostedToFacebook(uid) { return postedToFacebook[uid] === true }
    function upload(selector, name, description, publicAlbum, postToFacebook, facebookMessage) {
        record("upload", [name, description, publicAlbum, postToFacebook, facebookMessage])
        return nextUploadUid
    }
    function getActiveUploadUid() { return activeUploadUid }
    function openKelvoPicturesUrl() { record("openKelvoPicturesUrl", []) }
}
