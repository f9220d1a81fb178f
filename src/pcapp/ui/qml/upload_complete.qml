// The end of an upload: done (with the story's name) or canceled, and the
// way to the pictures on the web when the story has an address.
import QtQuick
import com.kelvo.qml

Item {
    id: view

    property bool uploadCanceled: false
    property string name: ""
    property string albumUrl: ""
    readonly property string serviceName: String(app.getSetting("Sharing/serviceName", "Kelvo"))

    signal hide()
    signal close()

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
        onAction: view.close()
        Component.onCompleted: app.setCursorForObject(closeButton, "PointingHandCursor")
    }

    Column {
        anchors { fill: parent; leftMargin: 78; rightMargin: 78; topMargin: 60; bottomMargin: 40 }
        spacing: 12

        Text {
            objectName: "headline"
            text: view.uploadCanceled ? qsTr("Your upload has been canceled.") : qsTr("Success! Your upload is done.")
            textFormat: Text.PlainText
            color: "#F6F6F6"
            font { family: "Arial"; pixelSize: 25 }
        }
        Text {
            objectName: "storyName"
            width: parent.width
            visible: !view.uploadCanceled && view.name !== ""
            text: view.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "#F6F6F6"
            font { family: "Arial"; pixelSize: 18; bold: true }
        }
        Text {
            objectName: "albumText"
            width: parent.width
            visible: view.albumUrl !== ""
            text: view.uploadCanceled ? qsTr("Any pictures uploaded before you hit cancel have been posted.")
                                      : qsTr("View your pictures on ") + view.serviceName + qsTr(" and share with friends.")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: "#919191"
            font { family: "Arial"; pixelSize: 12; bold: true }
        }
    }

    BorderButton {
        id: button
        objectName: "completeButton"
        anchors { right: parent.right; rightMargin: 78; bottom: parent.bottom; bottomMargin: 40 }
        label: view.albumUrl !== "" ? qsTr("View Your Pictures") : qsTr("OK")
        labelMargins: view.albumUrl !== "" ? 20 : 40
        onAction: {
            if (view.albumUrl !== "")
                Qt.openUrlExternally(view.albumUrl)
            else
                view.close()
        }
        Component.onCompleted: app.setCursorForObject(button, "PointingHandCursor")
    }
}
