// One line of the progress panel: its text (plain: story names and camera or
// server texts come from outside), a small bar while the job runs, a close
// button that cancels a cancelable job or removes a finished one, and an
// information button on information lines.
import QtQuick

Item {
    id: progressBar

    property string uid: ""
    property real percentage: 0
    property string text: ""
    property bool cancelable: false
    property bool infoMessage: false
    property bool lozengeVisible: true
    property color lozengeBackground: "#343434"
    property bool alwaysVisible: false
    property color textColor: "#A4A4A4"
    readonly property bool complete: percentage >= 100

    signal canceled(string uid)
    signal showInfo(string uid)

    width: content.width + 20
    height: lozengeVisible ? 25 : 10

    Rectangle {
        id: lozenge
        anchors.fill: parent
        radius: 10
        color: progressBar.lozengeVisible ? progressBar.lozengeBackground : "transparent"
    }

    Row {
        id: content
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Text {
            id: label
            objectName: "progressText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 300)
            text: progressBar.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: progressBar.textColor
            font.family: "Arial"
            font.pixelSize: 12
        }

        BorderImage {
            id: bar
            anchors.verticalCenter: parent.verticalCenter
            width: 120
            source: "../images/progress_bar_background_small.png"
            border { left: 3; right: 3; top: 3; bottom: 3 }
            visible: progressBar.alwaysVisible || (!progressBar.infoMessage && progressBar.percentage < 100)
            Rectangle {
                x: 1
                y: 1
                height: parent.height - 2
                width: Math.round((bar.width - 2) * Math.max(0, Math.min(progressBar.percentage, 100)) / 100)
                color: "#4CACFF"
            }
        }

        ImageButton {
            id: closeButton
            anchors.verticalCenter: parent.verticalCenter
            normalImageSource: "../images/close_button_normal.png"
            pressedImageSource: "../images/close_button_activated.png"
            hoverImageSource: "../images/close_button_hover.png"
            visible: !progressBar.infoMessage && (progressBar.cancelable || progressBar.complete)
            onAction: {
                if (progressBar.complete)
                    progressBar.destroy()
                else
                    progressBar.canceled(progressBar.uid)
            }
        }

        Rectangle {
            id: infoButton
            objectName: "infoButton"
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            radius: 8
            color: "#4CACFF"
            visible: progressBar.infoMessage
            Text {
                anchors.centerIn: parent
                text: "i"
                color: "#FFFFFF"
                font.family: "Arial"
                font.pixelSize: 11
                font.bold: true
            }
            MouseArea {
                anchors.fill: parent
                onClicked: progressBar.showInfo(progressBar.uid)
            }
        }
    }
}
