// The library view: every story of the library as a titled thumbnail grid in
// one scrolling column, with the rubber-band selection, the drag layer that
// moves pictures and stories, the wheel, key and scroll-bar scrolling, and a
// busy screen that hides the column while the view mode changes. The main
// view, its menus and the application controller act on the library through
// the functions below.
import QtQuick
import com.kelvo.qml

FocusScope {
    id: eventView

    property var sizeSlider: null
    property int maxThumbnailSize: sizeSlider ? sizeSlider.maxValue : 0
    property int footerHeight: 0
    property real internalOpacity: 1.0
    property alias eventTitleLeftMargin: list.eventTitleLeftMargin
    property bool inAnimation: false
    readonly property bool allowInteraction: ostrevin.state === "NORMAL" && !inAnimation && !dragArea.inDragMode
        && !list.animatingEvents && !busyScreen.animating && !pagingAnimation.running
    property bool switchingToStarMode: false
    property bool switchingToParallaxMode: false
    property alias fadeTimer: busyScreen.animTime
    property alias selectionArea: selector
    property var server: null
    property int minWidth: 605
    property int minHeight: 450 + footerHeight
    property int visualOffset: 1
    property alias targetEventToAutoScroll: autoScrollTimer.targetEvent

    // The thumbnail size follows the zoom slider: 70 pixels at its left end,
    // 3.75 times more at its right, plus the border, always even.
    readonly property int thumbMinSize: 70
    readonly property int thumbBorderSize: 3
    readonly property real zoomSliderScaleFactor: 3.75
    readonly property real zoomLevel: sizeSlider ? sizeSlider.zoomLevel : 0
    readonly property bool scrollable: listFrame.contentHeight > listFrame.height

    function thumbnailSizeFor(zoom) {
        return 2 * Math.round(((zoomSliderScaleFactor * zoom + 1) * thumbMinSize + 2 * thumbBorderSize) / 2)
    }

    // (Stories waiting outside the window count: they come in first; and
    // the grids due a layout at the next frame lay out now.)
    function maxContentY() {
        list.bringShelfIn()
        list.settleLayout()
        return Math.max(0, listFrame.contentHeight - listFrame.height)
    }
    function clampContentY(y) { return Math.max(0, Math.min(y, maxContentY())) }

    // Library items ----------------------------------------------------------

    function isVisibleStory(item) {
        return item && item.objectName === "Event" && item.hasVisibleContents
    }
    function isSelectablePicture(item) {
        return item && item.objectName === "ImageThumbnail" && item.enabled
    }
    // Whether a story between top and top + height lies within the view
    // manager's cache window (the page and the pages it keeps above and
    // below).
    function isNearView(top, height) {
        var page = listFrame.height
        var pages = thumbManager.numPagesToCache
        var viewTop = listFrame.contentY
        return top <= viewTop + (pages + 1) * page && top + height >= Math.max(0, viewTop - pages * page)
    }
    // A story's grid with its thumbnails made (a story far from the view
    // holds none until something needs them).
    function gridWithThumbnails(story) {
        story.makeThumbnails()
        return story.getGridRef()
    }
    // The pictures laid out in a story's grid; the see-all item follows them.
    function laidOutPictureCount(story) {
        var grid = gridWithThumbnails(story)
        var count = grid.getPositionedItemsCount()
        if (grid.showSeeMorePics && count > 0)
            --count
        return count
    }
    // A point of an item in the column's coordinates.
    function columnY(item) { return item.mapToItem(list, 0, 0).y }

    // The functions of the view ----------------------------------------------

    function deleteSelectedPictures() {
        selector.setSelectedEventsToAnimateChanges()
        list.animateEventChanges()
        app.deletePictures(selector)
        selector.clear()
    }
    function getSelector() { return selector }
    function focusView() { eventView.forceActiveFocus() }
    function cancelDragOperation() { dragArea.cancelDrag() }

    function selectAllPictures() {
        list.bringShelfIn()
        for (var s = 0; s < list.getPositionedItemsCount(); ++s) {
            var story = list.getPositionedItemByIndex(s)
            if (!isVisibleStory(story))
                continue
            var grid = gridWithThumbnails(story)
            for (var p = 0; p < grid.getPositionedItemsCount(); ++p) {
                var picture = grid.getPositionedItemByIndex(p)
                if (isSelectablePicture(picture))
                    picture.setSelected(true)
            }
        }
    }

    function selectPictureRange(picA, picB) {
        list.bringShelfIn()
        if (!picA || !picB || !picA.parentEvent || !picB.parentEvent)
            return
        var storyA = list.getPositionedItemIndex(picA.parentEvent)
        var storyB = list.getPositionedItemIndex(picB.parentEvent)
        var posA = picA.parentEvent.getGridRef().getPositionedItemIndex(picA)
        var posB = picB.parentEvent.getGridRef().getPositionedItemIndex(picB)
        if (storyA < 0 || storyB < 0 || posA < 0 || posB < 0)
            return
        if (storyB < storyA || (storyB === storyA && posB < posA)) {
            var t = storyA; storyA = storyB; storyB = t
            t = posA; posA = posB; posB = t
        }
        for (var s = storyA; s <= storyB; ++s) {
            var story = list.getPositionedItemByIndex(s)
            if (!isVisibleStory(story))
                continue
            var grid = gridWithThumbnails(story)
            var first = s === storyA ? posA : 0
            var last = s === storyB ? posB : grid.getPositionedItemsCount() - 1
            for (var p = first; p <= last; ++p) {
                var picture = grid.getPositionedItemByIndex(p)
                if (isSelectablePicture(picture))
                    picture.setSelected(true)
            }
        }
    }

    function setAllPicturesMode(showAll) {
        list.bringShelfIn()
        list.thumbResizeMode = 0
        if (!showAll)
            return
        cancelDragOperation()
        list.clearSeeMorePicsHint()
        prepareForViewModeChange(false)
        if (ostrevin.state !== "PICVIEW") {
            switchingToStarMode = false
            switchingToParallaxMode = false
            busyScreen.fadeIn(true)
        } else {
            selector.clearSelection()
            ostrevin.inStarMode = false
            ostrevin.inParallaxMode = false
            thumbManager.updateStarMode(false)
        }
    }

    function setStarredOnlyMode(starOnly) {
        list.bringShelfIn()
        list.thumbResizeMode = 0
        if (!starOnly) {
            if (ostrevin.inStarMode && list.getPositionedItemsCount() === 0)
                ostrevin.notificationMgr.hideNotification(ostrevin.notificationMgr.idNoStars)
            return
        }
        cancelDragOperation()
        prepareForViewModeChange(true)
        if (ostrevin.state !== "PICVIEW") {
            switchingToStarMode = true
            switchingToParallaxMode = false
            busyScreen.fadeIn(true)
        } else {
            ostrevin.inStarMode = true
            ostrevin.inParallaxMode = false
            selector.clearSelection()
            thumbManager.updateStarMode(true)
            checkForNothingStarred()
        }
    }

    function setParallaxOnlyMode(parallaxOnly) {
        list.bringShelfIn()
        list.thumbResizeMode = 0
        if (!parallaxOnly) {
            if (ostrevin.inParallaxMode && list.getPositionedItemsCount() === 0)
                ostrevin.notificationMgr.hideNotification(ostrevin.notificationMgr.idNoParallax)
            return
        }
        cancelDragOperation()
        list.clearSeeMorePicsHint()
        prepareForViewModeChange(false)
        if (ostrevin.state !== "PICVIEW") {
            switchingToStarMode = false
            switchingToParallaxMode = true
            busyScreen.fadeIn(true)
        } else {
            ostrevin.inParallaxMode = true
            ostrevin.inStarMode = false
            selector.clearSelection()
            thumbManager.updateParallaxMode(true)
            checkForNothingParallaxed()
        }
    }

    function checkForNothingStarred() {
        list.bringShelfIn()
        if (!ostrevin.inStarMode || list.count === 0)
            return
        list.relayout()
        if (list.getPositionedItemsCount() === 0)
            ostrevin.notificationMgr.showNotification(ostrevin.notificationMgr.idNoStars)
    }
    function checkForNothingParallaxed() {
        list.bringShelfIn()
        if (!ostrevin.inParallaxMode || list.count === 0)
            return
        list.relayout()
        if (list.getPositionedItemsCount() === 0)
            ostrevin.notificationMgr.showNotification(ostrevin.notificationMgr.idNoParallax)
    }

    function selectAllPicturesInEvent(event, forEventDelete) {
        selector.clearSelection()
        if (!event)
            return
        var grid = gridWithThumbnails(event)
        for (var i = 0; i < grid.getAllItemsCount(); ++i) {
            var picture = grid.getItemByIndex(i)
            if (!picture || picture.objectName !== "ImageThumbnail")
                continue
            if (forEventDelete)
                picture.selectForEventDelete()
            else
                picture.setSelected(picture.visible)
        }
    }

    function setThumbInView(thumb) {
        if (!thumb)
            return
        var top = columnY(thumb)
        if (top < listFrame.contentY)
            listFrame.contentY = clampContentY(top)
        else if (top + thumb.height > listFrame.contentY + listFrame.height)
            listFrame.contentY = clampContentY(top + thumb.height - listFrame.height)
    }

    function rotatePictures(clockwise) {
        if (selector.size > 0)
            selector.rotatePictures(clockwise)
    }

    function expandOrCollapseAllEvents(expand) {
        list.bringShelfIn()
        thumbManager.scheduleUpdate(false, 300)
        for (var s = 0; s < list.getPositionedItemsCount(); ++s) {
            var story = list.getPositionedItemByIndex(s)
            if (!isVisibleStory(story) || story.expanded === expand)
                continue
            if (expand)
                story.expandEvent(false)
            else
                story.collapseEvent()
        }
    }

    function moveSelectedPicsToNewEvent(newEventIndex) {
        selector.setSelectedEventsToAnimateChanges()
        var removed = library.newEvent(selector, newEventIndex)
        targetEventToAutoScroll = newEventIndex - removed
        selector.clearSelection()
        list.clearShiftSelectData()
    }

    function dragOperationCompleted() { list.clearShiftSelectData() }

    function actionShare() {
        if (selector.size > 0)
            ostrevin.uploadSelectedPictures()
    }

    function actionStar() {
        if (selector.size <= 0)
            return
        var leaving = ostrevin.state === "NORMAL" && ostrevin.inStarMode
        if (leaving) {
            selector.setSelectedEventsToAnimateChanges()
            list.animateEventChanges()
        }
        library.toggleStarOnPics(selector)
        // The pictures unstarred leave the view.
        if (leaving)
            selector.clearSelection()
    }

    function cancelParallax() {
        if (selector.size <= 0 || ostrevin.state !== "NORMAL" || !ostrevin.inParallaxMode)
            return
        selector.setSelectedEventsToAnimateChanges()
        list.animateEventChanges()
        selector.clearSelection()
    }

    function actionView() {
        if (selector.size > 0)
            selector.openFirstPicture()
    }

    function prepareToAnimateEvent(event) { list.prepareToAnimateEvent(event) }

    function positionViewForImport() {
        if (ostrevin.state !== "NORMAL" || !scrollable || listFrame.contentY <= 0)
            return
        arrowScroller.direction = 0
        animateContentY(0, 200)
    }

    function scrollViewToEvent(index, editTitle) {
        list.bringShelfIn()
        if (ostrevin.state !== "NORMAL" || !scrollable || index < 0 || index >= list.count)
            return
        var story = list.getEvent(index)
        if (!story)
            return
        pagingAnimation.titleToEdit = editTitle === true ? index : -1
        animateContentY(clampContentY(story.y - 50), 250)
    }

    function scrollViewToPicture(event, picture) {
        if (ostrevin.state !== "NORMAL" || !scrollable || !event || !picture)
            return
        var top = columnY(picture)
        var size = list.thumbnailSize
        if (top >= listFrame.contentY && top + size <= listFrame.contentY + listFrame.height)
            return
        animateContentY(clampContentY(top - 50), 250)
    }

    function editTitleForEvent(index) {
        var story = list.getEvent(index)
        if (story)
            story.editEventLabel()
    }

    function watchNewEventChanges() { list.watchNewEventChanges = true }

    function forceViewUpdate(full) { thumbManager.updateView(listFrame.contentY, full) }
    function scheduleViewUpdate(full) { thumbManager.scheduleUpdate(full, -1) }
    function updateThumbSizeSync(newThumbSize) { thumbManager.updateThumbSizeSync(listFrame.contentY, newThumbSize) }

    function setCurrentPicture(curPic) { list.setShiftSelectData(curPic) }

    // Moves the selection to the next (1) or previous (-1) picture shown,
    // across stories and round the list; stories that show no pictures are
    // passed over.
    function moveCursor(delta) {
        list.bringShelfIn()
        delta = Math.max(-1, Math.min(1, delta))
        var story = selector.getCurrentSelectedEvent()
        if (!story)
            story = list.getPositionedItemByIndex(0)
        var current = selector.getCurrentSelectedPicture()
        var position = 0
        if (current && story)
            position = Math.max(0, story.getGridRef().getPositionedItemIndex(current))
        else
            delta = 0
        selector.clearSelection()
        if (!isVisibleStory(story))
            return
        var target = position + delta
        if (target < 0 || target >= laidOutPictureCount(story)) {
            var stories = list.getPositionedItemsCount()
            var start = list.getPositionedItemIndex(story)
            var step = target < 0 ? -1 : 1
            var next = null
            for (var turn = 1; turn < stories && !next; ++turn) {
                var candidate = list.getPositionedItemByIndex(((start + step * turn) % stories + stories) % stories)
                if (isVisibleStory(candidate) && candidate.expanded && !candidate.hideThumbnails
                        && laidOutPictureCount(candidate) > 0)
                    next = candidate
            }
            if (!next)
                return
            story = next
            target = step > 0 ? 0 : laidOutPictureCount(story) - 1
        }
        var picture = story.getGridRef().getPositionedItemByIndex(target)
        if (!isSelectablePicture(picture))
            return
        picture.setSelected(true)
        list.setShiftSelectData(picture)
        scrollViewToPicture(story, picture)
    }

    // Keeping the view in place ----------------------------------------------

    // The story at a height of the flickable's content.
    function storyAt(y) {
        var story = list.childAt(list.width / 2, y - list.y)
        if (!story || story.objectName !== "Event")
            story = list.childAt(list.width / 2, y - list.y + 5)
        return story && story.objectName === "Event" ? story : null
    }

    function prepareForWindowResize() {
        list.bringShelfIn()
        if (scrollable && list.thumbResizeMode === 0) {
            var page = listFrame.height
            if (listFrame.contentY <= 0) {
                list.thumbResizeMode = 1
            } else if (listFrame.contentY >= list.height - page) {
                list.thumbResizeMode = 3
            } else {
                var story = storyAt(listFrame.contentY + page / 2)
                if (story && story.height > 0) {
                    list.pivotEvent = story
                    list.pivotEventOffset = (listFrame.contentY + page / 2 - story.y) / story.height
                    list.thumbResizeMode = 2
                }
            }
        }
        if (list.thumbResizeMode !== 0)
            resizeResetTimer.restart()
    }

    function prepareForViewModeChange(toStarred) {
        list.bringShelfIn()
        var page = listFrame.height
        var top = storyAt(listFrame.contentY + 1)
        if (!top)
            return
        var topIndex = list.getPositionedItemIndex(top)
        var count = list.getPositionedItemsCount()
        if (top.y < listFrame.contentY - (list.thumbnailSize / 2 + 30) && top.y + top.height < listFrame.contentY + page / 2
                && topIndex >= 0 && topIndex < count - 1) {
            top = list.getPositionedItemByIndex(topIndex + 1)
            ++topIndex
        }
        var chosen = top
        if (toStarred && chosen.numberStarredPics === 0) {
            chosen = null
            for (var up = topIndex - 1; up >= 0 && !chosen; --up) {
                var above = list.getPositionedItemByIndex(up)
                if (above.objectName === "Event" && above.numberStarredPics > 0)
                    chosen = above
            }
            for (var down = topIndex + 1; down < count && !chosen; ++down) {
                var below = list.getPositionedItemByIndex(down)
                if (below.objectName === "Event" && below.numberStarredPics > 0)
                    chosen = below
            }
        }
        if (chosen && chosen.numberStarredPics > 0) {
            list.pivotEvent = chosen
            list.pivotEventOffset = 0
            list.thumbResizeMode = 4
        }
        if (list.thumbResizeMode !== 0)
            resizeResetTimer.restart()
    }

    function keepViewInPlace() {
        var page = listFrame.height
        switch (list.thumbResizeMode) {
        case 1:
            listFrame.contentY = 0
            break
        case 3:
            listFrame.contentY = Math.max(0, listFrame.contentHeight - page)
            break
        case 2:
            if (scrollable && list.pivotEvent)
                listFrame.contentY = clampContentY(list.pivotEvent.y - page / 2 + list.pivotEventOffset * list.pivotEvent.height)
            break
        case 4:
            if (list.pivotEvent)
                listFrame.contentY = clampContentY(list.pivotEvent.y)
            break
        }
    }

    Timer {
        id: resizeResetTimer
        interval: 1000
        onTriggered: {
            list.thumbResizeMode = 0
            list.pivotEvent = null
        }
    }
    function restartResetTimerInMode() {
        if (list.thumbResizeMode !== 0)
            resizeResetTimer.restart()
    }

    onScrollableChanged: {
        if (scrollable)
            return
        arrowScroller.direction = 0
        list.thumbResizeMode = 0
        list.pivotEvent = null
        listFrame.contentY = 0
    }

    // Keyboard ---------------------------------------------------------------

    onVisibleChanged: if (visible) focusView()
    onActiveFocusChanged: arrowScroller.direction = 0

    function pageBy(pages) {
        var target = clampContentY(listFrame.contentY + pages * listFrame.height)
        animateContentY(target, 100 * Math.abs(target - listFrame.contentY) / listFrame.height)
    }

    Keys.onPressed: function (event) {
        list.bringShelfIn()
        var mods = event.modifiers & (Qt.ShiftModifier | Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)
        var ctrl = mods === Qt.ControlModifier
        switch (event.key) {
        case Qt.Key_Escape:
            cancelDragOperation()
            event.accepted = true
            return
        case Qt.Key_Right:
            moveCursor(1)
            event.accepted = true
            return
        case Qt.Key_Left:
            moveCursor(-1)
            event.accepted = true
            return
        case Qt.Key_D:
            ostrevin.showDepthIndicators = !ostrevin.showDepthIndicators
            event.accepted = true
            return
        }
        if (!allowInteraction)
            return
        switch (event.key) {
        case Qt.Key_Delete:
        case Qt.Key_Backspace:
            if (mods === 0 || ctrl) {
                ostrevin.showDeleteConfirmation()
                event.accepted = true
            }
            return
        case Qt.Key_A:
            if (ctrl) {
                selectAllPictures()
                event.accepted = true
            }
            return
        case Qt.Key_F:
            if (ctrl && internalMode === true) {
                app.toggleFpsCounter()
                event.accepted = true
            }
            return
        case Qt.Key_Space:
            if (mods === 0 || ctrl) {
                actionStar()
                event.accepted = true
            }
            return
        case Qt.Key_Return:
        case Qt.Key_Enter:
            if (ctrl)
                actionShare()
            else if (mods === 0)
                actionView()
            else
                return
            event.accepted = true
            return
        case Qt.Key_R:
            if (ctrl)
                rotatePictures(false)
            else if (mods === (Qt.ControlModifier | Qt.AltModifier))
                rotatePictures(true)
            else
                return
            event.accepted = true
            return
        }
        if (!scrollable)
            return
        var ctrlHeld = (mods & Qt.ControlModifier) !== 0
        switch (event.key) {
        case Qt.Key_PageUp:
            pageBy(-1)
            break
        case Qt.Key_PageDown:
            pageBy(1)
            break
        case Qt.Key_Up:
            if (ctrlHeld)
                pageBy(-1)
            else if (!event.isAutoRepeat)
                arrowScroller.start(-1)
            break
        case Qt.Key_Down:
            if (ctrlHeld)
                pageBy(1)
            else if (!event.isAutoRepeat)
                arrowScroller.start(1)
            break
        case Qt.Key_Home:
            animateContentY(0, 150)
            break
        case Qt.Key_End:
            animateContentY(maxContentY(), 150)
            break
        default:
            return
        }
        event.accepted = true
    }
    Keys.onReleased: function (event) {
        if (event.isAutoRepeat)
            return
        if ((event.key === Qt.Key_Up && arrowScroller.direction < 0)
                || (event.key === Qt.Key_Down && arrowScroller.direction > 0))
            arrowScroller.direction = 0
    }

    // Scrolling --------------------------------------------------------------

    function animateContentY(target, duration) {
        thumbManager.updateView(target, false)
        pagingAnimation.stop()
        pagingAnimation.to = target
        pagingAnimation.duration = duration
        pagingAnimation.start()
    }

    NumberAnimation {
        id: pagingAnimation
        objectName: "pagingAnimation"
        property int titleToEdit: -1
        target: listFrame
        property: "contentY"
        easing.type: Easing.InOutQuad
        onFinished: {
            var index = titleToEdit
            titleToEdit = -1
            if (index >= 0)
                eventView.editTitleForEvent(index)
        }
    }

    // Up and Down scroll 15 pixels every 10 ms while held.
    Timer {
        id: arrowScroller
        property int direction: 0
        property real lastPassY: 0
        function start(dir) {
            direction = dir
            lastPassY = listFrame.contentY
            restart()
        }
        interval: 10
        repeat: true
        triggeredOnStart: true
        running: direction !== 0 && eventView.allowInteraction
        onTriggered: {
            listFrame.contentY = eventView.clampContentY(listFrame.contentY + 15 * direction)
            if (Math.abs(listFrame.contentY - lastPassY) > listFrame.height) {
                lastPassY = listFrame.contentY
                eventView.forceViewUpdate(false)
            }
        }
    }

    Timer {
        id: wheelTimer
        interval: 20
        onTriggered: {
            if (!wheelHandler.enabled) {
                wheelHandler.clear()
                return
            }
            var deltas = wheelHandler.voidGetMouseWheelDeltas()
            if (deltas.deltaV !== 0)
                listFrame.contentY = eventView.clampContentY(listFrame.contentY - deltas.deltaV * 0.40)
        }
    }

    // The view-manager passes that follow the column.
    Connections {
        target: listFrame
        function onContentYChanged() {
            list.bringShelfIn()
            if (list.loadComplete)
                thumbManager.scheduleUpdate(false, -1)
        }
        function onContentHeightChanged() {
            eventView.keepViewInPlace()
            // A column still changing (a collapse or a zoom under way) keeps
            // its place until a second after its last change, however slow
            // its frames come.
            eventView.restartResetTimerInMode()
            if (list.loadComplete)
                thumbManager.scheduleUpdate(false, -1)
        }
        function onHeightChanged() {
            list.bringShelfIn()
            eventView.restartResetTimerInMode()
            if (eventView.scrollable)
                listFrame.contentY = eventView.clampContentY(listFrame.contentY)
            if (list.loadComplete)
                thumbManager.scheduleUpdate(false, -1)
        }
        function onWidthChanged() {
            list.bringShelfIn()
            eventView.restartResetTimerInMode()
        }
    }

    Connections {
        target: eventView.sizeSlider
        ignoreUnknownSignals: true
        function onValueChanged() { eventView.prepareForWindowResize() }
    }

    // Start-up ---------------------------------------------------------------

    Timer {
        id: startupTimer
        interval: 200
        onTriggered: {
            busyScreen.animTime = 400
            busyScreen.fadeOut()
            list.appFinishedLoading = true
        }
    }

    // Auto-scroll to a new story: once the column has settled (300 ms after
    // its last change), scroll to the story and edit its title.
    Timer {
        id: autoScrollTimer
        property int targetEvent: -1
        interval: 300
        onTargetEventChanged: {
            if (targetEvent < 0)
                return
            autoScrollResetTimer.stop()
            restart()
        }
        onTriggered: {
            eventView.scrollViewToEvent(targetEvent, true)
            autoScrollResetTimer.start()
        }
    }
    Timer {
        id: autoScrollResetTimer
        interval: 2000
        onTriggered: autoScrollTimer.targetEvent = -1
    }

    // The library ------------------------------------------------------------

    Connections {
        target: library
        ignoreUnknownSignals: true
        function onLibraryLoadError() { ostrevin.notificationMgr.showNotification(ostrevin.notificationMgr.idCorruptLibrary) }
        function onDiskWriteError() { ostrevin.notificationMgr.showNotification(ostrevin.notificationMgr.idDiskWriteError) }
        function onFullLibraryReprocess() { ostrevin.notificationMgr.showNotification(ostrevin.notificationMgr.idLibraryReprocess) }
        function onRowsAboutToBeInserted() { list.animateEventChanges() }
        function onRowsAboutToBeRemoved() { list.animateEventChanges() }
        function onLibraryRestoringPictures() { ostrevin.libraryRestoreStarted() }
        function onLibraryRestoredPictures(npics) { ostrevin.libraryRestoreComplete(npics) }
        function onLibraryNeedsDiskSpace(requiredDiskSpaceMB) {
            ostrevin.handleInsufficientDiskSpace(requiredDiskSpaceMB, "process", "and restart this application.")
        }
        function onLibraryNewerVersion() { ostrevin.notificationMgr.showNotification(ostrevin.notificationMgr.idNewerLibrary) }
        function onLibraryInUse() { ostrevin.notificationMgr.showNotification(ostrevin.notificationMgr.idLibraryInUse) }
    }

    // The switch of view mode behind the busy screen.
    function switchViewMode() {
        selector.clearSelection()
        if (switchingToStarMode) {
            thumbManager.updateStarMode(true)
            ostrevin.inStarMode = true
            ostrevin.inParallaxMode = false
            checkForNothingStarred()
        } else if (switchingToParallaxMode) {
            thumbManager.updateParallaxMode(true)
            ostrevin.inParallaxMode = true
            ostrevin.inStarMode = false
            checkForNothingParallaxed()
        } else {
            thumbManager.updateParallaxMode(false)
            ostrevin.inStarMode = false
            ostrevin.inParallaxMode = false
        }
        switchingToStarMode = false
        switchingToParallaxMode = false
        busyScreen.fadeOut()
    }

    // The children ------------------------------------------------------------

    Item {
        id: content
        anchors { fill: parent; bottomMargin: eventView.footerHeight }
        opacity: eventView.internalOpacity
        // Under the picture view, and while a picture flies in or out, the
        // library stays in place, invisible: a press that the picture view
        // leaves would take the keyboard focus from it (Escape would no
        // longer go back) and a double click would open another picture.
        enabled: !eventView.inAnimation && ostrevin.inPicView !== true

        DragLayer {
            id: dragArea
            objectName: "dragLayer"
            z: 12
            anchors.fill: parent
            thumbSelector: selector
            eventView: eventView
            eventListContainer: listFrame
            scrollBarOffset: vertScrollBar.width
            eventListHeight: list.height
            onMoveSelectedEvent: function (movedEvent, newIndex) {
                library.moveEvent(movedEvent.model, newIndex)
                eventView.forceViewUpdate(false)
            }
            onMoveSelectedPictures: function (targetEvent, destIndex) {
                library.movePictures(selector, targetEvent.model, destIndex)
                eventView.forceViewUpdate(false)
            }
            onUpdateView: eventView.forceViewUpdate(false)
        }

        MouseArea {
            id: inputCancelMouseArea
            z: 10
            anchors.fill: parent
            enabled: !eventView.activeFocus
            onPressed: function (mouse) {
                mouse.accepted = false
                eventView.focusView()
            }
        }

        MouseWheelHandler {
            id: wheelHandler
            objectName: "wheelHandler"
            z: 12
            anchors.fill: listFrame
            enabled: eventView.allowInteraction && eventView.scrollable
            onEnabledChanged: if (!enabled) clear()
            onWheelAction: {
                eventView.focusView()
                if (!wheelTimer.running)
                    wheelTimer.start()
            }
            Component.onCompleted: registerEventViewHandler()
        }

        Rectangle {
            id: busyScreen
            objectName: "busyScreen"
            property int animTime: 150
            property bool doSwitch: false
            readonly property bool animating: fadeInAnimation.running || fadeOutAnimation.running
            z: 12
            anchors.fill: listFrame
            color: ostrevin.color
            visible: true
            opacity: 1

            function fadeIn(switchMode) {
                fadeInAnimation.stop()
                fadeOutAnimation.stop()
                switchTimer.stop()
                opacity = 0
                visible = true
                doSwitch = switchMode
                fadeInAnimation.duration = animTime
                fadeInAnimation.start()
            }
            function fadeOut() {
                fadeInAnimation.stop()
                fadeOutAnimation.duration = animTime
                fadeOutAnimation.start()
            }

            NumberAnimation {
                id: fadeInAnimation
                target: busyScreen
                property: "opacity"
                from: 0
                to: 1
                onFinished: {
                    if (busyScreen.doSwitch)
                        switchTimer.start()
                    else
                        busyScreen.fadeOut()
                }
            }
            NumberAnimation {
                id: fadeOutAnimation
                target: busyScreen
                property: "opacity"
                to: 0
                onFinished: {
                    busyScreen.animTime = 150
                    busyScreen.visible = false
                }
            }
            Timer {
                id: switchTimer
                interval: 25
                onTriggered: eventView.switchViewMode()
            }
        }

        // The gap that opens above the first story while a story is held
        // there, with the insertion marker.
        Item {
            id: topDragEventDropSlot
            objectName: "topDragEventDropSlot"
            z: 11
            anchors { top: parent.top; left: parent.left; right: parent.right }
            height: dragArea.eventDragToListTop ? 38 : 0
            clip: height > 0 && height < 38
            Behavior on height { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }

            BorderImage {
                objectName: "topDropMarker"
                anchors { verticalCenter: parent.verticalCenter; left: parent.left; right: parent.right
                          leftMargin: 5; rightMargin: 5 + vertScrollBar.width }
                source: "../images/drag_event_insertion_marker.png"
                border { left: 10; right: 10 }
                opacity: dragArea.eventDragToListTop ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 150 } }
            }
        }

        Flickable {
            id: listFrame
            objectName: "EventsFlickable"
            z: 11
            anchors { top: topDragEventDropSlot.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
            clip: true
            interactive: false
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: width
            contentHeight: list.height

            SelectionArea {
                id: selector
                objectName: "selector"
                width: listFrame.width
                height: Math.max(listFrame.height, listFrame.contentHeight)
                flickableItem: listFrame
                selectableTypeName: "ImageThumbnail"
                enabled: eventView.allowInteraction
                onUpdateView: eventView.forceViewUpdate(false)
            }

            Rectangle {
                id: visSelectRect
                objectName: "selectionBand"
                z: 10
                x: selector.selectedArea.x
                y: selector.selectedArea.y
                width: selector.selectedArea.width
                height: selector.selectedArea.height
                color: "#5aa6a6a6"
                border { width: 2; color: "#96ffffff" }
                visible: selector.selectionValid && width + height > 4
            }

            ThumbnailViewManager {
                id: thumbManager
                eventsContainer: list
                eventsFlickable: listFrame
                numPagesToCache: 3
            }

            EventList {
                id: list
                mainEventView: eventView
                thumbSelector: selector
                dragController: dragArea
                scrollBarWidth: vertScrollBar.width
                thumbnailSize: eventView.thumbnailSizeFor(eventView.zoomLevel)
                maxThumbnailSize: eventView.thumbnailSizeFor(1)
                thumbOverlayScale: Math.max(0.5, eventView.zoomLevel + 0.4)

                onLoadingDone: {
                    thumbManager.updateView(listFrame.contentY, true)
                    startupTimer.start()
                }
                onContentsChanging: eventView.restartResetTimerInMode()
                onEventListChanging: {
                    if (autoScrollTimer.targetEvent >= 0)
                        autoScrollTimer.restart()
                }
                onRequestEventPicsDelete: function (ev) {
                    eventView.selectAllPicturesInEvent(ev, true)
                    if (selector.size > 0)
                        ostrevin.showEventDeleteConfirmation()
                }
                onRequestEventSelectAllPics: function (ev) { eventView.selectAllPicturesInEvent(ev, false) }
                onTriggerSelectPictureRange: function (startPic, endPic) { eventView.selectPictureRange(startPic, endPic) }
                onEventEditDone: eventView.focusView()
                onPictureStarred: ostrevin.notificationMgr.hideNotification(ostrevin.notificationMgr.idNoStars)
                onHeightChanged: {
                    if (height < thumbnailSize) {
                        eventView.checkForNothingStarred()
                        eventView.checkForNothingParallaxed()
                    }
                }
            }
        }

        ScrollBar {
            id: vertScrollBar
            objectName: "scrollBar"
            z: 12
            width: 15
            anchors.right: listFrame.right
            y: listFrame.y + eventView.visualOffset
            height: listFrame.height
            sizeOffset: -eventView.visualOffset
            flickableItem: listFrame
            settleGrowth: true
            // The stories waiting outside the window grow the list when they
            // come in: the bar keeps its length until then.
            holdGrowth: list.shelvedCount > 0
            enabled: eventView.allowInteraction
            onMousePress: {
                list.bringShelfIn()
                list.settleLayout()
                eventView.focusView()
            }
        }
    }
}
