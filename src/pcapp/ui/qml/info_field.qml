// The rows of a picture's capture values in the info panel: title on the
// left, value on the right, a divider under each row but the last. The
// values are the picture's own texts, shown as plain text.
import QtQuick

Column {
    id: infoField
    spacing: 5
    property string dateTaken: "(date)"
    property string shutterSpeed: "(speed)"
    property bool manualShutter: false
    property string iso: "(iso)"
    property bool manualIso: false
    property string fNumber: "(fNumber)"
    property string focalLength: qsTr("(focal length)")
    property string creativeMode: qsTr("(mode)")
    property bool ndFilter: false
    property int depthType: -1
    property color textColor: ostrevin.textNormalColor

    function depthImage(type) {
        if (type === -1)
            return ""
        if (type === 3)
            return "../images/infoPanel_depth_indicator_3.png"
        if (type === 2)
            return "../images/infoPanel_depth_indicator_2.png"
        return "../images/infoPanel_depth_indicator_1.png"
    }

    Repeater {
        model: [
            { title: "Taken", value: infoField.dateTaken, framed: false },
            { title: "Shutter", value: infoField.shutterSpeed, framed: infoField.manualShutter },
            { title: "ISO", value: infoField.iso, framed: infoField.manualIso },
            { title: "F-Stop", value: infoField.fNumber, framed: false },
            { title: "Focal Length", value: infoField.focalLength, framed: false },
            { title: "Mode", value: infoField.creativeMode, framed: false },
            { title: "ND Filter", value: infoField.ndFilter ? "On" : "Off", framed: false }
        ]
        delegate: Column {
            width: infoField.width
            spacing: 5
            Item {
                width: parent.width
                height: 16
                Text {
                    x: 5
                    text: modelData.title
                    textFormat: Text.PlainText
                    font { family: "Arial"; pixelSize: 12; bold: true }
                    color: infoField.textColor
                }
                BorderImage {
                    anchors { fill: valueText; margins: -3 }
                    visible: modelData.framed
                    source: "../images/infoPanel_manual_lines.png"
                    border { left: 4; top: 4; right: 4; bottom: 4 }
                }
                Text {
                    id: valueText
                    objectName: "infoValue" + index
                    anchors { right: parent.right; rightMargin: 5 }
                    text: modelData.value
                    textFormat: Text.PlainText
                    font { family: "Arial"; pixelSize: 12; bold: true }
                    color: infoField.textColor
                }
            }
            Rectangle { width: parent.width; height: 2; color: "#1F1F1F" }
        }
    }
    Item {
        width: infoField.width
        height: 16
        Text {
            x: 5
            text: "Picture Depth"
            textFormat: Text.PlainText
            font { family: "Arial"; pixelSize: 12; bold: true }
            color: infoField.textColor
        }
        Image {
            anchors { right: parent.right; rightMargin: 5; verticalCenter: parent.verticalCenter }
            source: infoField.depthImage(infoField.depthType)
            visible: source != ""
        }
    }
}
