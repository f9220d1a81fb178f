// The bottom bar: the library's controls (thumbnail size, Process, Star,
// Share) and the picture view's (Delete, Rotate, Process, Info, Filters,
// Star, Share), cross-faded by opacity. Info and Filters are never pressed
// together.
import QtQuick
import com.kelvo.qml

Item {
    id: bottomBar
    height: 56
    property real eventViewOpacity: 1
    property real picViewOpacity: 0
    property alias eventViewSlider: slider
    property var selector: null
    property bool picViewAllowInteraction: false
    property bool enableProcessing: false
    property bool processing: false
    property bool picViewReverseRotate: false
    readonly property bool infoPressed: infoButton.pressed
    readonly property bool filtersPressed: filtersButton.pressed
    property alias infoButton: infoButton
    property alias filtersButton: filtersButton
    // Bound to the selection's notifying size: a call of its counting
    // function would be read once and never again.
    readonly property bool hasSelection: selector && selector.size !== undefined ? selector.size > 0 : false

    signal mousePress()
    signal processForParallax()
    signal eventViewStarAction()
    signal picViewUpdateThumbnail()
    signal picViewRotateAction()
    signal picViewStarAction()
    signal edofStateChanged(bool pressed)
    signal infoShownChanged(bool pressed)
    signal filtersShownChanged(bool pressed)

    function cancelEdof() { edofButton.pressed = false }
    function toggleInfoShown() {
        if (filtersButton.pressed) {
            filtersButton.pressed = false
            filtersShownChanged(false)
        }
        infoButton.pressed = !infoButton.pressed
        infoShownChanged(infoButton.pressed)
    }
    function toggleFiltersShown() {
        if (infoButton.pressed) {
            infoButton.pressed = false
            infoShownChanged(false)
        }
        filtersButton.pressed = !filtersButton.pressed
        filtersShownChanged(filtersButton.pressed)
    }

    // An image button with its label under it.
    component BarButton: Item {
        id: barButton
        property alias icon: button.normalImageSource
        property alias label: caption.text
        property alias isToggleButton: button.isToggleButton
        property alias pressed: button.pressed
        property bool active: true
        signal action()
        width: Math.max(button.width, caption.implicitWidth)
        height: 46
        ImageButton {
            id: button
            objectName: "button_" + caption.text
            anchors.horizontalCenter: parent.horizontalCenter
            y: 4
            width: 28
            height: 24
            active: barButton.active
            onAction: barButton.action()
        }
        Text {
            id: caption
            anchors { horizontalCenter: parent.horizontalCenter; top: button.bottom; topMargin: 3 }
            textFormat: Text.PlainText
            font { family: "Arial"; pixelSize: 11; bold: true }
            color: barButton.active ? "#838383" : "#535353"
        }
    }

    BorderImage {
        anchors.fill: parent
        source: lfePosix ? "../images/bottom_bar_bg.png" : "../images/bottom_bar_bg_win.png"
        border { left: 5; top: 5; right: 14; bottom: 20 }
    }

    MouseArea {
        anchors.fill: parent
        onPressed: function(mouse) {
            bottomBar.mousePress()
            mouse.accepted = false
        }
    }

    // The library's controls.
    Item {
        anchors.fill: parent
        opacity: bottomBar.eventViewOpacity
        visible: opacity > 0
        Slider {
            id: slider
            x: 20
            anchors.verticalCenter: parent.verticalCenter
        }
        Row {
            anchors { right: parent.right; rightMargin: 20; verticalCenter: parent.verticalCenter }
            spacing: 10
            BarButton {
                label: "Process"
                icon: "../images/bar_process.png"
                active: bottomBar.hasSelection && bottomBar.selector.hasDisabledPic === true
                onAction: bottomBar.processForParallax()
            }
            BarButton {
                label: "Star"
                icon: "../images/bar_star.png"
                active: bottomBar.hasSelection
                onAction: bottomBar.eventViewStarAction()
            }
            BarButton {
                label: "Share"
                icon: "../images/bar_share.png"
                active: bottomBar.hasSelection
                onAction: ostrevin.uploadSelectedPictures()
            }
        }
    }

    // The picture view's controls.
    Item {
        anchors.fill: parent
        opacity: bottomBar.picViewOpacity
        visible: opacity > 0
        Row {
            anchors { left: parent.left; leftMargin: 20; verticalCenter: parent.verticalCenter }
            spacing: 10
            BarButton {
                label: "Delete"
                icon: "../images/bar_delete.png"
                active: bottomBar.picViewAllowInteraction
                onAction: {
                    bottomBar.picViewUpdateThumbnail()
                    ostrevin.showDeleteConfirmation()
                }
            }
            BarButton {
                label: "Rotate"
                icon: bottomBar.picViewReverseRotate ? "../images/bar_rotate_right.png" : "../images/bar_rotate_left.png"
                active: bottomBar.picViewAllowInteraction
                onAction: bottomBar.picViewRotateAction()
            }
            BarButton {
                id: edofButton
                label: "EDOF"
                icon: "../images/bar_edof.png"
                isToggleButton: true
                visible: false
                active: bottomBar.picViewAllowInteraction
                onAction: bottomBar.edofStateChanged(pressed)
            }
        }
        Row {
            anchors { right: parent.right; rightMargin: 20; verticalCenter: parent.verticalCenter }
            spacing: 10
            BarButton {
                label: "Process"
                icon: "../images/bar_process.png"
                active: bottomBar.picViewAllowInteraction && bottomBar.enableProcessing
                onAction: bottomBar.processForParallax()
            }
            BarButton {
                id: infoButton
                objectName: "infoButton"
                label: "Info"
                icon: "../images/bar_info.png"
                isToggleButton: true
                active: bottomBar.picViewAllowInteraction
                onAction: {
                    if (pressed && filtersButton.pressed) {
                        filtersButton.pressed = false
                        bottomBar.filtersShownChanged(false)
                    }
                    bottomBar.infoShownChanged(pressed)
                }
            }
            BarButton {
                id: filtersButton
                objectName: "filtersButton"
                label: "Filters"
                icon: "../images/bar_filters.png"
                isToggleButton: true
                active: bottomBar.picViewAllowInteraction
                onAction: {
                    if (pressed && infoButton.pressed) {
                        infoButton.pressed = false
                        bottomBar.infoShownChanged(false)
                    }
                    bottomBar.filtersShownChanged(pressed)
                }
            }
            BarButton {
                label: "Star"
                icon: "../images/bar_star.png"
                active: bottomBar.picViewAllowInteraction
                onAction: bottomBar.picViewStarAction()
            }
            BarButton {
                label: "Share"
                icon: "../images/bar_share.png"
                active: bottomBar.picViewAllowInteraction
                onAction: {
                    bottomBar.picViewUpdateThumbnail()
                    ostrevin.uploadSelectedPictures()
                }
            }
        }
    }
}
