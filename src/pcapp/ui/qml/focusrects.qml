// A refocus crosshair of three nested squares that fade in one after the
// other and out again.
import QtQuick

Item {
    id: focusRects
    visible: false
    width: outer.implicitWidth
    height: outer.implicitHeight
    property real animScale: 1.0
    property int durationMs: 50

    signal animationComplete()

    function animate() {
        sequence.stop()
        outer.opacity = 0
        middle.opacity = 0
        inner.opacity = 0
        visible = true
        sequence.start()
    }
    function centerOn(cx, cy) {
        x = cx - width / 2
        y = cy - height / 2
    }
    function getCenterX() { return x + width / 2 }
    function getCenterY() { return y + height / 2 }

    Image { id: outer; anchors.centerIn: parent; source: "../images/refocus_crosshair_outer_square.png"; scale: focusRects.animScale; opacity: 0 }
    Image { id: middle; anchors.centerIn: parent; source: "../images/refocus_crosshair_middle_square.png"; scale: focusRects.animScale; opacity: 0 }
    Image { id: inner; anchors.centerIn: parent; source: "../images/refocus_crosshair_inner_square.png"; scale: focusRects.animScale; opacity: 0 }

    SequentialAnimation {
        id: sequence
        NumberAnimation { target: outer; property: "opacity"; to: 1; duration: focusRects.durationMs }
        NumberAnimation { target: middle; property: "opacity"; to: 1; duration: focusRects.durationMs }
        NumberAnimation { target: inner; property: "opacity"; to: 1; duration: focusRects.durationMs }
        NumberAnimation { target: outer; property: "opacity"; to: 0; duration: 5 * focusRects.durationMs }
        ScriptAction {
            script: {
                focusRects.animationComplete()
                focusRects.visible = false
            }
        }
    }
}
