// The large progress bar of the dialogs: a fill over the background, with a
// hatching that scrolls while the job runs.
import QtQuick

Item {
    id: progressBarLarge

    property real percentage: 0
    readonly property bool running: visible && percentage > 0 && percentage < 100
    property int hatchingOffset: 0

    width: 439
    height: background.implicitHeight

    BorderImage {
        id: background
        anchors.fill: parent
        source: "../images/progress_bar_background_large.png"
        border { left: 3; right: 3; top: 0; bottom: 0 }
    }

    Item {
        id: fill
        x: 1
        y: 1
        height: parent.height - 2
        width: Math.round((progressBarLarge.width - 2) * Math.max(0, Math.min(progressBarLarge.percentage, 100)) / 100)
        clip: true

        BorderImage {
            anchors.fill: parent
            source: "../images/progress_bar_fill_large.png"
            border { left: 3; right: 3; top: 0; bottom: 0 }
        }

        Image {
            id: hatching
            x: progressBarLarge.hatchingOffset - (implicitWidth > 0 ? implicitWidth : 12)
            width: parent.width + 2 * (implicitWidth > 0 ? implicitWidth : 12)
            height: parent.height
            source: "../images/progress_bar_hatching.png"
            fillMode: Image.Tile
        }
    }

    Timer {
        interval: 400
        repeat: true
        running: progressBarLarge.running
        onTriggered: {
            var tile = hatching.implicitWidth > 0 ? hatching.implicitWidth : 12
            progressBarLarge.hatchingOffset = (progressBarLarge.hatchingOffset + 3) % tile
        }
    }
}
