// A story that did not upload: try again or give up.
import QtQuick
import com.kelvo.qml

Item {
    id: view

    signal retry()
    signal cancel()
    signal hide()

    width: 630
    height: 250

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

    Column {
        anchors { fill: parent; leftMargin: 78; rightMargin: 78; topMargin: 60; bottomMargin: 40 }
        spacing: 12
        Text {
            text: qsTr("Uh oh. Your story didn't upload.")
            textFormat: Text.PlainText
            color: "#F6F6F6"
            font { family: "Arial"; pixelSize: 25 }
        }
        Text {
            text: qsTr("Please check your internet connection and try again.")
            textFormat: Text.PlainText
            color: "#919191"
            font { family: "Arial"; pixelSize: 12; bold: true }
        }
    }

    Row {
        anchors { right: parent.right; rightMargin: 78; bottom: parent.bottom; bottomMargin: 40 }
        spacing: 10
        BorderButton {
            objectName: "cancelUploadButton"
            normalImageSource: "../images/button_gray_normal.png"
            hoverImageSource: "../images/button_gray_active.png"
            pressedImageSource: "../images/button_gray_pressed.png"
            disabledImageSource: "../images/button_gray_inactive.png"
            label: qsTr("Cancel Upload")
            labelColor: hovered || pressed ? ostrevin.buttonTextActiveColor : ostrevin.buttonTextNormalColor
            labelMargins: 20
            onAction: view.cancel()
        }
        BorderButton {
            objectName: "retryButton"
            label: "Retry"
            labelMargins: 30
            onAction: view.retry()
        }
    }
}
