// The camera firmware notification: an offer of newer firmware, or the notice
// that the camera must be updated (and why it cannot be now). The manager's
// user data {type, version, releaseNotesUrl} fills the properties; a member
// that is missing or empty keeps what the property holds. It answers once:
// the install button starts the update, closing it unanswered declines.
import QtQuick

NotificationMessage {
    id: notification

    property string type: "NORMAL"
    property string version: ""
    property string releaseNotesUrl: ""
    property bool responded: false
    property string installLabel: ""
    // The support article on updating the camera firmware.
    readonly property string learnMoreUrl: String(app.getSetting("Support/cameraFirmwareUpdateArticle",
                                                                 ostrevin.makerSite + "/support/camera-firmware-update"))

    // The release notes' address comes from the firmware server: only web
    // pages go to the browser.
    function isWebAddress(url) { return /^https?:\/\/[^\s]/i.test(String(url)) }

    function copyUserData() {
        if (userData) {
            var names = ["type", "version", "releaseNotesUrl"]
            for (var i = 0; i < names.length; ++i) {
                var value = userData[names[i]]
                if (value !== undefined && value !== null && String(value) !== "")
                    notification[names[i]] = String(value)
            }
        }
        refresh()
    }

    function refresh() {
        if (type === "REQUIRED") {
            icon = "notification_camera_update.png"
            title = qsTr("Kelvo camera is unsupported")
            body = qsTr("You can continue using the Kelvo camera, but you must update it ")
                + qsTr("in order to import new pictures.")
            linkText = "  Learn more"
            installLabel = qsTr("Update")
        } else if (type === "REQUIRED_NO_CONNECTION") {
            icon = "notification_update_no_internet.png"
            title = qsTr("Kelvo camera cannot be updated")
            body = qsTr("No Internet connection - when you restore connectivity, reconnect ")
                + qsTr("the camera in order to update.  Then, you can import new pictures.")
            linkText = "Learn more"
            installLabel = ""
        } else if (type === "REQUIRED_LOW_BATTERY") {
            icon = "notification_update_no_battery.png"
            title = qsTr("Kelvo camera cannot be updated")
            body = qsTr("Low battery - you must charge the camera battery and reconnect ")
                + qsTr("the camera in order to update or import new pictures.  ")
            linkText = "Learn more"
            installLabel = ""
        } else {
            icon = "notification_camera_update.png"
            title = qsTr("Want to upgrade your camera?")
            body = qsTr("Today is your day.  The Kelvo camera is about to get better. ")
                + qsTr("We recommend upgrading right away.")
            linkText = "  Learn more"
            installLabel = qsTr("Update")
        }
    }

    function install() {
        if (responded)
            return
        responded = true
        ostrevin.startFirmwareUpdate()
    }

    function openReleaseNotes() {
        if (releaseNotesUrl !== "" && isWebAddress(releaseNotesUrl))
            Qt.openUrlExternally(releaseNotesUrl)
    }

    linkLink: learnMoreUrl
    onUserDataChanged: copyUserData()
    Component.onCompleted: copyUserData()
    onClosed: {
        if (responded)
            return
        responded = true
        ostrevin.ignoreFirmwareUpdate()
    }

    BorderImage {
        objectName: "divider"
        x: 150
        width: 350
        border { left: 5; right: 5; top: 0; bottom: 0 }
        anchors { bottom: parent.bottom; bottomMargin: 60 }
        source: "../images/divider.png"
        visible: installButton.visible || releaseNotesButton.visible
    }

    BorderButton {
        id: installButton
        objectName: "installButton"
        x: 150
        anchors { bottom: parent.bottom; bottomMargin: 15 }
        label: notification.installLabel
        visible: notification.version !== ""
        onAction: notification.install()
    }

    BorderButton {
        id: releaseNotesButton
        objectName: "releaseNotesButton"
        x: installButton.visible ? installButton.x + installButton.width + 10 : 150
        anchors { bottom: parent.bottom; bottomMargin: 15 }
        label: qsTr("View Release Notes")
        normalImageSource: "../images/button_gray_normal.png"
        hoverImageSource: "../images/button_gray_active.png"
        pressedImageSource: "../images/button_gray_pressed.png"
        disabledImageSource: "../images/button_gray_inactive.png"
        labelColor: hovered || pressed ? ostrevin.buttonTextActiveColor : ostrevin.buttonTextNormalColor
        visible: notification.releaseNotesUrl !== ""
        onAction: notification.openReleaseNotes()
    }
}
