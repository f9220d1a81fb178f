// The first backup of a camera's calibration data: its progress, or what
// went wrong, and a button that closes the dialog when it is done.
import QtQuick
import com.kelvo.qml

Item {
    id: dialog
    width: 630
    height: 500
    visible: false
    property string cameraColor: "red"
    property real percentage: 0
    property bool error: false
    property bool spaceError: false
    readonly property bool done: percentage >= 100 || error
    readonly property int fillWidth: Math.floor((350 - 4) * percentage / 100)
    property int hatchOffset: 0
    // The page the banners open; a setting, so that it can follow the site.
    readonly property string learnMoreUrl: String(app.getSetting("ftu/learnMoreUrl", ostrevin.makerSite + "/support/camera-backup"))

    signal close()

    function show(v) {
        if (v) {
            percentage = 0
            error = false
            spaceError = false
        }
        visible = v
    }

    Rectangle { anchors.fill: parent; color: "#292929"; border { width: 1; color: "#0F0F0F" } }

    Image {
        id: camera
        anchors { top: parent.top; topMargin: 30; horizontalCenter: parent.horizontalCenter }
        source: "../images/ftu_camera_" + dialog.cameraColor + ".png"
    }

    Column {
        id: progressColumn
        visible: !dialog.error
        anchors { top: camera.bottom; topMargin: 20; horizontalCenter: parent.horizontalCenter }
        spacing: 15
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: dialog.percentage < 100 ? "../images/ftu_demod_header_before.png" : "../images/ftu_demod_header_after.png"
        }
        BorderImage {
            objectName: "progressBar"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 350
            height: 14
            source: "../images/progress_bar_background_large.png"
            border { left: 3; top: 3; right: 3; bottom: 3 }
            Item {
                id: fill
                objectName: "progressFill"
                x: 2
                y: 2
                width: dialog.fillWidth
                height: parent.height - 4
                clip: true
                BorderImage {
                    anchors.fill: parent
                    source: "../images/progress_bar_fill_large.png"
                    border { left: 3; top: 3; right: 3; bottom: 3 }
                }
                Image {
                    objectName: "hatching"
                    x: dialog.hatchOffset - 12
                    width: parent.width + 24
                    height: parent.height
                    source: "../images/progress_bar_hatching.png"
                    fillMode: Image.Tile
                }
            }
            Timer {
                objectName: "hatchingTimer"
                interval: 400
                repeat: true
                running: dialog.visible && dialog.percentage > 0 && dialog.percentage < 100
                onTriggered: dialog.hatchOffset = (dialog.hatchOffset + 3) % 12
            }
        }
    }

    Image {
        visible: dialog.error
        anchors { top: camera.bottom; topMargin: 20; horizontalCenter: parent.horizontalCenter }
        source: dialog.spaceError ? "../images/ftu_demod_error_space.png" : "../images/ftu_demod_error_general.png"
    }

    Row {
        anchors { bottom: doneButton.top; bottomMargin: 20; horizontalCenter: parent.horizontalCenter }
        spacing: 10
        Repeater {
            model: ["../images/ftu_banner_1.png", "../images/ftu_banner_2.png"]
            delegate: Image {
                source: modelData
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Qt.openUrlExternally(dialog.learnMoreUrl)
                }
            }
        }
    }

    BorderButton {
        id: doneButton
        objectName: "doneButton"
        anchors { bottom: parent.bottom; bottomMargin: 20; horizontalCenter: parent.horizontalCenter }
        label: dialog.error ? qsTr("Skip") : qsTr("Done")
        active: dialog.done
        function updateCursor() { app.setCursorForObject(doneButton, active ? "PointingHandCursor" : "ArrowCursor") }
        onActiveChanged: updateCursor()
        Component.onCompleted: updateCursor()
        onAction: {
            if (dialog.done)
                dialog.close()
        }
    }
}
