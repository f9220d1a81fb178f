// The thumbnail-size slider: the minus and plus ends step by 2, a press beside
// the handle jumps by 10 towards the press, and the handle drags; the value
// stays within 0 .. maxValue.
import QtQuick

Item {
    id: slider

    property real value: 0
    property real maxValue: 142
    readonly property real zoomLevel: value / maxValue
    property int minusAreaWidth: 12
    property int plusAreaWidth: 19
    property int handleOffset: 14

    implicitWidth: background.implicitWidth
    implicitHeight: background.implicitHeight

    Component.onCompleted: value = app.getInitialThumbSize()

    function clamp(v) { return Math.max(0, Math.min(v, maxValue)) }

    Image {
        id: background
        anchors.fill: parent
        source: "../images/zoom_slider_bg.png"
    }

    Image {
        id: handle
        x: slider.value + slider.handleOffset
        anchors.verticalCenter: parent.verticalCenter
        source: area.dragging ? "../images/zoom_slider_handle_pressed.png" : "../images/zoom_slider_handle_normal.png"
    }

    MouseArea {
        id: area
        anchors.fill: parent
        enabled: slider.enabled
        property bool dragging: false
        property real pressOffset: 0

        onPressed: function(mouse) {
            dragging = false
            if (mouse.x < slider.minusAreaWidth) {
                slider.value = slider.clamp(slider.value - 2)
            } else if (mouse.x >= slider.width - slider.plusAreaWidth) {
                slider.value = slider.clamp(slider.value + 2)
            } else if (mouse.x >= handle.x && mouse.x < handle.x + handle.width) {
                pressOffset = mouse.x - (handle.x + handle.width / 2)
                dragging = true
            } else if (mouse.x < handle.x) {
                slider.value = slider.clamp(slider.value - 10)
            } else {
                slider.value = slider.clamp(slider.value + 10)
            }
        }
        onPositionChanged: function(mouse) {
            if (dragging)
                slider.value = slider.clamp(mouse.x - (slider.handleOffset + handle.width / 2) - pressOffset)
        }
        onReleased: dragging = false
        onCanceled: dragging = false
    }
}
