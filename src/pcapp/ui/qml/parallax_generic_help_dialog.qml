// A help page: the image the host sets, a close button and "Done".
import QtQuick

Item {
    id: dialog

    property alias mainImageObject: mainImage

    signal close()

    width: 590
    height: 650
    visible: false

    function show(v) { visible = v }

    Keys.onEscapePressed: close()

    BorderImage {
        anchors.fill: parent
        source: "../images/popup_background.png"
        border { left: 30; top: 30; right: 30; bottom: 30 }
    }

    Image {
        id: mainImage
        objectName: "mainImage"
        y: 40
    }

    ImageButton {
        objectName: "closeButton"
        anchors { top: parent.top; topMargin: 5; right: parent.right; rightMargin: 5 }
        normalImageSource: "../images/close_button_normal.png"
        pressedImageSource: "../images/close_button_activated.png"
        hoverImageSource: "../images/close_button_hover.png"
        onAction: dialog.close()
    }

    BorderButton {
        objectName: "doneButton"
        anchors { right: parent.right; rightMargin: 15; bottom: parent.bottom; bottomMargin: 12 }
        label: qsTr("Done")
        labelMargins: 40
        onAction: dialog.close()
    }
}
