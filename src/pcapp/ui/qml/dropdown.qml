// A drop-down list of texts in a rounded box: a click on the shown text or its
// arrow opens it, a click on an option chooses it and closes it.
import QtQuick

Item {
    id: dropDown

    property var options: []
    property string selected: ""
    property color backgroundColor: "#B0000000"
    property color foregroundColor: "#FFFFFF"
    property color separatorColor: "#585858"
    property string expandedIcon: "../images/arrow_up_signin.png"
    property string collapsedIcon: "../images/arrow_down_cbcbcb.png"
    property string fontFamily: "Arial"
    property int fontSize: 12

    state: "COLLAPSED"
    states: [
        State { name: "COLLAPSED" },
        State { name: "EXPANDED" }
    ]

    function toggle() { state = state === "EXPANDED" ? "COLLAPSED" : "EXPANDED" }

    function selectIndex(index) {
        if (index >= 0 && index < options.length)
            selected = options[index]
        state = "COLLAPSED"
    }

    Component.onCompleted: selectIndex(0)

    width: box.width
    height: box.height

    Rectangle {
        id: box
        radius: 5
        color: dropDown.backgroundColor
        width: content.width + 10
        height: content.height + 5

        Column {
            id: content
            x: 5
            y: 0

            Row {
                id: header
                spacing: 5
                Text {
                    id: shown
                    text: dropDown.selected
                    textFormat: Text.PlainText
                    color: dropDown.foregroundColor
                    font.family: dropDown.fontFamily
                    font.pixelSize: dropDown.fontSize
                    MouseArea { anchors.fill: parent; onClicked: dropDown.toggle() }
                }
                Image {
                    anchors.verticalCenter: shown.verticalCenter
                    source: dropDown.state === "EXPANDED" ? dropDown.expandedIcon : dropDown.collapsedIcon
                    MouseArea { anchors.fill: parent; onClicked: dropDown.toggle() }
                }
            }

            Item {
                width: Math.max(header.width, optionColumn.width)
                height: 10
                visible: dropDown.state === "EXPANDED"
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 1
                    color: dropDown.separatorColor
                }
            }

            Column {
                id: optionColumn
                spacing: 5
                visible: dropDown.state === "EXPANDED"
                Repeater {
                    model: dropDown.options
                    delegate: Text {
                        required property var modelData
                        required property int index
                        text: modelData
                        textFormat: Text.PlainText
                        color: dropDown.foregroundColor
                        font.family: dropDown.fontFamily
                        font.pixelSize: dropDown.fontSize
                        MouseArea { anchors.fill: parent; onClicked: dropDown.selectIndex(parent.index) }
                    }
                }
            }
        }
    }
}
