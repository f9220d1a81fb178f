// A camera firmware update failed. The close button and "Cancel Update"
// confirm; "contact us" opens the support home page in the browser.
import QtQuick

Item {
    id: dialog
    objectName: "firmwareUpdateErrorDialog"

    // The support home page.
    readonly property string contactUrl: String(app.getSetting("Support/homePage", ostrevin.makerSite + "/support"))

    signal confirmed()

    width: 630
    height: 250
    visible: false

    function show(v) { visible = v }

    BorderImage {
        anchors.fill: parent
        source: "../images/popup_background.png"
        border { left: 30; top: 30; right: 30; bottom: 30 }
    }

    ImageButton {
        objectName: "closeButton"
        anchors { top: parent.top; topMargin: 25; right: parent.right; rightMargin: 25 }
        normalImageSource: "../images/close_button_normal.png"
        pressedImageSource: "../images/close_button_activated.png"
        hoverImageSource: "../images/close_button_hover.png"
        onAction: dialog.confirmed()
    }

    Item {
        id: content
        anchors { fill: parent; leftMargin: 80; rightMargin: 80; topMargin: 60; bottomMargin: 40 }

        Text {
            id: message
            objectName: "message"
            width: parent.width
            text: qsTr("Uh oh. Your camera update failed.")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: "#F6F6F6"
            font.family: "Arial"
            font.pixelSize: 25
        }

        Text {
            objectName: "details"
            anchors { top: message.bottom; topMargin: 30 }
            width: parent.width - 10
            text: qsTr("Please unplug and replug in your camera. ") + qsTr("Please ")
                  + "<a href=\"contact\" style=\"color:#4CACFF; text-decoration:none\">" + qsTr("contact us") + "</a>"
                  + " " + qsTr("if this doesn't work.")
            textFormat: Text.RichText
            wrapMode: Text.WordWrap
            color: "#919191"
            font.family: "Arial"
            font.pixelSize: 12
            font.bold: true
            onLinkActivated: Qt.openUrlExternally(dialog.contactUrl)
        }

        BorderButton {
            objectName: "cancelButton"
            anchors { right: parent.right; bottom: parent.bottom }
            label: qsTr("Cancel Update")
            normalImageSource: "../images/button_gray_normal.png"
            hoverImageSource: "../images/button_gray_active.png"
            pressedImageSource: "../images/button_gray_pressed.png"
            labelColor: hovered || pressed ? ostrevin.buttonTextActiveColor : ostrevin.buttonTextNormalColor
            onAction: dialog.confirmed()
        }
    }
}
