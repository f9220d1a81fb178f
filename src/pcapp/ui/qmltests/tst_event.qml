// One story on its own: a fake picture model of ten, thumbnails that show
// only when they pass the mode, as the story column's delegate makes them.
import QtQuick
import QtTest
import com.kelvo.qml

Item {
    id: ostrevin
    width: 600
    height: 600
    property bool inStarMode: false
    property bool inParallaxMode: false
    property color textNormalColor: "#A4A4A4"
    property color textEditColor: "#D0D0D0"
    property color textSelectedColor: "#000000"
    property color textSelectionColor: "#4CACFF"
    function setAllPicturesMode(on) {}

    ListModel {
        id: pictures
        Component.onCompleted: {
            for (var i = 0; i < 10; ++i)
                append({ "starred": i % 3 === 1 })
        }
    }

    Component {
        id: thumbDelegate
        Rectangle {
            property int indexInEvent: index
            property Item parentEvent: story
            width: story.thumbSize
            height: story.thumbSize
            visible: !ostrevin.inStarMode || starred
        }
    }

    Event {
        id: story
        width: 500
        thumbSize: 100
        numColumns: 4
        rowSpacing: 12
        columnSpacing: 12
        numberStarredPics: 3
        model: pictures
        thumbnailDelegate: thumbDelegate
    }

    KelvoTestCase {
        name: "Event"

        function cleanup() {
            ostrevin.inStarMode = false
            ostrevin.inParallaxMode = false
            story.clearDrag()
            story.expanded = true
        }
        function gridPoint(x, y) {
            var grid = story.getGridRef()
            return story.mapFromItem(grid, x, y)
        }

        // The title field has no length limit: a long stored title is neither
        // cut when shown nor stored cut when the user adds to it.
        function test_aLongTitleIsShownAndStoredWhole() {
            var title = ""
            for (var i = 0; i < 30; ++i)
                title += "Title" + i + " "
            verify(title.length > 200)
            var stored = []
            var record = function (role, data) { stored.push([role, data]) }
            story.updateData.connect(record)
            story.text = title
            compare(story.text, title)
            story.editEventLabel()
            keyClick(Qt.Key_End)
            keyClick(Qt.Key_X)
            keyClick(Qt.Key_Return)
            story.updateData.disconnect(record)
            compare(stored.length, 1)
            compare(stored[0][0], "title")
            compare(stored[0][1], (title + "x").trim())
            story.text = ""
        }

        function test_theCountTextNamesTheVisiblePictures_data() {
            return [
                { tag: "all", star: false, parallax: false, starred: 3, text: " 10 pictures " },
                { tag: "starred", star: true, parallax: false, starred: 3, text: " 3 starred pictures " },
                { tag: "one starred", star: true, parallax: false, starred: 1, text: " 1 starred picture " },
                { tag: "parallax of none", star: false, parallax: true, starred: 3, text: " 0 pictures " },
            ]
        }
        function test_theCountTextNamesTheVisiblePictures(data) {
            story.numberStarredPics = data.starred
            ostrevin.inStarMode = data.star
            ostrevin.inParallaxMode = data.parallax
            compare(story.picCountElement.text, data.text)
            // Nothing to show in the mode: the story takes no room.
            compare(story.visible, !data.parallax)
            compare(story.height > 0, !data.parallax)
            story.numberStarredPics = 3
        }

        function test_getIndexFor_data() {
            // Ten pictures in four columns of 100 + 12: the grid is 324 high.
            return [
                { tag: "above the margin", x: 0, y: -11, place: [-1, -1, -1] },
                { tag: "below the margin", x: 0, y: 343, place: [-1, -1, -1] },
                { tag: "before the first", x: 10, y: 10, place: [0, 0, -1] },
                { tag: "after the first", x: 60, y: 10, place: [1, 0, 0] },
                { tag: "past the last", x: 400, y: 250, place: [10, 2, 1] },
                { tag: "second row start", x: 0, y: 150, place: [4, 1, -1] },
            ]
        }
        function test_getIndexFor(data) {
            compare(story.getGridRef().height, 324)
            compare(story.getIndexFor(Qt.point(data.x, data.y)), data.place)
        }

        function test_theInsertionIndexOfADrop_data() {
            return [
                // The dragged picture is number 3 of this story.
                { tag: "right before itself", here: true, x: 300, y: 10, index: -1 },
                { tag: "right after itself", here: true, x: 400, y: 10, index: -1 },
                { tag: "elsewhere in its story", here: true, x: 60, y: 10, index: 1 },
                { tag: "after the last, from another story", here: false, x: 400, y: 250, index: 10 },
                { tag: "starred: at the start", star: true, here: false, x: 10, y: 10, index: 0 },
                { tag: "starred: after the first starred", star: true, here: false, x: 60, y: 10, index: 2 },
                { tag: "starred: after the last starred", star: true, here: false, x: 300, y: 10, index: 10 },
            ]
        }
        function test_theInsertionIndexOfADrop(data) {
            ostrevin.inStarMode = data.star === true
            var origin = { "parentEvent": data.here ? story : null, "indexInEvent": 3 }
            var point = gridPoint(data.x, data.y)
            story.setThumbDragPoint(point.x, point.y, origin)
            compare(story.getThumbDragInsertionIndex(), data.index)
            compare(story.dragModeActive, data.index >= 0)
        }

        function test_anOpenDropCellMovesTheThumbnailsOn() {
            var grid = story.getGridRef()
            var point = gridPoint(60, 10)
            story.setThumbDragPoint(point.x, point.y, null)
            compare(story.dragModeIndex, 1)
            compare(grid.getPositionedItemByIndex(1).x, 224)
            compare(grid.height, 324)
            story.clearDrag()
            compare(grid.getPositionedItemByIndex(1).x, 112)
            compare(story.getThumbDragInsertionIndex(), -1)
        }

        function test_aCollapsedStoryKeepsAOnePixelGridArea() {
            story.collapseEvent()
            compare(story.expanded, false)
            tryCompare(story, "hideThumbnails", true)
            compare(story.getGridRef().visible, false)
            compare(story.height, 31)
            story.expandEvent(false)
            tryCompare(story, "height", 30 + 324 + 20)
        }
    }
}
