// One story of the library: a title bar (expand arrow, editable title,
// picture count, time range, grip to drag the story) over a grid of its
// thumbnails, with the places where dragged pictures or stories would land.
// The thumbnails come from the story column's delegate (thumbnailDelegate).
import QtQuick
import com.kelvo.qml

CustomItem {
    id: event

    property alias text: titleField.text
    property alias timeRangeString: timeRange.text
    // The story's picture model; its thumbnails are made from it only once
    // the story comes near the view (holdsThumbnails).
    property var model: null
    property alias isCollapsed: gridArea.isCollapsed
    property int thumbSize: 100
    property alias rowSpacing: grid.spacing
    property alias numColumns: grid.columns
    property alias columnSpacing: grid.columnSpacing
    property int eventIndex: -1
    property bool hasVisibleContents: (!ostrevin.inStarMode && !ostrevin.inParallaxMode)
        || (ostrevin.inStarMode && numberStarredPics > 0)
        || (ostrevin.inParallaxMode && numberParallaxPics > 0)
    property int numPics: 0
    property int numberStarredPics: 0
    property int numberParallaxPics: 0
    property int numberSelectedPics: 0
    property int numVisiblePics: ostrevin.inStarMode ? numberStarredPics
        : (ostrevin.inParallaxMode ? numberParallaxPics : numPics)
    // The story's pictures as its model counts them, those whose thumbnails
    // are not made yet included (-1: not known, the thumbnails count), for
    // the title: a story shown while its pictures still load says how many
    // it has.
    property int modelPictureCount: -1
    // A story far from the view holds no thumbnails: its grid area takes the
    // height the grid would have (placeholderGridHeight), so the column's
    // layout and length stay as they would be, and its thumbnails are made
    // when the view comes near (makeThumbnails), or when something acts on
    // its pictures one by one. A model that does not count its pictures
    // gets its thumbnails at once.
    property bool thumbnailsMade: false
    readonly property bool holdsThumbnails: thumbnailsMade || modelPictureCount < 0
    readonly property int placeholderRows: Math.ceil((numVisiblePics
        + (grid.showSeeMorePics && ostrevin.inStarMode ? 1 : 0)) / Math.max(1, grid.columns))
    readonly property real placeholderGridHeight: placeholderRows > 0
        ? placeholderRows * (thumbSize + rowSpacing) - rowSpacing : 0
    onHoldsThumbnailsChanged: updatePictureCount()
    onModelPictureCountChanged: if (!holdsThumbnails) updatePictureCount()
    function updatePictureCount() {
        numPics = holdsThumbnails ? thumbRepeater.count : Math.max(0, modelPictureCount)
    }
    function makeThumbnails() {
        if (thumbnailsMade)
            return
        thumbnailsMade = true
        grid.relayout()
    }
    property bool expanded: true
    property int expandDuration: 350
    property bool animateHeight: false
    property bool hideThumbnails: gridArea.height <= 1
    property alias gridPositioner: grid
    property int maxThumbSize: 100
    property int scrollBarOffset: 0
    property int margin: 10
    property int evtTitleLeftMargin: 0
    property bool grabbed: false
    property bool beingDragged: false
    property bool shiftedForEventDrop: false
    property bool animating: false
    property bool titleBarActive: grabbed || beingDragged
    property Item dragController: null
    property bool dragModeActive: false
    property int dragModeIndex: -1
    property alias labelElement: titleField
    property alias picCountElement: picCount
    property alias timeRangeElement: timeRange
    property int evendDropZoneHeight: 50
    property int eventGapAnimationTime: 100
    property bool importing: false
    property real dragDropPosX: 0
    property real dragDropPosY: 0
    property bool reportChanges: false
    property alias showSeeMoreHint: grid.showSeeMorePics
    property Component thumbnailDelegate: null

    signal requestSourceSizeUpdate()
    signal editDone()
    signal updateData(string roleName, variant data)
    signal requestEventDelete()
    signal requestEventSelectAll()
    signal eventChanging()

    objectName: "Event"
    integerPositioning: true
    height: hasVisibleContents ? gridArea.y + gridArea.height + dropSlot.height : 0
    visible: hasVisibleContents
    z: animating ? 10 : 0

    onYChanged: if (reportChanges) eventChanging()
    onExpandedChanged: {
        gridArea.isCollapsed = !expanded
        updateData("collapsed", !expanded)
    }
    onDragModeActiveChanged: showSeeMoreHint = false
    onBeingDraggedChanged: showSeeMoreHint = false
    onNumPicsChanged: if (numPics === 0 || numPics === numberStarredPics) showSeeMoreHint = false

    // The count text of the title bar for n pictures (the drag layer's copy
    // of the title bar uses it too).
    function countText(n) {
        return " " + n + (ostrevin.inStarMode ? " starred " : " ") + "picture" + (n !== 1 ? "s " : " ")
    }

    function getPicture(i) {
        makeThumbnails()
        return grid.getItemByIndex(i)
    }
    function deleteEvent() { requestEventDelete() }
    function selectAllPicsInEvent() { requestEventSelectAll() }
    function editEventLabel() { titleField.enterEditMode() }
    function getGridRef() { return grid }
    function getRowCount(numCol) { return Math.ceil(numVisiblePics / numCol) }
    function getHeightOffset(newNumCol, newThumbSize) {
        return Math.ceil(numVisiblePics / newNumCol) * (newThumbSize + rowSpacing) - rowSpacing
            - (holdsThumbnails ? grid.height : placeholderGridHeight)
    }

    function setExpanded(value) {
        expandDuration = 350
        var animated = animateHeight
        animateHeight = true
        expanded = value
        animateHeight = animated
    }
    function expandEvent(syncUpdate) { setExpanded(true) }
    function collapseEvent() { setExpanded(false) }

    function animateChanges() {
        transitionTimer.stop()
        grid.moveDuration = 250
        expandDuration = 250
        installThumbnailTransitions(true)
        animateHeight = true
        transitionTimer.restart()
    }
    function setupTransitions() {
        installThumbnailTransitions(true)
        transitionTimer.restart()
    }
    property int thumbMoveDuration: 100
    function installThumbnailTransitions(on) {
        grid.moveEasing = Easing.InOutQuad
        grid.addEasing = Easing.InOutQuad
        grid.moveDuration = on ? thumbMoveDuration : 0
        grid.addDuration = on ? thumbMoveDuration : 0
    }
    Timer {
        id: transitionTimer
        interval: 300
        onTriggered: {
            event.installThumbnailTransitions(false)
            event.animateHeight = false
            event.thumbMoveDuration = 100
            event.dragDropPosX = 0
            event.dragDropPosY = 0
        }
    }

    // The place under a point of the grid: [index, row, column], where index
    // is the insertion position among the laid-out thumbnails.
    function getIndexFor(pos) {
        if (pos.y < -margin || pos.y >= grid.height - 1 + 2 * margin)
            return [-1, -1, -1]
        if (numVisiblePics <= 0)
            return [0, 0, 0]
        var columns = Math.max(1, grid.columns)
        var x = Math.max(-grid.anchors.leftMargin, Math.min(pos.x, grid.width + grid.anchors.rightMargin))
        var y = Math.max(0, Math.min(pos.y, grid.height))
        var rows = Math.ceil(numVisiblePics / columns)
        var rowHeight = grid.height / Math.max(1, Math.ceil((numVisiblePics + (dragModeActive ? 1 : 0)) / columns))
        var row = Math.min(rows - 1, Math.floor(y / rowHeight))
        var column = Math.max(-1, Math.min(Math.floor((x - thumbSize / 2) / (thumbSize + columnSpacing)), columns - 1))
        var index = Math.max(0, Math.min(row * columns + column + 1, numVisiblePics))
        column -= Math.max(0, row * columns + column - (numVisiblePics - 1))
        return [index, row, column]
    }

    function getThumbDragInsertionIndex() {
        if (!dragModeActive || dragModeIndex < 0)
            return -1
        if (!ostrevin.inStarMode)
            return dragModeIndex
        if (dragModeIndex === 0)
            return 0
        if (dragModeIndex >= numberStarredPics)
            return numPics
        return grid.getPositionedItemByIndex(dragModeIndex - 1).indexInEvent + 1
    }

    function setThumbDragPoint(dragX, dragY, origin) {
        var point = event.mapToItem(grid, dragX, dragY)
        var place = getIndexFor(point)
        var index = place[0]
        var fromHere = origin && origin.parentEvent === event
        if (fromHere && (index === origin.indexInEvent || index === origin.indexInEvent + 1))
            index = -1
        if (index >= 0 && index !== dragModeIndex && fromHere && event.selector()
                && event.selector().isPositionInContiguousSelection(eventIndex, index))
            index = -1
        if (index >= 0) {
            dragModeActive = true
            if (index !== dragModeIndex) {
                dragModeIndex = index
                grid.setDragState(true, index, place[1], place[2], thumbSize)
            }
            dropIndicator.row = place[1]
            dropIndicator.column = place[2]
            dragDropPosX = (place[2] + 0.5) * (thumbSize + columnSpacing)
            dragDropPosY = place[1] * (thumbSize + rowSpacing)
        } else {
            if (dragModeActive)
                clearDrag()
            dragDropPosX = 0
            dragDropPosY = 0
        }
    }

    function clearDrag() {
        dragModeActive = false
        dragModeIndex = -1
        grid.setDragState(false, 0, 0, 0, 0)
        gapTimer.stop()
        shiftedForEventDrop = false
    }

    // The selection the thumbnails report to (through the column).
    function selector() {
        return event.parent && event.parent.thumbSelector ? event.parent.thumbSelector : null
    }

    // The gap below the story, where a dragged story would land: it opens
    // after 100 ms in the bottom band of the grid area and closes after 200.
    function setEventDragPoint(dragX, dragY, origin) {
        var open = dragY >= Math.max(0, gridArea.y + gridArea.height - evendDropZoneHeight) && dragY <= event.height
        if (gapTimer.running && gapTimer.opening === open)
            return
        if (!gapTimer.running && shiftedForEventDrop === open)
            return
        gapTimer.opening = open
        gapTimer.interval = open ? eventGapAnimationTime : 200
        gapTimer.restart()
    }
    Timer {
        id: gapTimer
        property bool opening: false
        onTriggered: event.shiftedForEventDrop = opening
    }

    BorderImage {
        id: titleBar
        width: event.width
        source: event.titleBarActive ? "../images/events_divider_selected.png" : "../images/events_divider.png"
        border { left: 5; right: 4 }
        smooth: false

        ImageButton {
            id: arrow
            x: event.evtTitleLeftMargin
            anchors.verticalCenter: parent.verticalCenter
            normalImageSource: event.titleBarActive ? "../images/arrow_event_selected.png" : "../images/arrow_event.png"
            rotation: event.expanded ? 0 : -90
            smooth: rotationAnimation.running
            inputEnabled: !titleField.inEditMode
            Behavior on rotation {
                NumberAnimation { id: rotationAnimation; duration: event.expandDuration; easing.type: Easing.InOutCubic }
            }
            onAction: event.setExpanded(!event.expanded)
        }

        TextField {
            id: titleField
            objectName: "EventTitle"
            x: arrow.x + arrow.width + 6 - borderPadding
            y: 1
            width: titleBar.width - x - picCount.width - 5
            font.family: "Arial"
            font.pixelSize: 13
            font.bold: true
            hintText: qsTr("Double click to add a title")
            showEditBorder: false
            // A stored title is shown and kept whole, whatever its length.
            maxLength: -1
            hintYOffset: 1
            dragEnabled: event.visible
            normalColor: event.titleBarActive ? ostrevin.textSelectedColor : ostrevin.textNormalColor
            onTextCommitted: {
                event.editDone()
                event.updateData("title", text)
            }
            onInputCanceled: event.editDone()
            onDragStart: function (mouseArea) {
                if (event.numPics <= 0 || !event.dragController)
                    return
                event.requestEventSelectAll()
                var first = grid.getPositionedItemByIndex(0)
                if (first)
                    event.dragController.startThumbDrag(mouseArea, first, 0, 0)
            }
        }

        TextMetrics {
            id: titleMetrics
            font: titleField.font
            text: titleField.text
        }

        Text {
            id: picCount
            x: Math.min(titleField.x + titleField.borderPadding + titleMetrics.advanceWidth + 4, titleField.x + titleField.width)
            y: titleField.y + titleField.borderPadding + 3
            text: event.countText(ostrevin.inStarMode || ostrevin.inParallaxMode || event.modelPictureCount < 0
                ? event.numVisiblePics : event.modelPictureCount)
            textFormat: Text.PlainText
            font.family: "Arial"
            font.pixelSize: 10
            font.bold: true
            color: event.titleBarActive ? ostrevin.textSelectedColor : "#777777"
            opacity: arrow.opacity
        }

        Text {
            id: timeRange
            anchors.right: grip.left
            anchors.rightMargin: 5
            anchors.bottom: picCount.bottom
            text: "  "
            textFormat: Text.PlainText
            font: picCount.font
            color: picCount.color
            opacity: arrow.opacity
        }

        Image {
            id: grip
            objectName: "grip"
            anchors.right: parent.right
            anchors.rightMargin: 10 + event.scrollBarOffset
            anchors.verticalCenter: parent.verticalCenter
            source: event.titleBarActive ? "../images/events_divider_gripper_selected.png" : "../images/events_divider_gripper_normal.png"
            MouseArea {
                id: gripArea
                anchors.centerIn: parent
                width: parent.width * 1.3
                height: parent.height * 1.3
                acceptedButtons: Qt.LeftButton
                onPressed: {
                    titleField.animateTextColor = false
                    event.editDone()
                    event.grabbed = true
                }
                onReleased: event.releaseGrip()
                onCanceled: event.releaseGrip()
                onExited: {
                    if (!pressed)
                        return
                    event.releaseGrip()
                    if (event.dragController)
                        event.dragController.startEventDrag(gripArea, event)
                }
            }
        }
    }

    function releaseGrip() {
        grabbed = false
        titleField.animateTextColor = true
    }

    Item {
        id: gridArea
        property bool isCollapsed: false
        readonly property real targetHeight: isCollapsed ? 1
            : Math.max(0, (event.holdsThumbnails ? grid.height : event.placeholderGridHeight) + 2 * event.margin)
        y: titleBar.height
        width: event.width - event.scrollBarOffset
        height: targetHeight
        clip: height !== targetHeight
        Behavior on height {
            enabled: event.animateHeight || heightAnimation.running
            NumberAnimation { id: heightAnimation; duration: event.expandDuration; easing.type: Easing.InOutCubic }
        }

        EventGrid {
            id: grid
            property bool showSeeMorePics: false
            y: event.margin
            anchors.left: parent.left
            anchors.leftMargin: Math.floor(columnSpacing)
            anchors.right: parent.right
            anchors.rightMargin: Math.ceil(columnSpacing)
            visible: !event.hideThumbnails

            Repeater {
                id: thumbRepeater
                model: event.holdsThumbnails ? event.model : null
                delegate: event.thumbnailDelegate
                onCountChanged: if (event.holdsThumbnails) event.numPics = count
            }

            Image {
                id: seeAll
                width: event.thumbSize
                height: event.thumbSize
                source: "../images/thumb_see_more.png"
                sourceSize: Qt.size(event.maxThumbSize, event.maxThumbSize)
                smooth: true
                opacity: grid.showSeeMorePics && ostrevin.inStarMode ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 150 } }
                Item {
                    x: 7 * parent.width / 152
                    y: 7 * parent.height / 152
                    width: parent.width * 0.88
                    height: parent.height * 0.88
                    clip: true
                    Text {
                        anchors.centerIn: parent
                        width: parent.width - 8
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        textFormat: Text.PlainText
                        text: "See all " + event.numPics + " pictures " + (event.importing ? "importing" : "imported")
                        font.family: "Arial"
                        font.bold: true
                        font.pixelSize: Math.max(6, Math.min(16, (seeAll.width / event.maxThumbSize) * 40))
                        color: "#A4A4A4"
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: seeAll.visible
                    onClicked: {
                        grid.showSeeMorePics = false
                        ostrevin.setAllPicturesMode(true)
                    }
                }
            }
        }

        BorderImage {
            id: dropIndicator
            property int row: 0
            property int column: 0
            visible: event.dragModeActive
            source: "../images/drag_thumb_insertion_marker.png"
            border { top: 10; bottom: 10 }
            smooth: false
            height: event.thumbSize - 10
            x: Math.round(Math.max(0, Math.min(1.5 * event.columnSpacing + event.thumbSize
                + column * (event.thumbSize + event.columnSpacing) - width / 2, gridArea.width - width)))
            y: row * (event.thumbSize + event.rowSpacing) + event.margin + 5
        }
    }

    Item {
        id: dropSlot
        y: gridArea.y + gridArea.height
        width: event.width
        height: event.shiftedForEventDrop ? 1.4 * titleBar.height : 0
        clip: true
        Behavior on height { NumberAnimation { duration: 100; easing.type: Easing.InOutQuad } }
        BorderImage {
            x: 5
            width: parent.width - 10 - event.scrollBarOffset
            anchors.verticalCenter: parent.verticalCenter
            source: "../images/drag_event_insertion_marker.png"
            border { left: 10; right: 10 }
            opacity: event.shiftedForEventDrop ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 100 } }
        }
    }
}
