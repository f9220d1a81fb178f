// A check box with its label; a click anywhere on it toggles it.
import QtQuick

Item {
    id: checkBox

    property bool checked: false
    property string text: ""
    property color color: "#505050"
    property string fontFamily: "Arial"
    property string checkedImage: "../images/checkmark_shareform.png"
    property string uncheckedImage: "../images/checkbox_shareform.png"

    function toggle() { checked = !checked }

    implicitWidth: label.x + label.implicitWidth
    implicitHeight: Math.max(box.implicitHeight, label.implicitHeight + 1)

    Image {
        id: box
        anchors.verticalCenter: parent.verticalCenter
        source: checkBox.checked ? checkBox.checkedImage : checkBox.uncheckedImage
    }

    Text {
        id: label
        x: 20
        anchors { bottom: parent.bottom; bottomMargin: 1 }
        text: checkBox.text
        textFormat: Text.PlainText
        color: checkBox.color
        font.family: checkBox.fontFamily
        font.pixelSize: 12
    }

    MouseArea {
        anchors.fill: parent
        onClicked: checkBox.toggle()
    }
}
