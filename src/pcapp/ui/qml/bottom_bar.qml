// Stand-in for BottomBar: its height, the thumbnail-size slider, and the
// properties, signals and functions the main view uses. Its own work
// replaces this file.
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
    property bool infoPressed: false
    property bool filtersPressed: false

    signal mousePress()
    signal processForParallax()
    signal eventViewStarAction()
    signal picViewUpdateThumbnail()
    signal picViewRotateAction()
    signal picViewStarAction()
    signal edofStateChanged(bool pressed)
    signal infoShownChanged(bool pressed)
    signal filtersShownChanged(bool pressed)

    function cancelEdof() {}
    function toggleInfoShown() {
        filtersPressed = false
        infoPressed = !infoPressed
        infoShownChanged(infoPressed)
    }
    function toggleFiltersShown() {
        infoPressed = false
        filtersPressed = !filtersPressed
        filtersShownChanged(filtersPressed)
    }

    Slider {
        id: slider
        x: 20
        anchors.verticalCenter: parent.verticalCenter
        opacity: bottomBar.eventViewOpacity
    }
}
