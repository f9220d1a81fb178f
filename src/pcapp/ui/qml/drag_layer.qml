// Carries the selected pictures to a new place in a story, or a whole story
// to a new place in the list: shows what is dragged under the pointer,
// scrolls the list at its edges and, on release, asks for the move through
// its signals (the library view makes it).
//
// The mouse area where the drag started keeps the pointer: the layer follows
// its moves, its release and its cancel.
import QtQuick
import com.kelvo.qml

Item {
    id: layer

    property bool inDragMode: false
    property bool isEventDrag: false
    property var eventUnderDrag: 0
    property var thumbSelector: null
    property int numThumbsBeingDragged: 0
    property Thumbnail emptyPic: Thumbnail { objectName: "emptyPic"; visible: false }
    property Thumbnail originThumb: emptyPic
    property Event emptyEvent: Event { objectName: "emptyEvent"; visible: false }
    property Event originEvent: emptyEvent
    property real thumbDragOpacity: 0.35
    property real thumbDragOverlayOpacity: 0.50
    property real eventDragOpacity: 0.50
    property int yShiftForEventDrag: 15
    property Item eventView: null
    property Item eventListContainer: null
    property int scrollBarOffset: 0
    property int eventListHeight: 0
    property bool eventDragToListTop: false

    property var dragMouseArea: null
    property real dragXOffset: 0
    property real dragYOffset: 0
    property point lastPos: Qt.point(0, 0)
    property bool topTrigger: false
    property bool bottomTrigger: false

    signal moveSelectedEvent(variant movedEvent, int newIndex)
    signal moveSelectedPictures(variant targetEvent, int destIndex)
    signal updateView()

    visible: inDragMode

    Connections {
        target: layer.inDragMode ? layer.dragMouseArea : null
        ignoreUnknownSignals: true
        function onPositionChanged(mouse) {
            var point = layer.mapFromItem(layer.dragMouseArea, mouse.x, mouse.y)
            layer.followPointer(point.x, point.y)
        }
        function onReleased(mouse) { layer.endDrag() }
        function onCanceled() { layer.cancelDrag() }
    }

    function startThumbDrag(oldMouseArea, thumbItem, xOffset, yOffset) {
        if (inDragMode)
            cancelDrag()
        var count = thumbSelector.getNumberOfSelectedItems()
        if (count <= 0 || count >= library.getTotalPicturesCount())
            return
        numThumbsBeingDragged = count
        originThumb = thumbItem
        inDragMode = true
        isEventDrag = false
        dragMouseArea = oldMouseArea
        dragXOffset = xOffset
        dragYOffset = yOffset
        dragThumb.size = thumbItem.size
        dragThumb.sourceSize = Qt.size(thumbItem.size, thumbItem.size)
        dragThumb.source = thumbItem.source
        dragThumb.defaultTurns = thumbItem.defaultTurns
        dragThumb.broken = thumbItem.broken
        var pointer = pointerIn(oldMouseArea)
        placeDragThumb(pointer.x, pointer.y)
        dragThumb.visible = true
        thumbSelector.markPicturesInDrag(true)
    }

    function startEventDrag(oldMouseArea, eventItem) {
        if (inDragMode)
            cancelDrag()
        originEvent = eventItem
        inDragMode = true
        isEventDrag = true
        dragMouseArea = oldMouseArea
        var pointer = pointerIn(oldMouseArea)
        dragTitleBar.y = pointer.y - dragTitleBar.height / 2
        dragTitleBar.visible = true
        eventItem.beingDragged = true
    }

    // Where the pointer is, in the layer, while the old area holds it.
    function pointerIn(mouseArea) {
        return mouseArea ? layer.mapFromItem(mouseArea, mouseArea.mouseX, mouseArea.mouseY) : Qt.point(0, 0)
    }

    function placeDragThumb(x, y) {
        dragThumb.x = x - dragThumb.width / 2 - dragXOffset
        dragThumb.y = y - dragThumb.height / 2 - dragYOffset
    }

    function followPointer(x, y) {
        if (!inDragMode)
            return
        lastPos = Qt.point(x, y)
        if (eventListContainer) {
            var inList = layer.mapToItem(eventListContainer, x, y)
            topTrigger = inList.y < 8
            bottomTrigger = inList.y > eventListContainer.height - 8
        }
        handleDragActionAtPos(x, y)
    }

    function storyAt(x, y) {
        var scene = layer.mapToItem(ostrevin, x, y)
        var story = app.getEventObjectUnderCoordinates(scene.x, scene.y, "Event")
        return story ? story : 0
    }

    function clearEventUnderDrag() {
        if (eventUnderDrag)
            eventUnderDrag.clearDrag()
        eventUnderDrag = 0
    }

    function handleDragActionAtPos(x, y) {
        x = Math.max(0, Math.min(x, width))
        y = Math.max(0, Math.min(y, height))
        var adjustedY = isEventDrag ? Math.min(y - yShiftForEventDrag, eventListHeight) : y
        var story = storyAt(isEventDrag ? width / 2 : x, adjustedY)
        if (isEventDrag) {
            if (story) {
                eventDragToListTop = false
                // Dropping below itself or below the story above it changes nothing.
                if (story === originEvent || story.eventIndex === originEvent.eventIndex - 1)
                    story = 0
            } else if (originEvent.y > 0 && eventListContainer && eventListContainer.contentY <= 0) {
                if (y < yShiftForEventDrag)
                    eventDragToListTop = true
            } else {
                eventDragToListTop = false
            }
            dragTitleBar.y = y - dragTitleBar.height / 2
            if (story) {
                if (eventUnderDrag !== story)
                    clearEventUnderDrag()
                eventUnderDrag = story
                var point = story.mapFromItem(layer, width / 2, adjustedY - yShiftForEventDrag)
                story.setEventDragPoint(point.x, Math.max(0, point.y), originEvent)
            } else {
                clearEventUnderDrag()
            }
            return
        }
        placeDragThumb(x, y)
        if (story) {
            if (eventUnderDrag !== story)
                clearEventUnderDrag()
            eventUnderDrag = story
            var inStory = story.mapFromItem(layer, x, y)
            story.setThumbDragPoint(inStory.x, inStory.y, originThumb)
        } else {
            clearEventUnderDrag()
        }
    }

    function endDrag() {
        if (!inDragMode)
            return
        var success = false
        var target = eventUnderDrag
        if (!isEventDrag) {
            if (target && thumbSelector.getNumberOfSelectedItems() > 0 && target.dragModeActive
                    && target.dragModeIndex >= 0 && target.dragModeIndex <= target.numPics) {
                var destIndex = target.getThumbDragInsertionIndex()
                thumbSelector.setSelectedEventsToAnimateChanges()
                target.animateChanges()
                moveSelectedPictures(target, destIndex)
                success = true
            }
        } else if (target && originEvent !== emptyEvent) {
            if (target.shiftedForEventDrop) {
                eventView.prepareToAnimateEvent(originEvent)
                moveSelectedEvent(originEvent, target.eventIndex + 1)
                success = true
            }
        } else if (!target && eventDragToListTop && originEvent !== emptyEvent) {
            eventView.prepareToAnimateEvent(originEvent)
            moveSelectedEvent(originEvent, 0)
            success = true
        }
        terminateDragOperation(success)
    }

    function cancelDrag() {
        if (inDragMode)
            terminateDragOperation(false)
    }

    function terminateDragOperation(completed) {
        if (isEventDrag)
            originEvent.beingDragged = false
        else if (thumbSelector)
            thumbSelector.markPicturesInDrag(false)
        dragThumb.visible = false
        dragThumb.source = ""
        dragTitleBar.visible = false
        inDragMode = false
        isEventDrag = false
        numThumbsBeingDragged = 0
        originThumb = emptyPic
        originEvent = emptyEvent
        dragMouseArea = null
        topTrigger = false
        bottomTrigger = false
        clearEventUnderDrag()
        eventDragToListTop = false
        if (completed) {
            thumbSelector.clearSelection()
            if (eventView)
                eventView.dragOperationCompleted()
        }
    }

    Timer {
        id: edgeTimer
        interval: 10
        repeat: true
        running: layer.inDragMode && (layer.topTrigger || layer.bottomTrigger) && layer.eventListContainer !== null
        property real lastUpdateY: 0
        onRunningChanged: if (running) lastUpdateY = layer.eventListContainer.contentY
        onTriggered: {
            var list = layer.eventListContainer
            var before = list.contentY
            if (layer.topTrigger)
                list.contentY = Math.max(0, before - 10)
            else
                list.contentY = Math.max(0, Math.min(before + 10, list.contentHeight - list.height))
            if (list.contentY !== before)
                layer.handleDragActionAtPos(layer.lastPos.x, layer.lastPos.y)
            if (Math.abs(list.contentY - lastUpdateY) > list.height) {
                lastUpdateY = list.contentY
                layer.updateView()
            }
        }
    }

    Thumbnail {
        id: dragThumb
        objectName: "DragThumbnail"
        visible: false
        asynchLoad: false
        showBorder: true
        selected: true
        star: false
        animateScrim: false
        smooth: false
        integerPositioning: true
        opacity: layer.thumbDragOpacity

        BorderImage {
            id: counter
            objectName: "dragCounter"
            visible: layer.numThumbsBeingDragged > 1
            anchors { right: parent.right; bottom: parent.bottom; margins: 10 }
            source: "../images/thumb_drag_number_container.png"
            border { left: 10; right: 10; top: 8; bottom: 8 }
            width: Math.max(23, counterText.width + 20)
            opacity: layer.thumbDragOverlayOpacity
            smooth: true
            Text {
                id: counterText
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: 0.5
                anchors.verticalCenterOffset: 0.5
                text: layer.numThumbsBeingDragged
                textFormat: Text.PlainText
                font.family: "Arial"
                font.pixelSize: 11
                font.bold: true
                color: "#FFFFFF"
            }
        }
    }

    BorderImage {
        id: dragTitleBar
        objectName: "dragTitleBar"
        visible: false
        width: layer.width
        source: "../images/events_divider_selected.png"
        border { left: 5; right: 4 }
        opacity: layer.eventDragOpacity

        Image {
            id: dragArrow
            x: layer.originEvent.evtTitleLeftMargin
            anchors.verticalCenter: parent.verticalCenter
            source: "../images/arrow_event_selected.png"
            rotation: layer.originEvent.expanded ? 0 : -90
        }
        Text {
            id: dragTitle
            objectName: "dragTitle"
            x: dragArrow.x + dragArrow.width + 6
            y: 6
            width: parent.width - x - 10
            elide: Text.ElideRight
            text: layer.originEvent.text.length > 0 ? layer.originEvent.text : layer.originEvent.labelElement.hintText
            textFormat: Text.PlainText
            font.family: "Arial"
            font.pixelSize: 13
            font.bold: true
            font.italic: layer.originEvent.text.length === 0
            color: ostrevin.textSelectedColor
        }
        Text {
            id: dragCount
            x: layer.originEvent.picCountElement.x
            y: layer.originEvent.picCountElement.y
            text: layer.originEvent.countText(ostrevin.inStarMode ? layer.originEvent.numberStarredPics : layer.originEvent.numPics)
            textFormat: Text.PlainText
            font.family: "Arial"
            font.pixelSize: 10
            font.bold: true
            color: ostrevin.textSelectedColor
        }
        Text {
            x: layer.originEvent.timeRangeElement.x
            y: layer.originEvent.timeRangeElement.y
            text: layer.originEvent.timeRangeString
            textFormat: Text.PlainText
            font: dragCount.font
            color: ostrevin.textSelectedColor
        }
        Image {
            anchors.right: parent.right
            anchors.rightMargin: 10 + layer.scrollBarOffset
            anchors.verticalCenter: parent.verticalCenter
            source: "../images/events_divider_gripper_selected.png"
        }
    }
}
