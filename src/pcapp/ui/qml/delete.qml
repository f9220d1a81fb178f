// Asks before pictures are deleted: the selected pictures one at a time, and
// "Delete". Return or Enter confirm; Escape and the close button cancel.
import QtQuick

Item {
    id: dialog

    property var selector: null
    property int index: -1
    property int total: 0

    signal canceled()
    signal confirmed()

    width: 395 + 60
    height: 340 + 60
    visible: false

    function show(v) {
        if (v) {
            index = 0
            total = selector ? selector.size : 0
        } else {
            focus = false
            index = -1
            total = 0
        }
        visible = v
    }

    Keys.onReturnPressed: confirmed()
    Keys.onEnterPressed: confirmed()
    Keys.onEscapePressed: canceled()

    BorderImage {
        anchors.fill: parent
        source: "../images/popup_background.png"
        border { left: 30; top: 30; right: 30; bottom: 30 }
    }

    ImageButton {
        objectName: "closeButton"
        anchors { top: parent.top; topMargin: 5; right: parent.right; rightMargin: 5 }
        normalImageSource: "../images/close_button_normal.png"
        pressedImageSource: "../images/close_button_activated.png"
        hoverImageSource: "../images/close_button_hover.png"
        onAction: dialog.canceled()
    }

    Column {
        id: content
        anchors { fill: parent; margins: 50 }
        spacing: 8

        Text {
            text: qsTr("Are you sure?")
            color: "#AFAFAF"
            font.family: "Arial"
            font.pixelSize: 18
            font.bold: true
        }

        Image { width: content.width; source: "../images/divider.png" }

        Text {
            text: qsTr("Deleting a picture cannot be undone.")
            color: "#B1B1B1"
            font.family: "Arial"
            font.pixelSize: 12
        }

        BorderImage {
            width: 142 + 16
            height: 142 + 16
            source: "../images/share_image_shadow.png"
            border { left: 8; top: 8; right: 8; bottom: 8 }

            SelectedThumbnail {
                objectName: "thumbnail"
                x: 8
                y: 8
                width: 142
                height: 142
                selector: dialog.selector
                index: dialog.index
            }
        }

        // Steps through the selection when it holds more than one picture.
        Row {
            spacing: 10
            visible: dialog.total > 1

            Image {
                objectName: "previousButton"
                anchors.verticalCenter: parent.verticalCenter
                opacity: dialog.index > 0 ? 1 : 0.3
                source: "../images/notification_arrow_left.png"
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (dialog.index > 0) --dialog.index
                }
            }

            Text {
                objectName: "pageText"
                anchors.verticalCenter: parent.verticalCenter
                text: (dialog.index + 1) + " of " + dialog.total
                color: "#A4A4A4"
                font.family: "Arial"
                font.pixelSize: 12
                font.bold: true
            }

            Image {
                objectName: "nextButton"
                anchors.verticalCenter: parent.verticalCenter
                opacity: dialog.index + 1 < dialog.total ? 1 : 0.3
                source: "../images/notification_arrow_right.png"
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (dialog.index + 1 < dialog.total) ++dialog.index
                }
            }
        }

        Image { width: content.width; source: "../images/divider.png" }

        Item {
            width: content.width
            height: deleteButton.height

            BorderButton {
                id: deleteButton
                objectName: "deleteButton"
                anchors.right: parent.right
                label: qsTr("Delete")
                labelMargins: 30
                onAction: dialog.confirmed()
            }
        }
    }
}
