// The selected picture's metadata and file path, for internal use. Both come
// from the picture's files, so they show as plain text whatever they hold.
import QtQuick

Item {
    id: dialog

    property string metadata: ""
    property string file: ""

    signal close()

    width: 830
    height: 630
    visible: false

    function show(v) {
        copyButton.label = qsTr("Copy to clipboard")
        flick.contentY = 0
        metadataText.deselect()
        visible = v
    }

    Keys.onEscapePressed: close()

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
        onAction: dialog.close()
    }

    Item {
        id: inside
        anchors.centerIn: parent
        width: 800
        height: 600

        Rectangle {
            id: panel
            anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 20; bottom: copyButton.top; bottomMargin: 10 }
            color: appBackgroundColor
            border.color: "#404040"
            border.width: 1

            // Wheel turns gather here and move the text on the next timer tick.
            property real pendingWheel: 0

            Flickable {
                id: flick
                anchors { fill: parent; margins: 8; rightMargin: 24 }
                contentWidth: metadataText.paintedWidth
                contentHeight: metadataText.paintedHeight
                clip: true
                interactive: false

                TextEdit {
                    id: metadataText
                    objectName: "metadataText"
                    width: flick.width
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    text: dialog.metadata
                    color: "#B1B1B1"
                    selectionColor: "#4CACFF"
                    font.family: "Courier New"
                    font.pixelSize: 10
                    font.bold: true
                }
            }

            MouseArea {
                anchors.fill: flick
                acceptedButtons: Qt.NoButton
                onWheel: function(wheel) {
                    panel.pendingWheel += wheel.angleDelta.y
                    wheelTimer.start()
                }
            }

            Timer {
                id: wheelTimer
                interval: 5
                onTriggered: {
                    var bottom = Math.max(0, flick.contentHeight - flick.height)
                    flick.contentY = Math.max(0, Math.min(bottom, flick.contentY - panel.pendingWheel * 0.40))
                    panel.pendingWheel = 0
                }
            }

            ScrollBar {
                anchors { top: flick.top; bottom: flick.bottom; left: flick.right; leftMargin: 5 }
                width: 14
                flickableItem: flick
            }
        }

        Text {
            id: filePath
            objectName: "filePath"
            anchors { left: parent.left; right: copyButton.left; rightMargin: 20; verticalCenter: copyButton.verticalCenter }
            text: dialog.file
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            color: "#4CACFF"
            font.family: "Courier New"
            font.pixelSize: 12
            font.bold: true

            MouseArea {
                id: fileArea
                anchors.fill: parent
                onClicked: app.openFileBrowser(dialog.file)
                Component.onCompleted: app.setCursorForObject(fileArea, "PointingHandCursor")
            }
        }

        BorderButton {
            id: copyButton
            objectName: "copyButton"
            anchors { right: parent.right; bottom: parent.bottom }
            label: qsTr("Copy to clipboard")
            onAction: {
                metadataText.selectAll()
                metadataText.copy()
                label = qsTr("Copied!")
            }
            Component.onCompleted: app.setCursorForObject(copyButton, "PointingHandCursor")
        }
    }
}
