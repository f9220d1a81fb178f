// Stand-in for TopBar: its height, the progress panel it holds, and the
// signals and functions the main view uses. Its own work replaces this file.
import QtQuick
import com.kelvo.qml

Item {
    id: topBar
    height: 41
    property real eventViewOpacity: 1
    property real picViewOpacity: 0
    property int picIndex: 0
    property int picCount: 0
    property bool isLoggedIn: false
    property string fullName: ""
    property string facebookToken: ""
    property string facebookUid: ""
    property alias progressManager: progress

    signal login()
    signal logout()
    signal allPicturesToggled(bool on)
    signal starredPicturesToggled(bool on)
    signal parallaxPicturesToggled(bool on)
    signal picViewGoBack()
    signal mousePress()

    function loggedIn(name, fbToken, fbUid) {
        isLoggedIn = true
        fullName = name
        facebookToken = fbToken
        facebookUid = fbUid
    }
    function loggedOut() {
        isLoggedIn = false
        fullName = ""
        facebookToken = ""
        facebookUid = ""
    }
    function updateFB(fbToken, fbUid) {
        facebookToken = fbToken
        facebookUid = fbUid
    }
    function setStarMode(on) {}
    function setParallaxMode(on) {}
    function closeMenus() {}

    ProgressManager {
        id: progress
        x: 110
        y: topBar.height + 2
    }
}
