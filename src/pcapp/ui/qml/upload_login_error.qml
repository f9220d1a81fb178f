// A titled message of the upload dialog, dismissed with "OK". Its texts may
// come from the web service, so they show as plain text.
import QtQuick
import com.kelvo.qml

Item {
    id: view

    property string titleText: ""
    property string bodyText: ""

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
        anchors { fill: parent; leftMargin: 78; rightMargin: 78; topMargin: 60; bottomMargin: 80 }
        spacing: 12
        Text {
            objectName: "titleText"
            width: parent.width
            text: view.titleText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "#F6F6F6"
            font { family: "Arial"; pixelSize: 25 }
        }
        Text {
            objectName: "bodyText"
            width: parent.width
            text: view.bodyText
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            maximumLineCount: 5
            elide: Text.ElideRight
            color: "#919191"
            font { family: "Arial"; pixelSize: 12; bold: true }
        }
    }

    BorderButton {
        objectName: "okButton"
        anchors { right: parent.right; rightMargin: 78; bottom: parent.bottom; bottomMargin: 40 }
        label: "OK"
        labelMargins: 40
        onAction: view.hide()
    }
}
