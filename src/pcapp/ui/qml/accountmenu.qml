// The account button of the top bar: "Sign In" while signed out; the user's
// name (and Facebook picture) while signed in, with a drawer of "My Online
// Pictures" and "Sign Out". The drawer closes a moment after the mouse has
// left it and the button.
import QtQuick
import com.kelvo.qml

Item {
    id: menu

    property string facebookToken: ""
    property string facebookUid: ""
    property int expandedHeight: 85
    readonly property bool isLoggedIn: state !== "LOGGEDOUT"
    property string label: "Sign In"
    property var server: null
    property bool avatarShown: false
    // The band around the drawer in which the mouse keeps it open.
    readonly property int hoverBand: 30

    signal login()
    signal logout()

    width: 180
    height: 30

    function loggedIn(fullName, fbToken, fbUid) {
        updateFB(fbToken, fbUid)
        state = "LOGGEDIN"
        label = fullName
    }

    function updateFB(fbToken, fbUid) {
        facebookToken = fbToken
        facebookUid = fbUid
        avatarShown = server !== null && String(server.avatarUrl) !== ""
    }

    function loggedOut() {
        facebookToken = ""
        facebookUid = ""
        avatarShown = false
        collapseTimer.stop()
        state = "LOGGEDOUT"
        label = "Sign In"
    }

    function doLogout() {
        close()
        if (ostrevin.showActiveUpload())
            return
        logout()
        loggedOut()
    }

    function close() {
        collapseTimer.stop()
        if (state === "EXPANDED")
            state = "LOGGEDIN"
    }

    function clicked() {
        if (state === "LOGGEDOUT")
            login()
        else if (state === "LOGGEDIN")
            state = "EXPANDED"
        else
            close()
    }

    state: "LOGGEDOUT"
    states: [
        State { name: "LOGGEDOUT" },
        State { name: "LOGGEDIN" },
        State { name: "EXPANDED"; PropertyChanges { target: drawer; height: menu.expandedHeight } }
    ]
    transitions: Transition {
        NumberAnimation { target: drawer; property: "height"; duration: 150; easing.type: Easing.InOutQuad }
    }

    Timer {
        id: collapseTimer
        objectName: "collapseTimer"
        interval: 250
        onTriggered: menu.close()
    }

    // Follows the mouse over the button, the drawer and the band around them.
    MouseArea {
        id: band
        x: -menu.hoverBand
        y: -menu.hoverBand
        width: menu.width + 2 * menu.hoverBand
        height: drawer.height + 2 * menu.hoverBand
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
        onContainsMouseChanged: {
            if (containsMouse)
                collapseTimer.stop()
            else if (menu.state === "EXPANDED")
                collapseTimer.restart()
        }

        BorderImage {
            id: drawer
            objectName: "drawer"
            x: menu.hoverBand
            y: menu.hoverBand
            width: menu.width
            height: button.height
            visible: height > button.height
            source: "../images/button_dropdown_menu.png"
            border { left: 10; top: 10; right: 10; bottom: 10 }

            Column {
                anchors { left: parent.left; leftMargin: 15; top: parent.top; topMargin: button.height + 8 }
                spacing: 8
                visible: drawer.height === menu.expandedHeight
                Repeater {
                    model: [
                        { "text": qsTr("My Online Pictures"), "name": "picturesEntry" },
                        { "text": qsTr("Sign Out"), "name": "signOutEntry" }
                    ]
                    delegate: Text {
                        required property var modelData
                        required property int index
                        objectName: modelData.name
                        text: modelData.text
                        textFormat: Text.PlainText
                        color: entryArea.pressed && entryArea.containsMouse ? ostrevin.buttonTextActiveColor
                             : entryArea.containsMouse ? ostrevin.buttonTextHoverColor
                             : ostrevin.buttonTextNormalColor
                        font { family: "Arial"; pixelSize: 12; bold: true }
                        MouseArea {
                            id: entryArea
                            anchors.fill: parent
                            hoverEnabled: true
                            onReleased: {
                                if (!containsMouse)
                                    return
                                if (parent.index === 0) {
                                    menu.close()
                                    if (menu.server)
                                        menu.server.openKelvoPicturesUrl()
                                } else {
                                    menu.doLogout()
                                }
                            }
                        }
                    }
                }
            }
        }

        ImageButton {
            id: button
            objectName: "accountButton"
            x: menu.hoverBand
            y: menu.hoverBand
            width: menu.width
            height: 30
            normalImageSource: "../images/button_dropdown_normal.png"
            hoverImageSource: "../images/button_dropdown_active.png"
            pressedImageSource: "../images/button_dropdown_pressed.png"
            active: ostrevin.accountMenuEnabled
            onAction: menu.clicked()
            Component.onCompleted: app.setCursorForObject(button, "PointingHandCursor")

            Row {
                anchors { left: parent.left; leftMargin: 10; right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
                spacing: 6
                BorderImage {
                    objectName: "avatar"
                    visible: menu.avatarShown
                    width: 24
                    height: 24
                    anchors.verticalCenter: parent.verticalCenter
                    source: "../images/fb_pic_border.png"
                    border { left: 4; top: 4; right: 4; bottom: 4 }
                    Image {
                        anchors { fill: parent; margins: 2 }
                        source: menu.avatarShown ? String(menu.server.avatarUrl) : ""
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                    }
                }
                Text {
                    objectName: "accountLabel"
                    width: parent.width - (menu.avatarShown ? 30 : 0)
                    anchors.verticalCenter: parent.verticalCenter
                    text: menu.label
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    horizontalAlignment: menu.avatarShown ? Text.AlignLeft : Text.AlignHCenter
                    color: button.hovered ? ostrevin.buttonTextHoverColor : ostrevin.buttonTextNormalColor
                    font { family: "Arial"; pixelSize: 12; bold: true }
                }
            }
        }
    }
}
