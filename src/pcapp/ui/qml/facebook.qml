// The Facebook login page in an embedded browser. load() opens Facebook's
// OAuth dialog, which ends by sending the browser to the login-success page
// with the access token (or the refusal) in the address; the view reads it
// from there. The browser keeps its cookies in memory only, in a profile of
// its own that app.clearCookies() empties, so no sign-in outlives the
// session's. The browser is made on the first load: views that never sign in
// through Facebook cost nothing.
import QtQuick
import com.kelvo.qml

FocusScope {
    id: facebook

    property var server: null
    property bool urlParsed: false
    property string loginSuccessUrl: String(endpoints.facebookLoginSuccess)
    property string oauthDialogUrl: String(endpoints.facebookOAuthDialog)
    readonly property alias progress: progressBar
    readonly property var webView: browser.item
    // Longer tokens than this are refused rather than sent on.
    readonly property int maxTokenLength: 4096

    signal accessGranted(string accessToken)
    signal accessDenied()
    signal networkFailure()
    signal close()

    width: 700
    height: 510

    function oauthAddress() {
        var appId = server ? String(server.facebookAppId) : ""
        return oauthDialogUrl + "?client_id=" + encodeURIComponent(appId)
               + "&response_type=token&scope=email,publish_stream,offline_access&display=popup"
               + "&redirect_uri=" + encodeURIComponent(loginSuccessUrl)
    }

    function load() {
        app.clearCookies()
        progressBar.percentage = 0
        progressBar.visible = true
        urlParsed = false
        failureTimer.stop()
        // Every login gets a new browser: one that went back to an earlier
        // page after a failed load would hand on the earlier token again.
        browser.source = ""
        browser.source = "facebook_browser.qml"
        if (browser.item)
            browser.item.url = oauthAddress()
    }

    // Stops the page without a word to the owner.
    function cancelSilently() {
        failureTimer.stop()
        if (browser.item)
            browser.item.url = "about:blank"
    }

    function cancel() {
        cancelSilently()
        close()
    }

    // Whether the address is the login-success page: the page itself, or it
    // followed by its query or fragment (or, for a page given as a bare host,
    // by a path). Another host or page that merely begins with the same text
    // is not.
    function isSuccessAddress(address, success) {
        if (success === "" || address.indexOf(success) !== 0)
            return false
        if (address.length === success.length)
            return true
        var next = address.charAt(success.length)
        if (next === "?" || next === "#")
            return true
        return next === "/" && /^[a-z][a-z0-9+.-]*:\/\/[^\/?#]*$/i.test(success)
    }

    // What an address of the browser means: "none" (not the success page),
    // "close" (the user refused), "denied" (no usable token) or "granted"
    // with the token.
    function readAddress(address, success) {
        address = String(address)
        if (!isSuccessAddress(address, success))
            return { "kind": "none", "token": "" }
        if (address.indexOf("error_reason=user_denied") > 0)
            return { "kind": "close", "token": "" }
        var match = /[?#&]access_token=([^&]*)/.exec(address)
        var token = match ? match[1] : ""
        try {
            token = decodeURIComponent(token)
        } catch (e) {
            token = ""
        }
        if (token === "" || token.length > maxTokenLength || /[\s\x00-\x1f]/.test(token))
            return { "kind": "denied", "token": "" }
        return { "kind": "granted", "token": token }
    }

    // The browser may report the success page more than once; only the first
    // report of a load counts, so a token is handed on once.
    function readNewAddress(address) {
        if (urlParsed)
            return
        var result = readAddress(address, loginSuccessUrl)
        if (result.kind === "none")
            return
        urlParsed = true
        failureTimer.stop()
        if (result.kind === "close")
            close()
        else if (result.kind === "granted")
            accessGranted(result.token)
        else
            accessDenied()
        if (browser.item)
            browser.item.url = "about:blank"
    }

    function showProgress(percent) {
        failureTimer.stop()
        progressBar.text = "Loading"
        progressBar.percentage = percent
        progressBar.visible = percent < 100
    }

    function loadFailed() {
        if (urlParsed)
            return
        progressBar.percentage = 0
        progressBar.visible = true
        failureTimer.restart()
    }

    Keys.onEscapePressed: cancel()

    BorderImage {
        anchors.fill: parent
        source: "../images/popup_background.png"
        border { left: 30; top: 30; right: 30; bottom: 30 }
    }

    ImageButton {
        id: closeButton
        objectName: "closeButton"
        anchors { top: parent.top; topMargin: 25; right: parent.right; rightMargin: 25 }
        normalImageSource: "../images/close_button_normal.png"
        pressedImageSource: "../images/close_button_activated.png"
        hoverImageSource: "../images/close_button_hover.png"
        onAction: facebook.cancel()
        Component.onCompleted: app.setCursorForObject(closeButton, "PointingHandCursor")
    }

    Loader {
        id: browser
        objectName: "browser"
        anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: 50 }
        width: 640
        height: 400
        focus: true
        source: ""
        onLoaded: item.focus = true
    }

    Connections {
        target: browser.item
        function onAddressSeen(address) { facebook.readNewAddress(address) }
        function onProgressSeen(percent) { facebook.showProgress(percent) }
        function onLoadFailed() { facebook.loadFailed() }
    }

    // A redirect may report a failure and then go on: only a failure that no
    // progress follows within five seconds counts.
    Timer {
        id: failureTimer
        interval: 5000
        onTriggered: facebook.networkFailure()
    }

    ProgressBar {
        id: progressBar
        objectName: "progressBar"
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 35 }
        text: "Loading"
        textColor: "#919191"
        lozengeVisible: false
        cancelable: true
        onCanceled: facebook.cancel()
    }
}
