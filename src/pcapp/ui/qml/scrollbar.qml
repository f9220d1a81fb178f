// A vertical scroll bar for a Flickable: shown only while the contents are
// taller than the view; the handle drags, a press above or below it pages by
// half the bar's height.
//
// With settleGrowth the bar takes a longer contents' length only once they
// have stopped growing for a moment (or at once when the view scrolls, is
// resized or the bar is used): a list that grows below the view while
// nobody acts, as a large library does while its stories are built, then
// changes nothing on screen and asks for no frame until it is done.
import QtQuick

Item {
    id: scrollBar

    property Flickable flickableItem: null
    property string trackSource: "../images/scrollbar_track.png"
    property string handleSource: "../images/scrollbar_handle.png"
    property string handlePressedSource: "../images/scrollbar_handle_pressed.png"
    property int trackTopOffset: 4
    property int trackBottomOffset: 4
    property int sizeOffset: 0
    property int minimumHandleSize: 16

    readonly property real barHeight: height + sizeOffset
    readonly property real usableHeight: barHeight - trackTopOffset - trackBottomOffset
    property bool settleGrowth: false
    // While set, a growth waits (the contents are known to grow more soon).
    property bool holdGrowth: false
    readonly property real liveContentHeight: flickableItem ? flickableItem.contentHeight : 0
    property real settledContentHeight: 0
    readonly property real contentHeight: settleGrowth ? settledContentHeight : liveContentHeight
    readonly property real pageRatio: flickableItem && contentHeight > 0
        ? Math.min(1, flickableItem.height / contentHeight) : 1
    readonly property real position: flickableItem && contentHeight > 0 ? flickableItem.contentY / contentHeight : 0
    readonly property bool needed: flickableItem !== null && contentHeight > barHeight
    readonly property real handleHeight: Math.round(Math.max(minimumHandleSize, pageRatio * usableHeight))
    readonly property real handleY: pageRatio < 1
        ? Math.min(Math.round(position / (1 - pageRatio) * (usableHeight - handleHeight) + trackTopOffset),
                   barHeight - trackBottomOffset - handleHeight)
        : trackTopOffset
    readonly property real maxContentY: flickableItem ? Math.max(0, liveContentHeight - flickableItem.height) : 0

    signal mousePress()

    function settleLength() {
        growthTimer.stop()
        settledContentHeight = liveContentHeight
    }
    onLiveContentHeightChanged: {
        if (liveContentHeight > settledContentHeight && settledContentHeight > 0 && !area.dragging)
            growthTimer.restart()
        else
            settleLength()
    }
    onFlickableItemChanged: settleLength()
    Timer {
        id: growthTimer
        interval: 1000
        onTriggered: {
            if (scrollBar.holdGrowth)
                restart()
            else
                scrollBar.settleLength()
        }
    }
    Connections {
        target: scrollBar.flickableItem
        function onContentYChanged() { if (growthTimer.running) scrollBar.settleLength() }
        function onHeightChanged() { if (growthTimer.running) scrollBar.settleLength() }
    }

    opacity: needed ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 100; easing.type: Easing.InExpo } }

    function scrollTo(target) {
        pageAnimation.stop()
        pageAnimation.to = Math.max(0, Math.min(target, maxContentY))
        pageAnimation.start()
    }

    NumberAnimation {
        id: pageAnimation
        target: scrollBar.flickableItem
        property: "contentY"
        duration: 150
    }

    BorderImage {
        width: parent.width
        height: scrollBar.barHeight
        source: scrollBar.trackSource
        border { top: 9; bottom: 9 }
    }

    BorderImage {
        id: handle
        y: scrollBar.handleY
        width: parent.width
        height: scrollBar.handleHeight
        source: area.dragging ? scrollBar.handlePressedSource : scrollBar.handleSource
        border { top: 8; bottom: 8 }
    }

    MouseArea {
        id: area
        width: parent.width
        height: scrollBar.barHeight
        property bool dragging: false
        property real pressY: 0
        property real startContentY: 0

        onPressed: function(mouse) {
            // The press is on the handle as shown: taking the contents'
            // length (held while they grow) moves the handle.
            var onHandle = mouse.y >= handle.y && mouse.y < handle.y + handle.height
            var aboveHandle = mouse.y < handle.y
            scrollBar.settleLength()
            scrollBar.mousePress()
            if (!scrollBar.flickableItem)
                return
            if (onHandle) {
                dragging = true
                pressY = mouse.y
                startContentY = scrollBar.flickableItem.contentY
            } else if (aboveHandle) {
                scrollBar.scrollTo(scrollBar.flickableItem.contentY - scrollBar.barHeight / 2)
            } else {
                scrollBar.scrollTo(scrollBar.flickableItem.contentY + scrollBar.barHeight / 2)
            }
        }
        onPositionChanged: function(mouse) {
            if (!dragging || !scrollBar.flickableItem)
                return
            var track = scrollBar.usableHeight - scrollBar.handleHeight
            if (track <= 0)
                return
            var target = startContentY + (mouse.y - pressY) * scrollBar.maxContentY / track
            var f = scrollBar.flickableItem
            // Once the end shows, dragging further down moves nothing.
            if (target > f.contentY && f.contentY >= scrollBar.maxContentY)
                return
            f.contentY = Math.max(0, Math.min(target, scrollBar.maxContentY))
        }
        onReleased: dragging = false
        onCanceled: dragging = false
    }
}
