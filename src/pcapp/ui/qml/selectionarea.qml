// The rubber-band selection over the story list: a press starts a band (with
// Ctrl it only adds to the selection, without it the selection is always what
// the band touches), and holding the band past the list's top or bottom edge
// scrolls the list 10 pixels every 10 ms.
import QtQuick
import com.kelvo.qml

SelectHelper {
    id: area

    property Item flickableItem: null
    property alias selectionValid: mouse.selecting
    property alias selectedArea: band
    property string selectableTypeName: ""

    signal selectionCompleted()
    signal selectionCleared()
    signal updateView()

    Item {
        id: band
        visible: false
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        property bool selecting: false
        property real downX: 0
        property real downY: 0
        property real currentX: 0
        property real currentY: 0
        property bool topTrigger: false
        property bool bottomTrigger: false
        property bool clearPrevious: true

        function clampX(x) { return Math.max(1, Math.min(x, area.width - 1)) }
        function clampY(y) { return Math.max(1, Math.min(y, area.height - 1)) }

        function updateSelection(x, y) {
            if (!selecting)
                return
            currentX = clampX(x)
            currentY = clampY(y)
            band.x = Math.min(downX, currentX)
            band.y = Math.min(downY, currentY)
            band.width = Math.abs(currentX - downX)
            band.height = Math.abs(currentY - downY)
            area.selectItemsInArea(band, area.selectableTypeName, clearPrevious)
        }

        function stopTriggers() {
            topTrigger = false
            bottomTrigger = false
        }

        onPressed: function (event) {
            if (!(event.modifiers & Qt.ControlModifier)) {
                area.clearSelection()
                clearPrevious = true
                area.selectionCleared()
            } else {
                clearPrevious = false
            }
            if (selecting)
                return
            selecting = true
            downX = event.x
            downY = event.y
            currentX = event.x
            currentY = event.y
            band.x = downX
            band.y = downY
            band.width = 0
            band.height = 0
        }
        onPositionChanged: function (event) {
            if (edgeTimer.running) {
                currentX = clampX(event.x)
                currentY = clampY(event.y)
            } else {
                updateSelection(event.x, event.y)
            }
            if (!area.flickableItem)
                return
            var inFlickable = mapToItem(area.flickableItem, event.x, event.y)
            topTrigger = inFlickable.y < 0
            bottomTrigger = inFlickable.y > area.flickableItem.height
        }
        onReleased: {
            stopTriggers()
            area.selectionCompleted()
            selecting = false
        }
        onCanceled: {
            stopTriggers()
            selecting = false
        }
    }

    Timer {
        id: edgeTimer
        interval: 10
        repeat: true
        running: mouse.selecting && (mouse.topTrigger || mouse.bottomTrigger) && area.flickableItem !== null
        property real lastUpdateY: 0
        onRunningChanged: if (running) lastUpdateY = area.flickableItem.contentY
        onTriggered: {
            var flickable = area.flickableItem
            var before = flickable.contentY
            if (mouse.topTrigger)
                flickable.contentY = Math.max(0, before - 10)
            else
                flickable.contentY = Math.max(0, Math.min(before + 10, flickable.contentHeight - flickable.height))
            var moved = flickable.contentY - before
            if (moved !== 0)
                mouse.updateSelection(mouse.currentX, mouse.currentY + moved)
            if (Math.abs(flickable.contentY - lastUpdateY) > flickable.height) {
                lastUpdateY = flickable.contentY
                area.updateView()
            }
        }
    }
}
