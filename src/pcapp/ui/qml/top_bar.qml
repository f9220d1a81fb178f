// The top bar: the library's view toggle, or the picture view's back button
// and "n of m"; in both a spinner or info button for the progress panel,
// and the account menu on the right.
import QtQuick
import com.kelvo.qml

Item {
    id: topBar
    height: 41
    property real eventViewOpacity: 1
    property real picViewOpacity: 0
    property int picIndex: 0
    property int picCount: 0
    readonly property alias isLoggedIn: account.isLoggedIn
    property var server: null
    readonly property alias accountMenu: account
    property alias progressManager: progress
    property alias viewToggle: toggle

    signal login()
    signal logout()
    signal allPicturesToggled(bool on)
    signal starredPicturesToggled(bool on)
    signal parallaxPicturesToggled(bool on)
    signal picViewGoBack()
    signal mousePress()

    function loggedIn(name, fbToken, fbUid) { account.loggedIn(name, fbToken, fbUid) }
    function loggedOut() { account.loggedOut() }
    function updateFB(fbToken, fbUid) { account.updateFB(fbToken, fbUid) }
    function setStarMode(on) { toggle.setStarMode(on) }
    function setParallaxMode(on) { toggle.setParallaxMode(on) }
    function closeMenus() { account.close() }

    // The progress panel's spinner while work runs, or its info button when
    // all is done and lines remain; both toggle the panel.
    component ProgressButton: Item {
        id: progressButton
        property real setOpacity: 1
        width: 24
        height: 24
        Item {
            id: spinner
            objectName: "topBarSpinner"
            anchors.fill: parent
            clip: true
            visible: !progress.allCompleted
            property int frame: 0
            readonly property int frameCount: Math.max(1, Math.floor(strip.implicitHeight / Math.max(1, strip.implicitWidth)))
            Image {
                id: strip
                source: "../images/spinner_small.png"
                y: -spinner.frame * implicitWidth
            }
            Timer {
                interval: 500
                repeat: true
                running: spinner.visible && progressButton.setOpacity === 1
                onTriggered: spinner.frame = (spinner.frame + 1) % spinner.frameCount
            }
        }
        ImageButton {
            anchors.fill: parent
            visible: progress.allCompleted && !progress.empty
            normalImageSource: "../images/progress_info_button.png"
            onAction: progress.toggle()
        }
        MouseArea {
            anchors.fill: parent
            enabled: spinner.visible
            onClicked: progress.toggle()
        }
    }

    BorderImage {
        anchors.fill: parent
        source: "../images/top_bar_bg.png"
        border { left: 8; top: 5; right: 8; bottom: 5 }
    }

    MouseArea {
        anchors.fill: parent
        onPressed: function(mouse) {
            topBar.mousePress()
            mouse.accepted = false
        }
    }

    Item {
        anchors.fill: parent
        opacity: topBar.eventViewOpacity
        visible: opacity > 0
        ViewToggle {
            id: toggle
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            onAllPicturesSelectedChanged: topBar.allPicturesToggled(allPicturesSelected)
            onStarredPicturesSelectedChanged: topBar.starredPicturesToggled(starredPicturesSelected)
            onParallaxPicturesSelectedChanged: topBar.parallaxPicturesToggled(parallaxPicturesSelected)
        }
        ProgressButton {
            x: toggle.x + toggle.width + 10
            anchors.verticalCenter: parent.verticalCenter
            setOpacity: topBar.eventViewOpacity
        }
    }

    Item {
        anchors.fill: parent
        opacity: topBar.picViewOpacity
        visible: opacity > 0
        ImageButton {
            id: backButton
            objectName: "backButton"
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            width: 60
            height: 24
            normalImageSource: "../images/back_button.png"
            onAction: topBar.picViewGoBack()
        }
        ProgressButton {
            x: backButton.x + backButton.width + 10
            anchors.verticalCenter: parent.verticalCenter
            setOpacity: topBar.picViewOpacity
        }
        Item {
            width: 200
            height: parent.height
            anchors.horizontalCenter: parent.horizontalCenter
            Text {
                objectName: "picturePosition"
                anchors.centerIn: parent
                text: topBar.picIndex + " of " + topBar.picCount
                textFormat: Text.PlainText
                font { family: "Arial"; pixelSize: 13; bold: true }
                color: "#AFAFAF"
            }
        }
    }

    AccountMenu {
        id: account
        objectName: "accountMenu"
        anchors { right: parent.right; rightMargin: 20; top: parent.top; topMargin: 4 }
        server: topBar.server
        onLogin: topBar.login()
        onLogout: topBar.logout()
    }

    ProgressManager {
        id: progress
        x: 110
        y: topBar.height + 2
    }
}
