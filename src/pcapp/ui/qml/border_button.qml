// A labelled button on a nine-slice image that stretches with its label:
// normal, hover, pressed and disabled images; a click emits action while the
// button is active.
import QtQuick

Item {
    id: button

    property string normalImageSource: "../images/button_blue_normal.png"
    property string hoverImageSource: "../images/button_blue_active.png"
    property string pressedImageSource: "../images/button_blue_pressed.png"
    property string disabledImageSource: "../images/button_blue_inactive.png"
    property string label: "Test Button"
    property string labelFont: "Arial"
    property color labelColor: "#444444"
    property color labelPressedColor: "#ECECEC"
    property color labelInactiveColor: "#676767"
    property int labelFontSize: 12
    property bool labelBold: true
    property int labelMargins: 15
    property bool labelCenter: true
    property int forcedWidth: 0
    property bool active: true
    readonly property bool hovered: mouse.containsMouse
    readonly property bool pressed: mouse.pressed

    signal action()

    width: forcedWidth > 0 ? forcedWidth : text.implicitWidth + 2 * labelMargins
    height: background.implicitHeight

    BorderImage {
        id: background
        anchors.fill: parent
        border { left: 10; right: 10; top: 0; bottom: 0 }
        source: !button.active ? button.disabledImageSource
              : button.hovered && button.pressed ? button.pressedImageSource
              : button.hovered ? button.hoverImageSource
              : button.normalImageSource
    }

    Text {
        id: text
        anchors { fill: parent; leftMargin: button.labelMargins; rightMargin: button.labelMargins }
        text: button.label
        textFormat: Text.PlainText
        font.family: button.labelFont
        font.pixelSize: button.labelFontSize
        font.bold: button.labelBold
        color: !button.active ? button.labelInactiveColor
             : button.pressed ? button.labelPressedColor
             : button.labelColor
        horizontalAlignment: button.labelCenter ? Text.AlignHCenter : Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        elide: button.forcedWidth > 0 ? Text.ElideRight : Text.ElideNone
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: {
            if (button.active)
                button.action()
        }
    }
}
