// Stand-in for EventView, the library view: its interaction flag, its
// selection, and the functions the main view forwards to it. Its own work
// replaces this file.
import QtQuick
import com.kelvo.qml

FocusScope {
    id: eventView
    property var sizeSlider: null
    property int footerHeight: 0
    property real internalOpacity: 1.0
    property bool inAnimation: false
    property var server: null
    property alias selectionArea: selector
    property bool starredOnly: false
    property bool parallaxOnly: false
    readonly property bool allowInteraction: ostrevin.state === "NORMAL" && !inAnimation

    function deleteSelectedPictures() {
        app.deletePictures(selector)
        selector.clear()
    }
    function getSelector() { return selector }
    function focusView() { forceActiveFocus() }
    function cancelDragOperation() {}
    function selectAllPictures() {}
    function setAllPicturesMode(showAll) {
        if (showAll) {
            ostrevin.inStarMode = false
            ostrevin.inParallaxMode = false
        }
    }
    function setStarredOnlyMode(starOnly) {
        if (starOnly) {
            ostrevin.inStarMode = true
            ostrevin.inParallaxMode = false
        }
    }
    function setParallaxOnlyMode(parallaxOnly) {
        if (parallaxOnly) {
            ostrevin.inParallaxMode = true
            ostrevin.inStarMode = false
        }
    }
    function setThumbInView(thumb) {}
    function rotatePictures(clockwise) {}
    function expandOrCollapseAllEvents(expand) {}
    function moveSelectedPicsToNewEvent(newEventIndex) {}
    function actionShare() {
        if (selector.size > 0)
            ostrevin.uploadSelectedPictures()
    }
    function actionStar() {}
    function cancelParallax() {}
    function actionView() {}
    function positionViewForImport() {}

    Item {
        anchors { fill: parent; bottomMargin: eventView.footerHeight }
        opacity: eventView.internalOpacity
        SelectionArea {
            id: selector
            anchors.fill: parent
        }
    }
}
