// One row of the process-pictures dialog: the kind's picture, how many
// pictures it holds and a button labelled with the estimated time.
import QtQuick

Item {
    id: row

    property string labelFontFamily: "Arial"
    property string backgroundImageName: ""
    property string foregroundImageName: ""
    property int numPictures: 0
    property string processingDuration: ""
    property string processingLabel: qsTr("estimated time")
    property bool active: true

    signal batchProcessButtonClick()

    width: 490
    height: 70

    BorderImage {
        objectName: "background"
        anchors.fill: parent
        source: row.backgroundImageName !== "" ? "../images/" + row.backgroundImageName : ""
        border { left: 30; top: 30; right: 30; bottom: 30 }
    }

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 15

        Item { width: 5; height: 1 }

        Image {
            objectName: "foreground"
            anchors.verticalCenter: parent.verticalCenter
            width: 238
            height: 49
            source: row.foregroundImageName !== "" ? "../images/" + row.foregroundImageName : ""
            opacity: row.active ? 1 : 0.25
        }

        Item { width: 40; height: 1 }

        Text {
            objectName: "count"
            anchors.verticalCenter: parent.verticalCenter
            width: 35
            text: row.numPictures > 0 ? String(row.numPictures) : ""
            color: "#767676"
            font.family: row.labelFontFamily
            font.pixelSize: 16
        }

        Column {
            width: 85

            Item { width: 1; height: 15 }

            BorderButton {
                objectName: "processButton"
                label: row.processingDuration
                labelFontSize: 13
                active: row.active
                onAction: row.batchProcessButtonClick()
            }

            Text {
                text: row.processingLabel
                color: "#4B4B4B"
                opacity: row.active ? 1 : 0.5
                font.family: row.labelFontFamily
                font.pixelSize: 10
            }
        }
    }
}
