// The notice that this program is too old for the attached camera. The
// manager's user data {type} sets the type when present and not empty. The
// button asks for the program's update (offline, only once the network is
// back); closing it unanswered says so to the root. It answers once.
import QtQuick

NotificationMessage {
    id: notification

    property string type: "NORMAL"
    property bool responded: false
    property string buttonLabel: ""

    function copyUserData() {
        if (userData && userData.type !== undefined && userData.type !== null && String(userData.type) !== "")
            type = String(userData.type)
        refresh()
    }

    function refresh() {
        if (type === "REQUIRED") {
            icon = "notification_desktop_update.png"
            title = qsTr("Kelvo Desktop is out of date")
            body = qsTr("You can continue using the Kelvo Desktop, but you won't be able to import new pictures.")
            buttonLabel = qsTr("Update")
        } else if (type === "REQUIRED_NO_CONNECTION") {
            icon = "notification_update_no_internet.png"
            title = qsTr("Kelvo Desktop cannot be updated")
            body = qsTr("No Internet connection - continue using the Kelvo Desktop, but you won't be able to import new pictures.")
            buttonLabel = qsTr("Try Again")
        } else {
            icon = "notification_desktop_update.png"
            title = qsTr("Kelvo Desktop unsupported")
            body = qsTr("You can continue using the Kelvo Desktop, but you should update as soon as possible.")
            buttonLabel = qsTr("Update")
        }
    }

    function answer() {
        if (responded)
            return
        if (type === "REQUIRED_NO_CONNECTION" && !app.isConnectedToNetwork())
            return
        responded = true
        ostrevin.appUpdateMessageResponse(true, false)
    }

    onUserDataChanged: copyUserData()
    Component.onCompleted: copyUserData()
    onClosed: {
        if (responded)
            return
        responded = true
        ostrevin.appUpdateMessageResponse(false, true)
    }

    BorderImage {
        objectName: "divider"
        x: 150
        width: 350
        border { left: 5; right: 5; top: 0; bottom: 0 }
        anchors { bottom: parent.bottom; bottomMargin: 60 }
        source: "../images/divider.png"
    }

    BorderButton {
        objectName: "updateButton"
        x: 150
        anchors { bottom: parent.bottom; bottomMargin: 15 }
        label: notification.buttonLabel
        onAction: notification.answer()
    }
}
