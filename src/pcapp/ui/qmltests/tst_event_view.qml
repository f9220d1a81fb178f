// The library view on a fake library of three stories (10, 4 and 1
// pictures; pictures 1, 4 and 7 of the first story starred), with the real
// selection, drag layer, wheel handler and view manager. Each test makes a
// view of its own and waits for its start-up busy screen to go.
import QtQuick
import QtTest
import com.kelvo.qml

Item {
    id: ostrevin
    width: 800
    height: 700
    property string state: "NORMAL"
    property bool inStarMode: false
    property bool inParallaxMode: false
    property bool showDepthIndicators: false
    property bool showStarIcon: false
    property bool showParallaxIcon: false
    property real busyScrimOpacity: 0.7
    property color busyScrimColor: "#202020"
    property color color: "#1B1B1B"
    property color textNormalColor: "#A4A4A4"
    property color textEditColor: "#D0D0D0"
    property color textSelectedColor: "#000000"
    property color textSelectionColor: "#4CACFF"
    property var notificationMgr: notifications
    property var calls: []
    function showDeleteConfirmation() { calls.push("delete") }
    function showEventDeleteConfirmation() { calls.push("deleteStory") }
    function uploadSelectedPictures() { calls.push("upload") }
    function libraryRestoreStarted() { calls.push("restoreStarted") }
    function libraryRestoreComplete(n) { calls.push("restored " + n) }
    function handleInsufficientDiskSpace(mb, action, tail) { calls.push("space " + mb + " " + action + " " + tail) }
    function setAllPicturesMode(on) {}
    function parallaxChanged(flag) {}

    QtObject {
        id: notifications
        readonly property int idNoPics: 2
        readonly property int idNoStars: 3
        readonly property int idCorruptLibrary: 4
        readonly property int idImportFail: 5
        readonly property int idBadCamera: 10
        readonly property int idLibraryReprocess: 12
        readonly property int idNewerLibrary: 14
        readonly property int idNoParallax: 16
        readonly property int idDiskWriteError: 18
        readonly property int idLibraryInUse: 19
        property var shown: []
        function notificationExists(id) { return shown.indexOf(id) >= 0 }
        function showNotification(id) { if (!notificationExists(id)) shown = shown.concat([id]) }
        function hideNotification(id) { shown = shown.filter(function (n) { return n !== id }) }
    }

    QtObject {
        id: slider
        property real value: 0
        property real maxValue: 142
        readonly property real zoomLevel: value / maxValue
    }

    Component {
        id: storyModelComponent
        ListModel {
            property int numberStars: 0
            property int numberParallax: 0
            signal importComplete()
            function checkForSeeAllPicsFlag() { return false }
            function setPictureData(row, role, data) {}
        }
    }

    QtObject { id: pictureObject }

    ListModel {
        id: library
        property bool ready: true
        property var calls: []
        signal libraryLoadError()
        signal diskWriteError()
        signal fullLibraryReprocess()
        signal libraryRestoringPictures()
        signal libraryRestoredPictures(int npics)
        signal libraryNeedsDiskSpace(int requiredDiskSpaceMB)
        signal libraryNewerVersion()
        signal libraryInUse()
        function setEventData(row, role, data) {}
        function deleteEmptyEvent(ev) {}
        function getTotalPicturesCount() { return 15 }
        function storyOf(model) {
            for (var i = 0; i < count; ++i)
                if (get(i).objectPtr === model)
                    return i
            return -1
        }
        function toggleStarOnPics(selector) { calls.push("star " + selector.size) }
        function moveEvent(model, newIndex) { calls.push("moveEvent " + storyOf(model) + " " + newIndex) }
        function movePictures(selector, model, newIndex) {
            calls.push("movePictures " + selector.size + " " + storyOf(model) + " " + newIndex)
            return 0
        }
        function newEvent(selector, index) { calls.push("newEvent " + selector.size + " " + index); return 0 }
    }

    function picture(starred) {
        return { "url": "", "starred": starred, "thumb": "", "lambda": 0, "turns": 0, "objectPtr": pictureObject,
                 "processing": false, "caption": "", "dateString": "", "iso": "", "fNumber": "",
                 "shutterSpeed": "", "focalLength": "", "creativeMode": false, "manualShutterMode": false,
                 "manualIsoMode": false, "ndFilter": false, "parallaxEnabled": false,
                 "parallaxSuppressed": false, "depthType": 0, "brokenImage": false,
                 "processingProgress": 0, "postFilterName": "" }
    }
    function addStory(size, title, starredEvery) {
        var pictures = storyModelComponent.createObject(ostrevin)
        var stars = 0
        for (var i = 0; i < size; ++i) {
            var starred = starredEvery > 0 && i % starredEvery === 1
            if (starred)
                ++stars
            pictures.append(picture(starred))
        }
        pictures.numberStars = stars
        library.append({ "title": title, "timeRange": "", "collapsed": false, "objectPtr": pictures })
    }
    function fillLibrary() {
        library.clear()
        addStory(10, "Story 0", 3)
        addStory(4, "Story 1", 0)
        addStory(1, "Story 2", 0)
    }

    Component {
        id: viewComponent
        EventView {
            width: ostrevin.width
            height: ostrevin.height
            sizeSlider: slider
        }
    }

    MouseArea { id: origin; width: 10; height: 10 }
    Rectangle { id: background; anchors.fill: parent; color: ostrevin.color; z: -1 }
    Component { id: artComponent; Image {} }

    KelvoTestCase {
        name: "EventView"

        property var view: null
        property Item list: null
        property Item flick: null
        property Item selector: null

        function initTestCase() { app.sceneRoot = ostrevin }
        function init() {
            failOnWarning(/.*/)
            ostrevin.state = "NORMAL"
            ostrevin.inStarMode = false
            ostrevin.inParallaxMode = false
            ostrevin.calls = []
            notifications.shown = []
            library.calls = []
            slider.value = 0
            fillLibrary()
            view = createTemporaryObject(viewComponent, ostrevin)
            list = findChild(view, "EventsContainer")
            flick = findChild(view, "EventsFlickable")
            selector = findChild(view, "selector")
            tryCompare(findChild(view, "busyScreen"), "visible", false, 2000)
            view.focusView()
        }

        function story(i) { return list.getEvent(i) }
        function thumb(s, i) { return story(s).getGridRef().getPositionedItemByIndex(i) }
        function selected() {
            var names = []
            for (var s = 0; s < library.count; ++s) {
                var grid = story(s).getGridRef()
                for (var i = 0; i < grid.getAllItemsCount(); ++i) {
                    var item = grid.getItemByIndex(i)
                    if (item.objectName === "ImageThumbnail" && item.selected)
                        names.push(s + "." + item.indexInEvent)
                }
            }
            return names
        }
        // A page of `page` pixels.
        function setPage(page) { view.height = page + (view.height - flick.height) }
        // A new view at another zoom, laid out.
        function zoomTo(value) {
            slider.value = value
            view.destroy()
            view = createTemporaryObject(viewComponent, ostrevin)
            list = findChild(view, "EventsContainer")
            flick = findChild(view, "EventsFlickable")
            selector = findChild(view, "selector")
            tryCompare(findChild(view, "busyScreen"), "visible", false, 2000)
            settle()
            view.focusView()
        }
        // Waits until the column is at rest: no layout due in it or in a
        // story's grid, no story moving, every story at its full or collapsed
        // height. (A height that held still between two polls would pass
        // while a slow machine drew no frame in between.)
        function settle() {
            tryVerify(function () {
                if (isPolishScheduled(list) || list.animatingEvents)
                    return false
                for (var i = 0; i < list.getAllItemsCount(); ++i) {
                    var child = list.getItemByIndex(i)
                    if (child.objectName !== "Event")
                        continue
                    var area = child.getGridRef().parent
                    if (isPolishScheduled(child.getGridRef()) || area.height !== area.targetHeight)
                        return false
                }
                return true
            }, 3000, "the column at rest")
        }

        function artPixel(file, x, y) {
            var art = createTemporaryObject(artComponent, ostrevin, { source: "qrc:/images/" + file })
            waitForRendering(art)
            return grabImage(art).pixel(x, y)
        }

        // A picture of the library: every cell of the first row where the
        // column formula puts it (frame drawn at the cell's edge, background
        // between cells) and the divider across each title bar.
        function test_aScreenshotShowsTheCellsAndDividers() {
            var size = list.thumbnailSize
            var columns = list.eventNumColumns
            compare([size, columns], [76, 8])
            fuzzyCompare(list.extraSpace, (800 - 8 * 88 - 15 - 12) / 9, 1e-9)
            waitForRendering(view)
            var image = grabImage(ostrevin)
            image.save(grabFolder + "/library_stories.png")  // for a look, beside tst_grabs' pictures
            var divider = artPixel("events_divider.png", 20, 15)
            var frame = artPixel("thumb_frame_normal.png", 1, 76)
            verify(!Qt.colorEqual(frame, ostrevin.color) && !Qt.colorEqual(divider, ostrevin.color))
            for (var s = 0; s < 3; ++s) {
                var bar = story(s).mapToItem(ostrevin, 0, 0)
                verify(Qt.colorEqual(image.pixel(300, bar.y + 15), divider), "divider of story " + s)
            }
            var first = thumb(0, 0).mapToItem(ostrevin, 0, 0)
            for (var c = 0; c < columns; ++c) {
                var cell = thumb(0, c).mapToItem(ostrevin, 0, 0)
                fuzzyCompare(cell.x, first.x + c * (size + list.eventSpaceBetweenColumns), 1)
                compare(cell.y, first.y)
                verify(Qt.colorEqual(image.pixel(cell.x + 1, cell.y + size / 2), frame), "frame of cell " + c)
                if (c < columns - 1) {
                    var gap = cell.x + size + list.eventSpaceBetweenColumns / 2
                    verify(Qt.colorEqual(image.pixel(gap, cell.y + size / 2), ostrevin.color), "gap after cell " + c)
                }
            }
            // The second row starts under the first.
            compare(thumb(0, 8).mapToItem(ostrevin, 0, 0).x, first.x)
        }

        function test_theZoomSetsTheThumbnailSize_data() {
            return [
                { tag: "zoom 0", value: 0, size: 76, overlay: 0.5 },
                { tag: "zoom 0.5", value: 71, size: 208, overlay: 0.9 },
                { tag: "zoom 1", value: 142, size: 338, overlay: 1.4 },
            ]
        }
        function test_theZoomSetsTheThumbnailSize(data) {
            slider.value = data.value
            compare(list.thumbnailSize, data.size)
            compare(list.maxThumbnailSize, 338)
            fuzzyCompare(list.thumbOverlayScale, data.overlay, 1e-9)
        }

        function test_startUpShowsTheBusyScreenUntilTheColumnHasLoaded() {
            var other = createTemporaryObject(viewComponent, ostrevin)
            var busy = findChild(other, "busyScreen")
            var column = findChild(other, "EventsContainer")
            compare(busy.visible, true)
            compare(busy.opacity, 1)
            compare(column.appFinishedLoading, false)
            // 200 ms after loading the screen fades over 400 ms. The view is
            // read as loading ends: a poll may come after the fade.
            var atLoad = null
            var watch = function () {
                atLoad = { allowInteraction: other.allowInteraction, fadeTimer: other.fadeTimer, covered: busy.visible }
            }
            column.appFinishedLoadingChanged.connect(watch)
            tryVerify(function () { return atLoad !== null }, 1000, "loading ends")
            column.appFinishedLoadingChanged.disconnect(watch)
            compare(column.appFinishedLoading, true)
            compare(atLoad, { allowInteraction: false, fadeTimer: 400, covered: true })
            tryCompare(busy, "visible", false, 1000)
            compare(other.fadeTimer, 150)
            compare(other.allowInteraction, true)
        }

        // `left`: the distance from the start to the end of the content.
        function test_paging_data() {
            return [
                { tag: "PageDown, 400 left of a 600 page", key: Qt.Key_PageDown, mods: Qt.NoModifier, page: 600, left: 1000, to: 400, time: 66.7 },
                { tag: "Ctrl+Down, a full page", key: Qt.Key_Down, mods: Qt.ControlModifier, page: 300, left: 1000, to: 300, time: 100 },
                { tag: "PageUp", key: Qt.Key_PageUp, mods: Qt.NoModifier, page: 300, left: 1000, to: -300, time: 100 },
                { tag: "End", key: Qt.Key_End, mods: Qt.NoModifier, page: 300, left: 1000, to: 700, time: 150 },
                { tag: "Home", key: Qt.Key_Home, mods: Qt.NoModifier, page: 300, left: 1000, to: "top", time: 150 },
            ]
        }
        function test_paging(data) {
            zoomTo(142)
            setPage(data.page)
            compare(flick.height, data.page)
            var content = flick.contentHeight
            verify(content > 2 * data.left, "content " + content)
            var start = content - data.left
            flick.contentY = start
            var target = data.to === "top" ? 0 : start + data.to
            var started = Date.now()
            keyClick(data.key, data.mods)
            var animation = findChild(view, "pagingAnimation")
            compare(animation.running, true)
            compare(view.allowInteraction, false)
            compare(animation.to, target)
            fuzzyCompare(animation.duration, data.time, 1)
            tryCompare(flick, "contentY", target, 2000)
            verify(Date.now() - started >= data.time - 5)
            tryCompare(view, "allowInteraction", true)
        }

        function test_arrowsMoveThroughThePicturesAndWrap_data() {
            return [
                { tag: "Right on the last of the last story", from: [2, 0], key: Qt.Key_Right, to: "0.0" },
                { tag: "Left on the first of the first story", from: [0, 0], key: Qt.Key_Left, to: "2.0" },
                { tag: "Right at the end of a story", from: [0, 9], key: Qt.Key_Right, to: "1.0" },
                { tag: "Left at the start of a story", from: [1, 0], key: Qt.Key_Left, to: "0.9" },
                { tag: "Right inside a story", from: [1, 1], key: Qt.Key_Right, to: "1.2" },
            ]
        }
        function test_arrowsMoveThroughThePicturesAndWrap(data) {
            thumb(data.from[0], data.from[1]).setSelected(true)
            keyClick(data.key)
            compare(selected(), [data.to])
            compare(list.shiftSelectStart, thumb(Number(data.to[0]), Number(data.to.substring(2))))
        }

        function test_arrowsPassOverCollapsedStoriesAndSelectTheFirstWithoutASelection() {
            story(1).collapseEvent()
            tryCompare(story(1).getGridRef().parent, "height", 1, 2000)
            thumb(0, 9).setSelected(true)
            keyClick(Qt.Key_Right)
            compare(selected(), ["2.0"])
            selector.clearSelection()
            keyClick(Qt.Key_Right)
            compare(selected(), ["0.0"])
        }

        function test_everyStoryCollapsedSelectsNothingAndDeselects() {
            thumb(0, 3).setSelected(true)
            view.expandOrCollapseAllEvents(false)
            for (var s = 0; s < 3; ++s)
                tryCompare(story(s).getGridRef().parent, "height", 1, 2000)
            compare(selected(), [])
            compare(selector.size, 0)
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            compare(selected(), [])
            view.expandOrCollapseAllEvents(true)
            tryVerify(function () { return story(0).getGridRef().parent.height > 100 }, 2000)
        }

        function test_space_data() {
            return [
                { tag: "no selection", select: false, starMode: false, calls: [], left: 0 },
                { tag: "all pictures", select: true, starMode: false, calls: ["star 1"], left: 1 },
                { tag: "starred mode", select: true, starMode: true, calls: ["star 1"], left: 0 },
            ]
        }
        function test_space(data) {
            ostrevin.inStarMode = data.starMode
            if (data.select)
                thumb(0, 0).setSelected(true)
            keyClick(Qt.Key_Space)
            compare(library.calls, data.calls)
            compare(selector.size, data.left)
        }

        function test_keysThatAskTheRoot_data() {
            return [
                { tag: "Delete", key: Qt.Key_Delete, mods: Qt.NoModifier, calls: ["delete"] },
                { tag: "Ctrl+Backspace", key: Qt.Key_Backspace, mods: Qt.ControlModifier, calls: ["delete"] },
                { tag: "Shift+Delete", key: Qt.Key_Delete, mods: Qt.ShiftModifier, calls: [] },
                { tag: "Ctrl+Return", key: Qt.Key_Return, mods: Qt.ControlModifier, calls: ["upload"] },
            ]
        }
        function test_keysThatAskTheRoot(data) {
            thumb(1, 0).setSelected(true)
            keyClick(data.key, data.mods)
            compare(ostrevin.calls, data.calls)
        }

        function test_ctrlASelectsWhatTheModeShows() {
            keyClick(Qt.Key_A, Qt.ControlModifier)
            compare(selector.size, 15)
            selector.clearSelection()
            view.setStarredOnlyMode(true)
            tryCompare(ostrevin, "inStarMode", true, 1000)
            tryCompare(view, "allowInteraction", true, 1000)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            compare(selected(), ["0.1", "0.4", "0.7"])
        }

        function test_keysWaitWhileTheViewIsBusy() {
            ostrevin.state = "PICVIEW"
            thumb(1, 0).setSelected(true)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Delete)
            compare(library.calls, [])
            compare(ostrevin.calls, [])
            // D and the arrows work always.
            keyClick(Qt.Key_D)
            compare(ostrevin.showDepthIndicators, true)
            keyClick(Qt.Key_D)
        }

        function test_theModeSwitch_data() {
            return [
                { tag: "starred in the library", state: "NORMAL", call: "setStarredOnlyMode", star: true, parallax: false, nothing: -1 },
                { tag: "parallax in the library, none", state: "NORMAL", call: "setParallaxOnlyMode", star: false, parallax: true, nothing: 16 },
                { tag: "starred in the picture view", state: "PICVIEW", call: "setStarredOnlyMode", star: true, parallax: false, nothing: -1 },
                { tag: "parallax in the picture view", state: "PICVIEW", call: "setParallaxOnlyMode", star: false, parallax: true, nothing: 16 },
            ]
        }
        function test_theModeSwitch(data) {
            ostrevin.state = data.state
            thumb(0, 0).setSelected(true)
            view[data.call](true)
            var busy = findChild(view, "busyScreen")
            if (data.state === "PICVIEW") {
                // At once, without the busy screen.
                compare(busy.visible, false)
            } else {
                compare(busy.visible, true)
                compare(ostrevin.inStarMode || ostrevin.inParallaxMode, false)
                // The screen stays opaque for a few tens of milliseconds only,
                // shorter than a poll's step: the mode is read as it gets there.
                var covered = { reached: false, switched: false }
                var watch = function () {
                    if (busy.opacity === 1 && !covered.reached) {
                        covered.reached = true
                        covered.switched = ostrevin.inStarMode || ostrevin.inParallaxMode
                    }
                }
                busy.opacityChanged.connect(watch)
                tryVerify(function () { return covered.reached }, 1000, "the busy screen covers the view")
                compare(covered.switched, false)
                tryVerify(function () { return ostrevin.inStarMode || ostrevin.inParallaxMode }, 1000)
                tryCompare(busy, "visible", false, 1000)
                busy.opacityChanged.disconnect(watch)
            }
            compare(ostrevin.inStarMode, data.star)
            compare(ostrevin.inParallaxMode, data.parallax)
            compare(selector.size, 0)
            compare(notifications.notificationExists(16), data.nothing === 16)
            compare(list.getPositionedItemsCount(), data.star ? 1 : 0)
            // Leaving a mode that showed nothing hides its notice.
            view[data.call](false)
            compare(notifications.notificationExists(16), false)
            ostrevin.state = "NORMAL"
            view.setAllPicturesMode(true)
            tryCompare(ostrevin, "inStarMode", false, 1000)
            tryCompare(ostrevin, "inParallaxMode", false, 1000)
            tryCompare(busy, "visible", false, 1000)
            compare(list.getPositionedItemsCount(), 3)
        }

        // `stall`: the GUI thread held up at the collapse's first step for
        // longer than the mode outlasts a change, as a slow machine holds up
        // a frame.
        function test_theResizePivotKeepsTheCentreStoryInPlace_data() {
            return [
                { tag: "frames as they come", stall: 0 },
                { tag: "a frame slower than the lapse", stall: 1100 },
            ]
        }
        function test_theResizePivotKeepsTheCentreStoryInPlace(data) {
            zoomTo(142)
            setPage(600)
            var centre = story(1)
            var above = story(0)
            // The page centre two thirds of the way into the second story, whose
            // top is then above the page: its place stays within reach once the
            // story above has collapsed to its title bar (a place further down
            // would need the view above the top of the column).
            flick.contentY = centre.y + centre.height * 2 / 3 - flick.height / 2
            var offset = (flick.contentY + flick.height / 2 - centre.y) / centre.height
            view.prepareForWindowResize()
            compare(list.thumbResizeMode, 2)
            compare(list.pivotEvent, centre)
            // The story above shrinks: the centre story keeps its place on the page.
            var before = centre.y - flick.contentY
            var stalled = false
            var stall = function () {
                if (stalled || data.stall === 0)
                    return
                stalled = true
                var until = Date.now() + data.stall
                while (Date.now() < until) {}
            }
            above.heightChanged.connect(stall)
            above.collapseEvent()
            // Once the collapse has run its course: the story above at its
            // collapsed height and the column laid out after it.
            var area = above.getGridRef().parent
            tryVerify(function () { return area.height === 1 && centre.y === above.y + above.height }, 3000)
            above.heightChanged.disconnect(stall)
            fuzzyCompare(centre.y - flick.contentY, before, 1)
            fuzzyCompare((flick.contentY + flick.height / 2 - centre.y) / centre.height, offset, 0.02)
            // The mode lapses a second after the last change.
            tryCompare(list, "thumbResizeMode", 0, 2000)
            compare(list.pivotEvent, null)
        }

        function test_theBottomStaysAndAViewThatStopsScrollingGoesToTheTop() {
            zoomTo(142)
            setPage(600)
            flick.contentY = flick.contentHeight - flick.height
            view.prepareForWindowResize()
            compare(list.thumbResizeMode, 3)
            story(0).collapseEvent()
            tryVerify(function () { return story(0).height < 100 }, 2000)
            settle()
            compare(flick.contentY, flick.contentHeight - flick.height)
            view.height = 3000
            compare(flick.contentY, 0)
            compare(list.thumbResizeMode, 0)
        }

        function test_aNewStoryIsScrolledToAndItsTitleEdited() {
            zoomTo(142)
            setPage(400)
            view.targetEventToAutoScroll = 2
            var target = Math.min(story(2).y - 50, flick.contentHeight - flick.height)
            tryCompare(flick, "contentY", target, 2000)
            tryCompare(story(2).labelElement, "inEditMode", true, 1000)
            // The target lapses after two seconds.
            tryCompare(view, "targetEventToAutoScroll", -1, 3000)
            keyClick(Qt.Key_Escape)
        }

        function test_movingPicturesToANewStoryAimsTheAutoScroll() {
            thumb(1, 0).setSelected(true)
            view.moveSelectedPicsToNewEvent(1)
            compare(library.calls, ["newEvent 1 1"])
            compare(view.targetEventToAutoScroll, 1)
            compare(selector.size, 0)
            compare(list.shiftSelectStart, null)
        }

        function test_theWheelScrollsInBatches() {
            zoomTo(142)
            setPage(400)
            mouseWheel(view, 200, 200, 0, -120)
            mouseWheel(view, 200, 200, 0, -120)
            tryCompare(flick, "contentY", 96, 1000)
            mouseWheel(view, 200, 200, 0, 240)
            tryCompare(flick, "contentY", 0, 1000)
        }

        function test_upAndDownScroll15PixelsAt10Ms() {
            zoomTo(142)
            setPage(400)
            keyPress(Qt.Key_Down)
            tryVerify(function () { return flick.contentY >= 150 }, 2000)
            keyRelease(Qt.Key_Down)
            var stopped = flick.contentY
            compare(stopped % 15, 0)
            wait(50)
            compare(flick.contentY, stopped)
        }

        function test_aStoryHeldAtTheTopOpensTheTopSlotAndMovesThere() {
            var slot = findChild(view, "topDragEventDropSlot")
            var layer = findChild(view, "dragLayer")
            layer.startEventDrag(origin, story(2))
            // Above the first story, with the list at its top.
            layer.handleDragActionAtPos(300, 5)
            compare(layer.eventDragToListTop, true)
            tryCompare(slot, "height", 38, 1000)
            layer.endDrag()
            compare(library.calls, ["moveEvent 2 0"])
            tryCompare(slot, "height", 0, 1000)
        }

        function test_aPictureDraggedWithTheMouseMovesInTheLibrary() {
            var source = thumb(2, 0)
            var target = thumb(0, 2)
            mousePress(source, 20, 20)
            mouseMove(source, 40, 40)
            var point = source.mapFromItem(target, 10, target.height / 2)
            mouseMove(source, point.x, point.y)
            mouseMove(source, point.x + 1, point.y)
            compare(findChild(view, "dragLayer").inDragMode, true)
            compare(view.allowInteraction, false)
            mouseRelease(source, point.x + 1, point.y)
            compare(library.calls, ["movePictures 1 0 2"])
            compare(selector.size, 0)
        }

        function test_aStoryDeleteAsksWhenItHasPictures() {
            story(1).deleteEvent()
            compare(selector.size, 4)
            compare(ostrevin.calls, ["deleteStory"])
        }

        function test_theLibrarySignalsReachTheRoot_data() {
            return [
                { tag: "load error", emit: "libraryLoadError", args: [], shown: [4], calls: [] },
                { tag: "disk write error", emit: "diskWriteError", args: [], shown: [18], calls: [] },
                { tag: "reprocess", emit: "fullLibraryReprocess", args: [], shown: [12], calls: [] },
                { tag: "newer", emit: "libraryNewerVersion", args: [], shown: [14], calls: [] },
                { tag: "in use", emit: "libraryInUse", args: [], shown: [19], calls: [] },
                { tag: "restoring", emit: "libraryRestoringPictures", args: [], shown: [], calls: ["restoreStarted"] },
                { tag: "restored", emit: "libraryRestoredPictures", args: [7], shown: [], calls: ["restored 7"] },
                { tag: "disk space", emit: "libraryNeedsDiskSpace", args: [300], shown: [],
                  calls: ["space 300 process and restart this application."] },
            ]
        }
        function test_theLibrarySignalsReachTheRoot(data) {
            library[data.emit].apply(library, data.args)
            compare(notifications.shown, data.shown)
            compare(ostrevin.calls, data.calls)
        }

        // Sixteen stories of 40 pictures (every fifth starred from the
        // second): the last ones lie beyond the cache window and a page.
        function fillTallLibrary() {
            library.clear()
            for (var i = 0; i < 16; ++i)
                addStory(40, "Story " + i, 5)
            settle()
        }
        function place(item) {
            var point = item.mapToItem(list, 0, 0)
            return [point.x, point.y]
        }

        function test_aFarStoryLeavesTheSceneAndComesBackWhereItWasClickable() {
            fillTallLibrary()
            var far = story(15)
            var grid = far.getGridRef()
            // Out of the scene, and laid out as before.
            tryCompare(grid, "visible", false)
            compare(far.visible, true)
            compare(far.height, story(0).height)
            compare(grid.getPositionedItemsCount(), 40)
            var picture = grid.getPositionedItemByIndex(12)
            var before = place(picture)
            // Back as soon as the window reaches it, before any frame.
            flick.contentY = view.maxContentY()
            compare(grid.visible, true)
            compare(picture.visible, true)
            compare(place(picture), before)
            tryCompare(story(0).getGridRef(), "visible", false)
            // Drawn again: the frame at the cell's edge, the divider on the bar.
            var image = grabImage(ostrevin)
            var cell = picture.mapToItem(ostrevin, 0, 0)
            verify(Qt.colorEqual(image.pixel(cell.x + 1, cell.y + picture.height / 2),
                                 artPixel("thumb_frame_normal.png", 1, 76)))
            verify(Qt.colorEqual(image.pixel(300, far.mapToItem(ostrevin, 0, 0).y + 15),
                                 artPixel("events_divider.png", 20, 15)))
            mouseClick(picture)
            compare(selected(), ["15.12"])
        }

        function test_aStoryOutOfTheSceneFollowsTheViewModes() {
            fillTallLibrary()
            setPage(300)
            var far = story(15)
            var grid = far.getGridRef()
            tryCompare(grid, "visible", false)
            view.setStarredOnlyMode(true)
            tryCompare(ostrevin, "inStarMode", true, 1000)
            tryCompare(findChild(view, "busyScreen"), "visible", false, 1000)
            compare(grid.visible, false)
            compare(grid.getPositionedItemsCount(), 8)
            compare(far.height, story(0).height)
            view.setAllPicturesMode(true)
            tryCompare(ostrevin, "inStarMode", false, 1000)
            tryCompare(findChild(view, "busyScreen"), "visible", false, 1000)
            compare(grid.getPositionedItemsCount(), 40)
            compare(far.height, story(0).height)
        }

        // Hiding the story that holds the pointer would take its grab and
        // end the drag.
        function test_noStoryLeavesTheSceneWhileADragHoldsThePointer() {
            fillTallLibrary()
            var source = thumb(0, 0)
            var layer = findChild(view, "dragLayer")
            mousePress(source, 20, 20)
            mouseMove(source, 40, 40)
            compare(layer.inDragMode, true)
            flick.contentY = view.maxContentY()
            waitForRendering(view)
            compare(story(0).getGridRef().visible, true)
            compare(layer.inDragMode, true)
            mouseRelease(source, 40, 40)
            compare(layer.inDragMode, false)
            flick.contentY -= 1
            tryCompare(story(0).getGridRef(), "visible", false)
        }

        // Out of the scene, the title being edited would lose its focus.
        function test_theStoryWhoseTitleIsEditedStaysInTheScene() {
            fillTallLibrary()
            story(0).editEventLabel()
            var title = story(0).labelElement
            compare(title.inEditMode, true)
            flick.contentY = view.maxContentY()
            waitForRendering(view)
            compare(title.inEditMode, true)
            compare(story(0).getGridRef().visible, true)
            keyClick(Qt.Key_Escape)
            compare(title.inEditMode, false)
        }

        function test_oddLibrariesLayOutAndScroll_data() {
            return [
                { tag: "no stories", sizes: [] },
                { tag: "an empty story", sizes: [0, 3] },
                { tag: "10,000 pictures", sizes: [10000] },
            ]
        }
        function test_oddLibrariesLayOutAndScroll(data) {
            library.clear()
            for (var i = 0; i < data.sizes.length; ++i)
                addStory(data.sizes[i], i === 0 ? "<b>markup</b>\u0001 " + new Array(300).join("long ") : "", 0)
            compare(list.count, data.sizes.length)
            if (data.sizes[0] === 10000) {
                var rows = Math.ceil(10000 / list.eventNumColumns)
                tryVerify(function () { return flick.contentHeight > rows * list.thumbnailSize }, 20000)
            }
            settle()
            keyClick(Qt.Key_End)
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_PageUp)
            keyClick(Qt.Key_Home)
            mouseWheel(view, 200, 200, 0, -120)
            view.selectAllPictures()
            view.setStarredOnlyMode(true)
            tryCompare(ostrevin, "inStarMode", true, 1000)
            compare(notifications.notificationExists(3), data.sizes.length > 0)
            tryCompare(findChild(view, "busyScreen"), "visible", false, 1000)
            view.setAllPicturesMode(true)
            tryCompare(ostrevin, "inStarMode", false, 1000)
        }
    }
}
