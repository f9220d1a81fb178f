// The question after an import: delete the imported pictures off the camera?
// It answers once (the buttons answer yes and no, closing it any other way
// no), through the root's deletePictures, which also hides it.
import QtQuick

NotificationMessage {
    id: notification

    property bool responded: false

    function finish(doDelete) {
        if (responded)
            return
        responded = true
        ostrevin.deletePictures(doDelete, remember.checked)
    }

    icon: "notification_delete.png"
    title: qsTr("Your pictures have been imported.")
    body: qsTr("Delete the pictures you just imported off your camera?")
    onClosed: finish(false)

    CheckBox {
        id: remember
        objectName: "rememberCheckBox"
        x: 150
        anchors { bottom: parent.bottom; bottomMargin: 65 }
        text: qsTr("Do this every time")
        color: "#B1B1B1"
    }

    Image {
        x: 150
        width: 350
        anchors { bottom: parent.bottom; bottomMargin: 55 }
        source: "../images/divider.png"
    }

    Row {
        x: 150
        anchors { bottom: parent.bottom; bottomMargin: 15 }
        spacing: 15

        BorderButton {
            objectName: "deleteButton"
            label: qsTr("Delete Pictures")
            onAction: notification.finish(true)
        }

        Text {
            objectName: "dontDeleteButton"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Don't Delete")
            color: "white"
            font.family: "Arial"
            font.pixelSize: 12
            font.bold: true

            MouseArea {
                anchors.fill: parent
                onClicked: notification.finish(false)
            }
        }
    }
}
