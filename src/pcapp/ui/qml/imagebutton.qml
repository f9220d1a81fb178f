// A button drawn by images: normal, hover, pressed, pressed-and-hovered and
// disabled. A plain button fires action on a release inside it after a
// press; a toggle button flips its pressed state and fires action on the
// press, and reset() releases it.
import QtQuick

Item {
    id: button

    property string normalImageSource: ""
    property string disabledImageSource: normalImageSource
    property string hoverImageSource: normalImageSource
    property string pressedImageSource: normalImageSource
    property string pressedHoverImageSource: normalImageSource
    property bool isToggleButton: false
    property bool active: true
    property bool inputEnabled: true
    property bool hasLabel: false
    property string label: ""
    property int labelXOffset: 0
    property int labelYOffset: 0
    property bool hasHoverAnimation: false
    property string hoverAnimationSource: ""
    // The frame of the hover strip shown while hovered; its owner steps it.
    property int hoverAnimationFrame: 0
    property bool pressed: false
    readonly property bool hovered: mouse.containsMouse

    signal action()

    function reset() {
        if (isToggleButton)
            pressed = false
    }

    implicitWidth: image.implicitWidth
    implicitHeight: image.implicitHeight

    Image {
        id: image
        anchors.fill: parent
        source: !button.active ? button.disabledImageSource
              : button.isToggleButton && button.pressed ? (button.hovered ? button.pressedHoverImageSource
                                                                         : button.pressedImageSource)
              : button.pressed && button.hovered ? button.pressedImageSource
              : button.hovered ? button.hoverImageSource
              : button.normalImageSource
    }

    Item {
        anchors.fill: parent
        clip: true
        visible: button.hasHoverAnimation && button.hovered && button.active
        Image {
            source: button.hasHoverAnimation ? button.hoverAnimationSource : ""
            y: -button.hoverAnimationFrame * width
        }
    }

    Text {
        visible: button.hasLabel
        x: button.labelXOffset
        y: button.labelYOffset
        text: button.label
        textFormat: Text.PlainText
        color: "white"
        font.family: "Arial"
        font.pixelSize: 10
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.inputEnabled && button.active
        onPressed: {
            if (button.isToggleButton) {
                button.pressed = !button.pressed
                button.action()
            } else {
                button.pressed = true
            }
        }
        onReleased: {
            if (button.isToggleButton)
                return
            var inside = containsMouse
            button.pressed = false
            if (inside)
                button.action()
        }
        onCanceled: {
            if (!button.isToggleButton)
                button.pressed = false
        }
    }
}
