// The progress of a running camera firmware update. The close button and
// "OK" confirm (the update goes on); "Cancel Update", shown while the update
// may still be cancelled, cancels. Every showing starts at 0 %.
import QtQuick

Item {
    id: dialog
    objectName: "firmwareUpdateDialog"

    property int percentage: 0
    // The step's text; kept for the main view, not shown.
    property string longMessage: ""
    property bool cancelable: true

    signal canceled()
    signal confirmed()

    width: 630
    height: 270
    visible: false

    function show(v) {
        percentage = 0
        visible = v
    }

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
            text: dialog.percentage === 100 ? qsTr("Upgrade complete!\nIt is OK to unplug your camera now.")
                                           : qsTr("Magic is happening.\nPlease do not unplug your camera.")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: "#F6F6F6"
            font.family: "Arial"
            font.pixelSize: 25
        }

        Text {
            id: installing
            objectName: "installing"
            anchors { top: message.bottom; topMargin: 30 }
            text: qsTr("Installing")
            visible: dialog.percentage !== 100
            color: "#919191"
            font.family: "Arial"
            font.pixelSize: 12
            font.bold: true
        }

        ProgressBarLarge {
            objectName: "progressBar"
            anchors { top: installing.bottom; topMargin: 9 }
            width: parent.width
            percentage: dialog.percentage
        }

        BorderButton {
            id: cancelButton
            objectName: "cancelButton"
            anchors { right: parent.right; bottom: parent.bottom }
            label: qsTr("Cancel Update")
            normalImageSource: "../images/button_gray_normal.png"
            hoverImageSource: "../images/button_gray_active.png"
            pressedImageSource: "../images/button_gray_pressed.png"
            labelColor: hovered || pressed ? ostrevin.buttonTextActiveColor : ostrevin.buttonTextNormalColor
            visible: dialog.cancelable
            active: dialog.cancelable
            onAction: dialog.canceled()
        }

        BorderButton {
            objectName: "okButton"
            anchors { right: parent.right; bottom: parent.bottom }
            label: qsTr("OK")
            labelMargins: 30
            visible: dialog.percentage === 100 && !cancelButton.visible
            active: visible
            onAction: dialog.confirmed()
        }
    }
}
