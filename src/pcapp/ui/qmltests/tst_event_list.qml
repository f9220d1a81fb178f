// The story column on a fake library of three stories (10, 4 and 1
// pictures), with a recording selection.
import QtQuick
import QtTest
import com.kelvo.qml

Item {
    id: ostrevin
    width: 800
    height: 900
    property string state: "NORMAL"
    property bool inStarMode: false
    property bool inParallaxMode: false
    property bool showDepthIndicators: false
    property bool showStarIcon: false
    property bool showParallaxIcon: false
    property real busyScrimOpacity: 0.7
    property color busyScrimColor: "#202020"
    property color textNormalColor: "#A4A4A4"
    property color textEditColor: "#D0D0D0"
    property color textSelectedColor: "#000000"
    property color textSelectionColor: "#4CACFF"
    property var notificationMgr: notifications
    function setAllPicturesMode(on) {}
    function parallaxChanged(flag) {}
    function animatePictureIn(pic) {}

    // The picture view selects the picture it opens, as the real one does
    // (its selection's clearing deselects the thumbnails).
    QtObject {
        id: pictureView
        property int numPictures: 0
        function setPicture(pic) {
            selection.calls.push("open " + pic.indexInEvent)
            pic.deselect()
            pic.setSelected(true)
        }
    }

    QtObject {
        id: notifications
        readonly property int idNoPics: 2
        readonly property int idCorruptLibrary: 4
        readonly property int idImportFail: 5
        readonly property int idBadCamera: 10
        property var shown: []
        function notificationExists(id) { return shown.indexOf(id) >= 0 }
        function showNotification(id) { if (!notificationExists(id)) shown = shown.concat([id]) }
        function hideNotification(id) { shown = shown.filter(function (n) { return n !== id }) }
    }

    QtObject {
        id: selection
        property var calls: []
        function clearSelection() { calls.push("clear") }
        function selectItem(item) { calls.push("select " + item.indexInEvent) }
        function deselectItem(item) { calls.push("deselect " + item.indexInEvent) }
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
        function setEventData(row, role, data) {}
        function deleteEmptyEvent(ev) {}
    }

    function picture(i) {
        return { "url": "", "starred": false, "thumb": "", "lambda": 0, "turns": 0, "objectPtr": pictureObject,
                 "processing": false, "caption": "", "dateString": "", "iso": "", "fNumber": "",
                 "shutterSpeed": "", "focalLength": "", "creativeMode": false, "manualShutterMode": false,
                 "manualIsoMode": false, "ndFilter": false, "parallaxEnabled": false,
                 "parallaxSuppressed": false, "depthType": 0, "brokenImage": false,
                 "processingProgress": 0, "postFilterName": "" }
    }

    Component.onCompleted: {
        var sizes = [10, 4, 1]
        for (var s = 0; s < sizes.length; ++s) {
            var pictures = storyModelComponent.createObject(ostrevin)
            for (var i = 0; i < sizes[s]; ++i)
                pictures.append(picture(i))
            library.append({ "title": "Story " + s, "timeRange": "", "collapsed": false, "objectPtr": pictures })
        }
    }

    Item {
        id: frame
        width: 800
        height: 900
        EventList {
            id: list
            thumbSelector: selection
            scrollBarWidth: 15
            thumbnailSize: 100
        }
    }

    SignalSpy { id: rangeSpy; target: list; signalName: "triggerSelectPictureRange" }

    KelvoTestCase {
        name: "EventList"

        function test_theColumnsFollowTheWidthAndSize_data() {
            return [
                { tag: "800 at 100", width: 800, size: 100, columns: 6, extra: 14.43 },
                { tag: "800 at 338", width: 800, size: 338, columns: 2, extra: 24.33 },
                { tag: "one column", width: 400, size: 338, columns: 1, extra: 0 },
            ]
        }
        function test_theColumnsFollowTheWidthAndSize(data) {
            frame.width = data.width
            list.thumbnailSize = data.size
            compare(list.eventNumColumns, data.columns)
            fuzzyCompare(list.extraSpace, data.extra, 0.01)
            compare(list.eventSpaceBetweenColumns, 12 + list.extraSpace)
            frame.width = 800
            list.thumbnailSize = 100
        }

        function test_theStoriesStandOneBelowTheOther() {
            compare(list.count, 3)
            var stories = [list.getEvent(0), list.getEvent(1), list.getEvent(2)]
            compare(list.getEvent(3), 0)
            compare([stories[0].numPics, stories[1].numPics, stories[2].numPics], [10, 4, 1])
            compare(stories[1].y, stories[0].height)
            compare(stories[2].y, stories[0].height + stories[1].height)
            // Ten pictures in six columns: two rows.
            compare(stories[0].getGridRef().height, 212)
            compare(stories[0].text, "Story 0")
        }

        function test_zoomingSettlesTheSourceSizesAfter200Ms() {
            list.thumbnailSize = 338
            compare(list.thumbSrcSize, 94)
            tryCompare(list, "thumbSrcSize", 332, 1000)
            compare(list.offScreenSrcSize, 33)
            compare(list.offScreenThumbSize, 338)
            list.thumbnailSize = 100
            tryCompare(list, "offScreenSrcSize", 24, 1000)
        }

        function test_aShiftClickAfterTheAnchorWasDeletedSelectsOnlyTheClickedPicture() {
            var story = list.getEvent(1)
            var grid = story.getGridRef()
            var first = grid.getPositionedItemByIndex(0)
            mouseClick(first)
            compare(list.shiftSelectStart, first)
            // The anchor's picture leaves the story: its thumbnail goes.
            story.model.remove(0)
            tryCompare(list, "shiftSelectStart", null)
            rangeSpy.clear()
            selection.calls = []
            mouseClick(grid.getPositionedItemByIndex(1), 10, 10, Qt.LeftButton, Qt.ShiftModifier)
            compare(rangeSpy.count, 0)
            compare(selection.calls, ["clear", "select 1"])
            story.model.insert(0, picture(0))
            compare(story.model.count, 4)
            compare(story.numPics, 4)
        }

        function test_aDoubleClickOpensThePictureAndLeavesItSelected() {
            var grid = list.getEvent(0).getGridRef()
            var third = grid.getPositionedItemByIndex(2)
            selection.calls = []
            mouseDoubleClickSequence(third)
            // The first click selects it; the double click opens it; the
            // release that ends the double click changes nothing.
            compare(selection.calls, ["clear", "select 2", "clear", "open 2", "select 2"])
            verify(third.selected)
            third.setSelected(false)
        }

        function test_aShiftClickWithAnAnchorAsksForTheRange() {
            var grid = list.getEvent(0).getGridRef()
            mouseClick(grid.getPositionedItemByIndex(2))
            rangeSpy.clear()
            mouseClick(grid.getPositionedItemByIndex(7), 10, 10, Qt.LeftButton, Qt.ShiftModifier)
            compare(rangeSpy.count, 1)
            compare(rangeSpy.signalArguments[0][0], grid.getPositionedItemByIndex(2))
            compare(rangeSpy.signalArguments[0][1], grid.getPositionedItemByIndex(7))
        }
    }
}
