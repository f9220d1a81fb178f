// The upload under way: its progress and the time it still needs. "OK" and
// the close button hide the dialog while the upload goes on.
import QtQuick
import com.kelvo.qml

Item {
    id: view

    property int percentage: 0
    property int secondsRemaining: -1
    readonly property string remainingTime: remainingText(secondsRemaining)

    signal cancel()
    signal hide()

    width: 632
    height: 250

    function remainingText(seconds) {
        if (seconds > 60 && seconds < 90)
            return qsTr("1 minute")
        if (seconds >= 90)
            return Math.floor((seconds + 30) / 60) + qsTr(" minutes")
        return qsTr("less than 1 minute")
    }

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
        onAction: view.hide()
        Component.onCompleted: app.setCursorForObject(closeButton, "PointingHandCursor")
    }

    Item {
        anchors { fill: parent; leftMargin: 78; rightMargin: 78; topMargin: 60; bottomMargin: 40 }

        Text {
            id: message
            text: qsTr("Great! We're uploading your pictures now.")
            textFormat: Text.PlainText
            color: "#F6F6F6"
            font { family: "Arial"; pixelSize: 25 }
        }
        Text {
            id: remaining
            objectName: "remainingText"
            anchors { top: message.bottom; topMargin: 20 }
            text: view.secondsRemaining < 0 ? "Uploading..." : "Your upload will be done in " + view.remainingTime
            textFormat: Text.PlainText
            color: "#919191"
            font { family: "Arial"; pixelSize: 12; bold: true }
        }
        ProgressBarLarge {
            id: bar
            objectName: "progressBar"
            anchors { top: remaining.bottom; topMargin: 9 }
            width: parent.width
            percentage: view.percentage
        }
        Row {
            anchors { right: parent.right; bottom: parent.bottom }
            spacing: 10
            BorderButton {
                id: cancelButton
                objectName: "cancelButton"
                normalImageSource: "../images/button_gray_normal.png"
                hoverImageSource: "../images/button_gray_active.png"
                pressedImageSource: "../images/button_gray_pressed.png"
                disabledImageSource: "../images/button_gray_inactive.png"
                label: qsTr("Cancel")
                labelColor: hovered || pressed ? ostrevin.buttonTextActiveColor : ostrevin.buttonTextNormalColor
                labelMargins: 20
                onAction: view.cancel()
            }
            BorderButton {
                objectName: "okButton"
                label: qsTr("OK")
                labelMargins: 30
                onAction: view.hide()
            }
        }
    }
}
