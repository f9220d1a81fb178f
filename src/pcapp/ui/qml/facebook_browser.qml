// The browser of the Facebook login, loaded by its address on the first
// login, so that the browser's engine starts only when somebody uses it. Its
// profile keeps cookies in memory only; app.clearCookies() empties it.
import QtQuick
import QtWebEngine

WebEngineView {
    id: browser

    signal addressSeen(string address)
    signal progressSeen(int percent)
    signal loadFailed()

    profile: WebEngineProfile {
        objectName: "facebookProfile"
        offTheRecord: true
    }
    onUrlChanged: addressSeen(String(url))
    onLoadProgressChanged: progressSeen(loadProgress)
    onLoadingChanged: function(info) {
        if (info.status === WebEngineView.LoadFailedStatus)
            loadFailed()
    }
}
