// The star that flies in over the large picture when it is starred, and
// spins away when the star is taken off.
import QtQuick

Item {
    id: starAnimation
    width: star.implicitWidth
    height: star.implicitHeight
    opacity: 0
    visible: opacity > 0
    readonly property bool animating: starOn.running || starOff.running

    function animateStarOn() {
        starOn.stop()
        starOff.stop()
        star.scale = 0.05
        starOn.start()
    }
    function animateStarOff() {
        starOn.stop()
        starOff.stop()
        star.scale = 1.0
        starOff.start()
    }
    function reset() {
        star.rotation = 0
        star.scale = 0.05
        starAnimation.opacity = 0
    }
    function cancel() {
        starOn.stop()
        starOff.stop()
        reset()
    }

    Image {
        id: star
        source: "../images/main_pic_star.png"
        scale: 0.05
    }

    SequentialAnimation {
        id: starOn
        ParallelAnimation {
            NumberAnimation { target: star; property: "rotation"; to: 0; duration: 25; easing.type: Easing.OutQuad }
            NumberAnimation { target: starAnimation; property: "opacity"; to: 1.0; duration: 250; easing.type: Easing.OutQuad }
            NumberAnimation { target: star; property: "scale"; to: 1.0; duration: 250; easing.type: Easing.OutQuad }
        }
        PauseAnimation { duration: 500 }
        NumberAnimation { target: starAnimation; property: "opacity"; to: 0.0; duration: 250; easing.type: Easing.InQuad }
        ScriptAction { script: starAnimation.reset() }
    }

    SequentialAnimation {
        id: starOff
        ParallelAnimation {
            NumberAnimation { target: star; property: "rotation"; to: 0; duration: 75 / 10; easing.type: Easing.InQuad }
            NumberAnimation { target: starAnimation; property: "opacity"; to: 1.0; duration: 75; easing.type: Easing.InQuad }
        }
        PauseAnimation { duration: 500 }
        ParallelAnimation {
            NumberAnimation { target: starAnimation; property: "opacity"; to: 0.0; duration: 250; easing.type: Easing.InQuad }
            NumberAnimation { target: star; property: "scale"; to: 0.0; duration: 250; easing.type: Easing.InQuad }
            NumberAnimation { target: star; property: "rotation"; to: -144; duration: 250; easing.type: Easing.InQuad }
        }
        ScriptAction { script: starAnimation.reset() }
    }
}
