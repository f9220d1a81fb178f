// The column of all stories of the library, one Event per library row, and
// the delegate that makes a Thumbnail of each picture of a story. It works
// out the grid of every story (columns and the space between them) from its
// width and the thumbnail size, and runs the stories' move animations.
import QtQuick
import QtQml.Models
import com.kelvo.qml

EventColumn {
    id: list

    property alias count: storyRepeater.count
    // Stories made while the library is built below the cache window wait
    // outside the window (on no parent item) until the view comes near,
    // something acts on the list, or no story came for a second: an item
    // in the window asks for a frame whenever it changes, shown or not.
    property int shelvedCount: 0
    property var shelved: []
    property bool appFinishedLoading: false
    property bool isEmpty: appFinishedLoading && library.ready && storyRepeater.count === 0
    property int thumbnailSize: 100
    property int offScreenThumbSize: thumbnailSize
    property int maxThumbnailSize: 100
    property int thumbSrcSize: 100 - 2 * kThumbnailBorderWidth
    property int offScreenSrcSize: 24
    property int thumbMinSpacing: 12
    property int eventNumColumns: getNumColForThumbSize(thumbnailSize)
    property real extraSpace: eventNumColumns > 1
        ? (width - eventNumColumns * (thumbnailSize + thumbMinSpacing) - scrollBarWidth - thumbMinSpacing) / (eventNumColumns + 1.0)
        : 0
    property real eventSpaceBetweenColumns: thumbMinSpacing + extraSpace
    property int eventTitleLeftMargin: 0
    property real thumbOverlayScale: 1.0
    property var thumbSelector: null
    property var mainEventView: null
    property Thumbnail shiftSelectStart: null
    property int thumbResizeMode: 0
    property var pivotEvent: null
    property real pivotEventOffset: 0
    property bool loadComplete: false
    property int scrollBarWidth: 0
    property Item dragController: null
    property bool animatingEvents: false
    property bool watchNewEventChanges: false
    property var eventInAnimation: 0

    signal eventEditDone()
    signal requestEventPicsDelete(variant ev)
    signal requestEventSelectAllPics(variant ev)
    signal triggerSelectPictureRange(variant startPic, variant endPic)
    signal contentsChanging()
    signal updateThumbSize()
    signal pictureStarred()
    signal clearSeeMorePicsHint()
    signal loadingDone()
    signal eventListChanging()
    signal parallaxRemoved()

    objectName: "EventsContainer"
    spacing: 0
    anchors { left: parent ? parent.left : undefined; right: parent ? parent.right : undefined
              top: parent ? parent.top : undefined; topMargin: 1 }

    // Puts a story just made into the column, or on the shelf when it is the
    // last of the list and the one above lies beyond the cache window (or
    // waits on the shelf itself). Anything else first brings the shelf in.
    function placeStory(story, index) {
        var above = index > 0 ? storyRepeater.objectAt(index - 1) : null
        if (above && library.ready) {
            // The story above may have had its last pictures in this very
            // turn: its grid is laid out first, so that this one starts
            // below them and does not slide down over them later.
            if (above.parent === list)
                above.gridPositioner.relayout()
            story.y = above.y + above.height
        }
        var appended = storyRepeater.objectAt(index + 1) === null
        if (mainEventView && loadComplete && library.ready && appended && above
                && (above.parent === null || !mainEventView.isNearView(story.y, story.height))) {
            shelved.push(story)
            shelvedCount = shelved.length
            shelfTimer.restart()
            return
        }
        bringShelfIn()
        story.parent = list
        stackInOrder(story)
    }
    // A story in the column goes right after the story above it.
    function stackInOrder(story) {
        var index = story.eventIndex
        var above = index > 0 ? storyRepeater.objectAt(index - 1) : null
        var below = storyRepeater.objectAt(index + 1)
        if (above && above.parent === list)
            stackChildAfter(story, above)
        else if (below && below.parent === list)
            stackChildBefore(story, below)
    }
    function bringShelfIn() {
        shelfTimer.stop()
        if (shelved.length === 0)
            return
        var waiting = shelved
        shelved = []
        shelvedCount = 0
        for (var i = 0; i < waiting.length; ++i) {
            if (waiting[i]) {
                waiting[i].parent = list
                stackInOrder(waiting[i])
            }
        }
        relayout()
        if (mainEventView)
            mainEventView.scheduleViewUpdate(false)
    }
    // After a move of rows the column's children take the rows' order.
    function restackStories() {
        bringShelfIn()
        for (var i = 1; i < storyRepeater.count; ++i) {
            var story = storyRepeater.objectAt(i)
            var above = storyRepeater.objectAt(i - 1)
            if (story && above)
                stackChildAfter(story, above)
        }
    }
    Timer {
        id: shelfTimer
        interval: 1000
        onTriggered: list.bringShelfIn()
    }
    Connections {
        target: library
        ignoreUnknownSignals: true
        // (Once more after the other handlers of the move, in case the
        // instantiator had not taken the new order yet.)
        function onRowsMoved() {
            list.restackStories()
            Qt.callLater(list.restackStories)
        }
        function onRowsRemoved() { list.bringShelfIn() }
    }

    function getEvent(index) {
        // The instantiator's object of that row is the story, unless a move
        // is under way; then the search. Every story of a library asks for
        // the one above it as it is made.
        var story = storyRepeater.objectAt(index)
        if (story && story.eventIndex === index)
            return story
        for (var i = 0; i < getAllItemsCount(); ++i) {
            var child = getItemByIndex(i)
            if (child.objectName === "Event" && child.eventIndex === index)
                return child
        }
        return 0
    }
    function getNumColForThumbSize(size) {
        return Math.floor((width - thumbMinSpacing - scrollBarWidth) / (size + thumbMinSpacing))
    }
    // The View menu shows or hides an icon on every thumbnail at once: one
    // walk when it changes, rather than a binding to the menu's flag in each
    // of a library's thousands of thumbnails.
    function showOnEveryThumbnail(icon, shown) {
        for (var i = 0; i < getAllItemsCount(); ++i) {
            var story = getItemByIndex(i)
            if (story.objectName !== "Event")
                continue
            var grid = story.getGridRef()
            for (var j = 0; grid && j < grid.getAllItemsCount(); ++j) {
                var thumbnail = grid.getItemByIndex(j)
                if (thumbnail.objectName === "ImageThumbnail")
                    thumbnail[icon] = shown
            }
        }
    }
    Connections {
        target: ostrevin
        ignoreUnknownSignals: true
        function onShowDepthIndicatorsChanged() { list.showOnEveryThumbnail("showDepthIcon", ostrevin.showDepthIndicators) }
        function onShowStarIconChanged() { list.showOnEveryThumbnail("showStarIcon", ostrevin.showStarIcon) }
        function onShowParallaxIconChanged() { list.showOnEveryThumbnail("showPSIcon", ostrevin.showParallaxIcon) }
    }

    function clearShiftSelectData() { shiftSelectStart = null }
    function setShiftSelectData(curPic) { shiftSelectStart = curPic }

    function prepareToAnimateEvent(event) {
        if (eventInAnimation)
            eventInAnimation.animating = false
        event.animating = true
        eventInAnimation = event
        animatingEvents = true
        movePause = 100
        moveDuration = 250
        moveEasing = Easing.InOutCubic
        addDuration = 0
        animationTimer.restart()
    }
    function animateEventChanges() {
        animatingEvents = true
        movePause = 0
        moveDuration = 200
        moveEasing = Easing.InOutCubic
        addDuration = 200
        addEasing = Easing.InOutCubic
        animationTimer.restart()
    }
    Timer {
        id: animationTimer
        interval: 400
        onTriggered: {
            if (list.eventInAnimation)
                list.eventInAnimation.animating = false
            list.eventInAnimation = 0
            list.movePause = 0
            list.moveDuration = 0
            list.addDuration = 0
            list.animatingEvents = false
            if (list.mainEventView)
                list.mainEventView.scheduleViewUpdate(false)
        }
    }

    function emptyChanged() {
        var notifications = ostrevin.notificationMgr
        if (isEmpty) {
            if (!notifications.notificationExists(notifications.idCorruptLibrary)
                    && !notifications.notificationExists(notifications.idBadCamera))
                notifications.showNotification(notifications.idNoPics)
        } else {
            notifications.hideNotification(notifications.idNoPics)
        }
        app.HandleEventViewEmptyChange(isEmpty)
    }
    onIsEmptyChanged: emptyChanged()

    Component.onCompleted: {
        relayout()
        loadComplete = true
        loadingDone()
        app.setInitialLoadingComplete()
        emptyChanged()
    }

    // Zooming: the stories near the view take the new size at once (through
    // the view), the others and the loaded image sizes follow 200 ms after
    // the last change.
    onThumbnailSizeChanged: {
        if (!loadComplete) {
            thumbSrcSize = thumbnailSize - 2 * kThumbnailBorderWidth
            offScreenSrcSize = Math.max(24, Math.floor(thumbSrcSize / 10))
            return
        }
        if (mainEventView)
            mainEventView.updateThumbSizeSync(thumbnailSize)
        var source = thumbnailSize - 2 * kThumbnailBorderWidth
        if (source !== thumbSrcSize || source !== offScreenThumbSize)
            zoomTimer.restart()
    }
    Timer {
        id: zoomTimer
        interval: 200
        onTriggered: {
            list.offScreenThumbSize = list.thumbnailSize
            list.updateThumbSize()
            var source = list.thumbnailSize - 2 * kThumbnailBorderWidth
            if (list.thumbSrcSize !== source) {
                list.thumbSrcSize = source
                list.offScreenSrcSize = Math.max(24, Math.floor(list.thumbSrcSize / 10))
                if (list.mainEventView)
                    list.mainEventView.scheduleViewUpdate(true)
            }
        }
    }

    Instantiator {
        id: storyRepeater
        model: library
        onObjectAdded: function (index, object) { list.placeStory(object, index) }
        delegate: Event {
            id: story
            property var eventDataModel: objectPtr
            property bool inCacheWindow: false

            text: title
            timeRangeString: timeRange
            width: list.width
            eventIndex: index
            thumbSize: list.thumbnailSize
            maxThumbSize: list.maxThumbnailSize
            numColumns: list.eventNumColumns
            rowSpacing: list.thumbMinSpacing
            columnSpacing: list.eventSpaceBetweenColumns
            scrollBarOffset: list.scrollBarWidth
            evtTitleLeftMargin: list.eventTitleLeftMargin
            dragController: list.dragController
            expanded: !collapsed
            model: objectPtr
            // (a plain list model has no count of its own)
            modelPictureCount: eventDataModel && eventDataModel.pictureCount !== undefined ? eventDataModel.pictureCount : -1
            thumbnailDelegate: thumbnailComponent

            Component.onCompleted: {
                numberStarredPics = eventDataModel.numberStars
                numberParallaxPics = eventDataModel.numberParallax
                thumbSize = list.thumbnailSize
                if (library.ready) {
                    if (index === 0) {
                        for (var i = 0; i < list.getAllItemsCount(); ++i) {
                            var other = list.getItemByIndex(i)
                            if (other.objectName === "Event")
                                other.showSeeMoreHint = false
                        }
                        ostrevin.notificationMgr.hideNotification(ostrevin.notificationMgr.idImportFail)
                        if (eventDataModel.checkForSeeAllPicsFlag()) {
                            importing = true
                            // In the picture view with neither mode on, the picture shown is
                            // outside both modes: no hint over the library then.
                            if (!(ostrevin.state === "PICVIEW" && !ostrevin.inStarMode && !ostrevin.inParallaxMode))
                                showSeeMoreHint = true
                        }
                    }
                }
                // Only a story that the view reaches, or will soon, makes its
                // thumbnails now; the others when the view comes near.
                updatePictureCount()
                if (!list.mainEventView || list.mainEventView.isNearView(index === 0 ? 0 : aboveEnd(), height))
                    makeThumbnails()
                if (list.watchNewEventChanges) {
                    reportChanges = true
                    reportTimer.start()
                    list.watchNewEventChanges = false
                }
                setupTransitions()
            }
            onInCacheWindowChanged: if (inCacheWindow) makeThumbnails()
            // Where the story above ends (the story's place once laid out).
            function aboveEnd() {
                var previous = list.getEvent(index - 1)
                return previous ? previous.y + previous.height : y
            }
            // The story answers for all its thumbnails at once, rather than
            // two connections in every thumbnail: a story hiding its
            // thumbnails deselects them, and after every layout of its grid
            // each thumbnail takes its new neighbours.
            onHideThumbnailsChanged: if (hideThumbnails) forEachThumbnail(function (picture) { picture.setSelected(false) })
            Connections {
                target: story.gridPositioner
                function onLayoutChanged() { story.forEachThumbnail(function (picture) { picture.updateLayout() }) }
            }
            function forEachThumbnail(action) {
                var grid = gridPositioner
                for (var i = 0; i < grid.getAllItemsCount(); ++i) {
                    var child = grid.getItemByIndex(i)
                    if (child.objectName === "ImageThumbnail")
                        action(child)
                }
            }
            Timer {
                id: reportTimer
                interval: 1000
                onTriggered: story.reportChanges = false
            }
            Connections {
                target: story.eventDataModel
                function onNumberStarsChanged() { story.numberStarredPics = story.eventDataModel.numberStars }
                function onNumberParallaxChanged() { story.numberParallaxPics = story.eventDataModel.numberParallax }
                function onImportComplete() {
                    story.importing = false
                    app.UploadMetrics(list.mainEventView ? list.mainEventView.server : null, true)
                }
            }
            Connections {
                target: list
                function onUpdateThumbSize() {
                    if (story.thumbSize !== list.offScreenThumbSize)
                        story.thumbSize = list.offScreenThumbSize
                }
                function onClearSeeMorePicsHint() { story.showSeeMoreHint = false }
            }
            onRequestSourceSizeUpdate: if (list.mainEventView) list.mainEventView.forceViewUpdate(false)
            onEventChanging: list.eventListChanging()
            onNumPicsChanged: list.contentsChanging()
            onExpandedChanged: list.contentsChanging()
            onEditDone: list.eventEditDone()
            onUpdateData: function (roleName, data) {
                if (index >= 0)
                    library.setEventData(index, roleName, data)
            }
            onRequestEventDelete: {
                if (numPics > 0)
                    list.requestEventPicsDelete(story)
                else
                    library.deleteEmptyEvent(eventDataModel)
            }
            onRequestEventSelectAll: list.requestEventSelectAllPics(story)
        }
    }

    Component {
        id: thumbnailComponent
        Thumbnail {
            id: picture

            source: list.loadComplete ? url : ""
            star: starred
            size: parentEvent ? parentEvent.thumbSize - 2 * borderWidth : 0
            bufferSrcSizeChanges: true
            showBorder: true
            visible: enabled
            indexInEvent: index
            parentEventIndex: parentEvent ? parentEvent.eventIndex : -1
            thumbSource: thumb
            defaultLambda: lambda
            defaultTurns: turns
            picturePtr: objectPtr
            busyBuffer: processing
            overlayScale: list.thumbOverlayScale
            showParallaxIcon: parallaxEnabled
            parallaxDisabled: parallaxSuppressed
            pictureDepthType: depthType
            broken: brokenImage
            integerPositioning: true
            progress: processingProgress

            Component.onCompleted: {
                // The View menu's icons, which the list sets on every
                // thumbnail when they change (see showOnEveryThumbnail).
                showDepthIcon = ostrevin.showDepthIndicators
                showStarIcon = ostrevin.showStarIcon
                showPSIcon = ostrevin.showParallaxIcon
                parentEvent = findStory()
                enabled = (!ostrevin.inStarMode && !ostrevin.inParallaxMode) || star || showParallaxIcon
                if (!list.loadComplete) {
                    sourceSize = Qt.size(list.offScreenSrcSize, list.offScreenSrcSize)
                } else {
                    var side = parentEvent && parentEvent.inCacheWindow ? list.thumbSrcSize : list.offScreenSrcSize
                    sourceSize = Qt.size(side, side)
                    if (list.mainEventView)
                        list.mainEventView.scheduleViewUpdate(false)
                }
            }

            // The picture's details, read from the model when the picture
            // view shows the picture (the only time they are read): as
            // bindings they would be eleven more in each of a library's
            // thousands of thumbnails, evaluated for every picture at start.
            function readDetails() {
                pictureCaption = caption
                pictureDateString = dateString
                pictureIso = iso
                pictureFNumber = fNumber
                pictureShutterSpeed = shutterSpeed
                pictureFocalLength = focalLength
                pictureCreativeMode = creativeMode ? qsTr("Creative") : qsTr("Everyday")
                pictureManualShutter = manualShutterMode
                pictureManualIso = manualIsoMode
                pictureNdFilter = ndFilter
                pictureFilter = postFilterName
            }

            // The grid sits in the story's grid area.
            function findStory() {
                for (var item = parent; item; item = item.parent)
                    if (item.objectName === "Event")
                        return item
                return null
            }
            function setPicture() {
                var viewer = pictureView
                list.thumbSelector.clearSelection()
                viewer.setPicture(picture)
                viewer.numPictures = ostrevin.inStarMode ? parentEvent.numberStarredPics
                    : (ostrevin.inParallaxMode ? parentEvent.numberParallaxPics : parentEvent.numPics)
                ostrevin.animatePictureIn(picture)
            }
            function getParentEventIndex() { return parentEventIndex }
            function setSelected(isSelected) {
                if (!isSelected && selected) {
                    list.thumbSelector.deselectItem(picture)
                    selected = false
                } else if (isSelected && !selected && !(parentEvent && parentEvent.hideThumbnails)) {
                    list.thumbSelector.selectItem(picture)
                    selected = true
                }
            }
            function selectForEventDelete() {
                if (!selected) {
                    list.thumbSelector.selectItem(picture)
                    selected = true
                }
            }
            function toggleSelected() {
                var wasSelected = selected
                list.thumbSelector.clearSelection()
                setSelected(!wasSelected)
            }

            onUpdateData: function (roleName, data) {
                if (index >= 0 && parentEvent)
                    parentEvent.model.setPictureData(index, roleName, data)
            }
            onStarChanged: {
                if (parentEvent)
                    parentEvent.showSeeMoreHint = false
                if (star) {
                    list.pictureStarred()
                    enabled = true
                } else if (ostrevin.inStarMode) {
                    enabled = false
                }
            }
            onShowParallaxIconChanged: {
                if (showParallaxIcon)
                    enabled = true
                else if (ostrevin.inParallaxMode)
                    enabled = false
                ostrevin.parallaxChanged(showParallaxIcon)
            }
            onParentChanged: {
                var story = findStory()
                // A dropped picture starts its move into place from the drop point.
                if (story && story.animateHeight) {
                    x = story.dragDropPosX
                    y = story.dragDropPosY
                }
            }
            MouseArea {
                id: thumbArea
                anchors.fill: parent
                property point pressPoint
                property bool dragStarted: false
                // The release that ends a double click leaves the selection
                // alone: the double click opened the picture and selected it.
                property bool doubleClicked: false
                onPressed: function (mouse) {
                    pressPoint = Qt.point(mouse.x, mouse.y)
                    dragStarted = false
                    doubleClicked = false
                    if (list.mainEventView)
                        list.mainEventView.focusView()
                }
                onReleased: function (mouse) {
                    if (dragStarted || doubleClicked)
                        return
                    // An anchor whose picture is gone counts as none.
                    var anchor = list.shiftSelectStart
                    if (!(mouse.modifiers & Qt.ShiftModifier))
                        list.shiftSelectStart = picture
                    if (mouse.modifiers & Qt.ControlModifier)
                        picture.setSelected(!picture.selected)
                    else if ((mouse.modifiers & Qt.ShiftModifier) && anchor && anchor !== picture)
                        list.triggerSelectPictureRange(anchor, picture)
                    else
                        picture.toggleSelected()
                }
                onPositionChanged: function (mouse) {
                    if (dragStarted || !pressed)
                        return
                    if (Math.abs(mouse.x - pressPoint.x) > 15 || Math.abs(mouse.y - pressPoint.y) > 15) {
                        dragStarted = true
                        if (!picture.selected)
                            picture.toggleSelected()
                        if (list.dragController)
                            list.dragController.startThumbDrag(thumbArea, picture,
                                pressPoint.x - picture.width / 2, pressPoint.y - picture.height / 2)
                    }
                }
                onDoubleClicked: {
                    doubleClicked = true
                    picture.setPicture()
                }
            }
        }
    }
}
