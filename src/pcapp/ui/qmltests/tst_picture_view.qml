// The picture view with the real carousel and viewer over a story held in
// memory, the bottom bar beside it as the main view wires them, the view
// toggle and both first-time dialogs.
import QtQuick
import QtTest
import com.kelvo.qml

Item {
    id: ostrevin
    width: 2400
    height: 1400

    property string state: "PICVIEW"
    property bool inStarMode: false
    property bool inParallaxMode: false
    property bool inThumbAnimation: false
    property real busyScrimOpacity: 0.7
    property color busyScrimColor: "#202020"
    property color color: "#1B1B1B"
    property int topBarHeight: 41
    property string makerSite: "https://kelvo.example"
    property color textNormalColor: "#A4A4A4"
    property color textEditColor: "#D0D0D0"
    property color textSelectedColor: "#000000"
    property color textSelectionColor: "#4CACFF"
    property color buttonTextNormalColor: "#A9A9A9"
    property color buttonTextHoverColor: "#CACACA"
    property color buttonTextActiveColor: "#ECECEC"
    property var cameraIntf: QtObject { function isCameraWorkCompleted() { return true } }
    property int deleteConfirmations: 0
    property var thumbInView: null
    signal infoStateChanged(bool shown)
    signal filterStateChanged(bool shown)
    function uploadSelectedPictures() {}
    function setThumbInView(thumb) { thumbInView = thumb }
    function showDeleteConfirmation() { deleteConfirmations += 1 }
    function showMetadataDialog() {}
    function shouldShowProcessPicturesDialog() { return false }
    function showProcessPicturesDialog(isFTUExperience, count) {}
    function viewMenuShowInfo() { bottomBar.toggleInfoShown() }

    QtObject {
        id: ftuSections
        property int welcomeTutorial: 0
        property int filtersPanel: 1
        property int batchProcessDialog: 2
    }

    // The story grid as the view reads it: one fake picture per model row.
    Item {
        id: grid
        property var items: []
        function getPositionedItemByIndex(index) { return index >= 0 && index < items.length ? items[index] : null }
    }
    Component {
        id: thumbComponent
        Thumbnail {
            property var calls: []
            // The model takes the change and hands it back, as the library does.
            onUpdateData: function (role, value) {
                calls.push(role + "=" + value)
                if (role === "starred")
                    star = value
            }
            // As the story list's thumbnails answer it.
            function setSelected(on) { selected = on }
        }
    }
    Component {
        id: storyItemComponent
        Item { property var eventDataModel: null }
    }
    function makeStory(starred) {
        for (var i = 0; i < grid.items.length; ++i)
            grid.items[i].destroy()
        var story = stories.make(starred)
        var storyItem = storyItemComponent.createObject(grid, { eventDataModel: story })
        var items = []
        for (var j = 0; j < starred.length; ++j)
            items.push(thumbComponent.createObject(grid, { indexInEvent: j, picIndex: j + 1, star: starred[j],
                                                         parentEvent: storyItem,
                                                         hasNext: j < starred.length - 1, hasPrev: j > 0 }))
        grid.items = items
        return items
    }

    PictureView {
        id: view
        width: 1400
        height: 900
        focus: true
    }
    BottomBar {
        id: bottomBar
        y: 1300
        width: 1400
        picViewAllowInteraction: true
        eventViewOpacity: 0
        picViewOpacity: 1
        onInfoShownChanged: function(pressed) { ostrevin.infoStateChanged(pressed) }
        onFiltersShownChanged: function(pressed) { ostrevin.filterStateChanged(pressed) }
    }
    ViewToggle { id: toggle; y: 1200 }
    FtuDialog { id: ftu; x: 1500 }
    FtuParallaxDialog { id: tutorial; x: 1500; y: 600 }

    KelvoTestCase {
        name: "PictureView"

        function carousel() { return findChild(view, "carousel") }
        function viewer() { return findChild(view, "mainPicture") }

        function init() {
            failOnWarning(/.*/)
            app.reset()
            ostrevin.state = "PICVIEW"
            ostrevin.inStarMode = false
            view.width = 1400
            view.height = 900
            view.animationQueue = 0
            view.leftPressed = false
            view.rightPressed = false
            view.animSpeedFactor = 1.0
            view.forceActiveFocus()
        }
        function cleanup() {
            ostrevin.state = "PICVIEW"
            keyRelease(Qt.Key_Right)
            tryCompare(carousel(), "animating", false, 5000)
            if (bottomBar.infoPressed)
                bottomBar.toggleInfoShown()
            if (bottomBar.filtersPressed)
                bottomBar.toggleFiltersShown()
            tryVerify(function() { return view.allowInteraction }, 2000)
        }
        function open(starred, index) {
            var items = makeStory(starred)
            view.setPicture(items[index])
            return items
        }

        function test_theMainPictureSize_data() {
            return [
                { tag: "1400 x 900", width: 1400, height: 900, size: 740 },
                { tag: "2400 x 1400", width: 2400, height: 1400, size: 1080 },
                { tag: "too small", width: 100, height: 100, size: 0 }
            ]
        }
        function test_theMainPictureSize(data) {
            view.width = data.width
            view.height = data.height
            compare(viewer().width, data.size)
            compare(viewer().height, data.size)
            compare(viewer().x, (data.width - data.size) / 2)
        }

        // The view as drawn: the middle picture where the size formula puts
        // it, its neighbours dimmed to 0.15 over the background, and the
        // edge fades over the outermost pictures.
        function test_theStripAsDrawn() {
            open([false, false, false, false, false, false, false, false], 3)
            waitForRendering(view)
            var image = grabImage(view)
            var colour = function(i) { return Qt.hsva((i * 40) % 360 / 360, 1, 1, 1) }
            var close = function(a, b) {
                return Math.abs(a.r - b.r) < 0.03 && Math.abs(a.g - b.g) < 0.03 && Math.abs(a.b - b.b) < 0.03
            }
            // 740 x 740 centred in 1400 x 900: corners at (330, 80) and (1069, 819).
            verify(close(image.pixel(332, 82), colour(3)), "main square's top left")
            verify(close(image.pixel(1067, 817), colour(3)), "main square's bottom right")
            verify(!close(image.pixel(325, 450), colour(3)), "left of the main square")
            // The first neighbour's centre is 424 pixels right of the middle.
            var dimmed = Qt.rgba(colour(4).r * 0.15 + 0x1B / 255 * 0.85, colour(4).g * 0.15 + 0x1B / 255 * 0.85,
                                 colour(4).b * 0.15 + 0x1B / 255 * 0.85, 1)
            var side = image.pixel(700 + 424 + 60, 450)
            verify(close(side, dimmed), "dimmed side picture " + side)
            // The fade at the right edge changes what is under it.
            var edge = image.pixel(1398, 450)
            verify(!close(edge, side), "edge fade " + edge)
        }

        // Pictures of the view for a person to look at, beside tst_grabs'
        // ones: the carousel with the bar, then with the info panel and the
        // filters panel open.
        function test_grabs() {
            open([true, false, true, false, false, false, false, false], 3)
            var shots = [["picture_view", null], ["picture_view_info", bottomBar.toggleInfoShown],
                         ["picture_view_filters", bottomBar.toggleFiltersShown]]
            for (var i = 0; i < shots.length; ++i) {
                if (shots[i][1])
                    shots[i][1]()
                tryVerify(function() { return view.allowInteraction }, 2000)
                tryCompare(findChild(view, "infoPanel"), "x", i === 0 ? view.width : view.width - 359, 2000)
                waitForRendering(ostrevin)
                grabImage(view).save(grabFolder + "/" + shots[i][0] + ".png")
                grabImage(bottomBar).save(grabFolder + "/" + shots[i][0] + "_bar.png")
            }
        }

        function test_aHeldArrowSpeedsTheMovesUp() {
            open([false, false, false, false, false, false, false, false, false, false], 0)
            keyPress(Qt.Key_Right)
            compare(view.rightPressed, true)
            compare(view.lastMoveDuration, 400)
            tryCompare(carousel(), "currentIndex", 6, 6000)
            // Six completed moves raised the factor six times, in doubles.
            tryVerify(function() { return Math.abs(view.animSpeedFactor - 2.2) < 1e-9 }, 3000)
            compare(view.lastMoveDuration, 181)
            keyRelease(Qt.Key_Right)
            tryCompare(carousel(), "animating", false, 3000)
            compare(view.animSpeedFactor, 1.0)
        }

        function test_rightsDuringAMoveQueueAndEscapeClears() {
            open([false, false, false, false, false, false], 0)
            keyClick(Qt.Key_Right)
            verify(carousel().animating)
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_Right)
            compare(view.animationQueue, 3)
            keyClick(Qt.Key_Escape)
            compare(view.animationQueue, 0)
            compare(view.animSpeedFactor, 1.0)
            tryCompare(carousel(), "animating", false, 3000)
            compare(carousel().currentIndex, 1)
            compare(ostrevin.state, "PICVIEW")
        }

        function test_aClickOnTheSecondPictureToTheRightMovesTwice() {
            open([false, false, false, false, false, false], 1)
            var clicks = findChild(view, "carouselClicks")
            // The second side picture's centre: main 740, side 222, spacing
            // 10, overhang 0.3 put it 656 pixels right of the middle.
            mouseClick(clicks, clicks.width / 2 + 656, clicks.height / 2)
            compare(view.animationQueue, 1)
            compare(view.animSpeedFactor, 1.2)
            compare(view.lastMoveDuration, 333)
            tryCompare(carousel(), "currentIndex", 3, 3000)
            compare(view.lastMoveDuration, 333)
            tryCompare(carousel(), "animating", false, 3000)
            compare(view.animSpeedFactor, 1.0)
            mouseClick(clicks, clicks.width / 2, clicks.height / 2)
            compare(carousel().animating, false)
        }

        function test_deletingTheOnlyPictureReturnsToTheLibrary() {
            var items = open([false], 0)
            var before = library.deletedPictures
            view.deletePicture()
            verify(carousel().animating)
            tryCompare(library, "deletedPictures", before + 1, 3000)
            compare(ostrevin.state, "NORMAL")
            compare(view.currentPicValid, false)
            compare(view.hideMainPic, true)
        }

        function test_unstarringInStarredModeRemovesThePicture() {
            ostrevin.inStarMode = true
            var items = open([true, true, true], 1)
            view.starPictureAction()
            verify(carousel().animating)
            tryCompare(carousel(), "animating", false, 3000)
            compare(items[1].calls, ["starred=false"])
            compare(view.currentPic, items[2])

            ostrevin.inStarMode = false
            view.starPictureAction()
            compare(items[2].star, false)
            compare(carousel().animating, false)
        }

        function test_originalAfterAFilterChoosesNone() {
            var panel = findChild(view, "infoPanel")
            var spy = Qt.createQmlObject("import QtTest; SignalSpy { signalName: 'filterChanged' }", panel)
            spy.target = panel
            bottomBar.toggleFiltersShown()
            compare(panel.state, "FILTERS")
            tryVerify(function() { return view.allowInteraction }, 2000)
            var crayon = findChild(panel, "filter_Crayon")
            var original = findChild(panel, "filter_Original")
            mousePress(crayon, 10, 10)
            mouseRelease(crayon, 10, 10)
            mousePress(crayon, 10, 10)  // the one shown: nothing
            mouseRelease(crayon, 10, 10)
            mousePress(original, 10, 10)
            mouseRelease(original, 10, 10)
            compare(spy.count, 2)
            compare(spy.signalArguments[0][0], true)
            compare(spy.signalArguments[0][1], "Crayon")
            compare(spy.signalArguments[1][0], false)
            compare(spy.signalArguments[1][1], "")
            verify(crayon.pressed === false && original.pressed === true)
            spy.destroy()
        }

        function test_ctrlIOpensInfoAndInfoAndFiltersExclude() {
            open([false, false], 0)
            var panel = findChild(view, "infoPanel")
            keyClick(Qt.Key_I, Qt.ControlModifier)
            compare(bottomBar.infoPressed, true)
            compare(panel.state, "INFO")
            tryCompare(panel, "x", view.width - 359, 2000)
            bottomBar.toggleFiltersShown()
            compare(bottomBar.infoPressed, false)
            compare(bottomBar.filtersPressed, true)
            compare(panel.state, "FILTERS")
            var info = findChild(bottomBar, "button_Info")
            mouseClick(info, 5, 5)
            compare(bottomBar.infoPressed, true)
            compare(bottomBar.filtersPressed, false)
            mouseClick(info, 5, 5)
            compare(bottomBar.infoPressed, false)
            tryCompare(panel, "x", view.width, 2000)
        }

        function test_setStarMode_data() {
            return [
                { tag: "all, on", from: "ALLPICTURES", on: true, to: "STARRED" },
                { tag: "all, off", from: "ALLPICTURES", on: false, to: "ALLPICTURES" },
                { tag: "starred, on", from: "STARRED", on: true, to: "STARRED" },
                { tag: "starred, off", from: "STARRED", on: false, to: "ALLPICTURES" },
                { tag: "parallax, on", from: "PARALLAXPICTURES", on: true, to: "STARRED" },
                { tag: "parallax, off", from: "PARALLAXPICTURES", on: false, to: "PARALLAXPICTURES" }
            ]
        }
        function test_setStarMode(data) {
            toggle.state = data.from
            toggle.setStarMode(data.on)
            compare(toggle.state, data.to)
            compare(toggle.starredPicturesSelected, data.to === "STARRED")
            compare(toggle.allPicturesSelected, data.to === "ALLPICTURES")
            compare(toggle.parallaxPicturesSelected, data.to === "PARALLAXPICTURES")
        }

        function test_backupDialogProgress() {
            ftu.show(true)
            ftu.percentage = 50
            var fill = findChild(ftu, "progressFill")
            compare(fill.width, 173)
            var timer = findChild(ftu, "hatchingTimer")
            compare(timer.running, true)
            var done = findChild(ftu, "doneButton")
            compare(done.active, false)
            var offset = ftu.hatchOffset
            tryVerify(function() { return ftu.hatchOffset !== offset }, 2000)
            ftu.percentage = 100
            compare(timer.running, false)
            compare(done.active, true)
            compare(done.label, "Done")
            ftu.error = true
            compare(done.label, "Skip")
            ftu.show(false)
        }

        function test_closingTheTutorialRestoresThePlayer() {
            ostrevin.state = "FTU_PARALLAX"
            app.playerX = 11
            app.playerY = 22
            app.playerWidth = 333
            app.playerHeight = 444
            tutorial.show(true)
            compare(tutorial.state, "WELCOME")
            verify(app.calls.indexOf("LoadPlayerFtu(-1)") >= 0)
            verify(app.calls.indexOf("LoadPlayerFtu(0)") >= 0)
            verify(app.calls.indexOf("ShowPlayer()") >= 0)
            compare(app.playerWidth, 580)
            compare(app.playerX, tutorial.x + 7)
            tutorial.show(false)
            compare(tutorial.state, "CLEANUP")
            verify(app.calls.indexOf("HidePlayer()") >= 0)
            compare(app.playerX, 11)
            compare(app.playerY, 22)
            compare(app.playerWidth, 333)
            compare(app.playerHeight, 444)
        }
    }
}
