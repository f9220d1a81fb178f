// A rounded text button with a selected look; hovering lightens it.
import QtQuick

Item {
    id: lbutton

    property string text: ""
    property string rightText: ""
    property color normalColor: "#cbcbcb"
    property color hoverColor: "#eeeeee"
    property color selectedColor: "#00afbd"
    property color selectedHoverColor: "#00cfdf"
    property color bkgColor: "#343434"
    property color bkgHoverColor: "#3c3c3c"
    property color textColor: normalColor
    property color boxColor: bkgColor

    signal pressed()

    width: label.width + 20
    height: 26
    state: "NORMAL"

    states: [
        State { name: "NORMAL"; PropertyChanges { target: lbutton; textColor: normalColor; boxColor: bkgColor } },
        State { name: "HOVER"; PropertyChanges { target: lbutton; textColor: hoverColor; boxColor: bkgHoverColor } },
        State { name: "SELECTED_HOVER"; PropertyChanges { target: lbutton; textColor: selectedHoverColor; boxColor: bkgHoverColor } },
        State { name: "SELECTED"; PropertyChanges { target: lbutton; textColor: selectedColor; boxColor: bkgColor } }
    ]

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: lbutton.boxColor
    }

    Text {
        id: label
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        text: lbutton.text
        textFormat: Text.PlainText
        color: lbutton.textColor
        font.family: "Arial"
        font.pixelSize: 14
        font.bold: true
    }

    Text {
        anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
        text: lbutton.rightText
        textFormat: Text.PlainText
        color: lbutton.textColor
        font: label.font
    }

    MouseArea {
        anchors.fill: parent
        enabled: lbutton.enabled
        hoverEnabled: true
        onEntered: {
            if (lbutton.state === "NORMAL")
                lbutton.state = "HOVER"
            else if (lbutton.state === "SELECTED")
                lbutton.state = "SELECTED_HOVER"
        }
        onExited: {
            if (lbutton.state === "HOVER")
                lbutton.state = "NORMAL"
            else if (lbutton.state === "SELECTED_HOVER")
                lbutton.state = "SELECTED"
        }
        onClicked: lbutton.pressed()
    }
}
