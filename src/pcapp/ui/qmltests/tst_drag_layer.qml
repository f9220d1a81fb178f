// The drag layer over three stories (10, 4 and 1 pictures) in a flickable
// list, with a recording selection and the stories found under the pointer
// as the application object finds them.
import QtQuick
import QtTest
import com.kelvo.qml

Item {
    id: ostrevin
    width: 600
    height: 700
    property bool inStarMode: false
    property bool inParallaxMode: false
    property bool showDepthIndicators: false
    property real busyScrimOpacity: 0.7
    property color busyScrimColor: "#202020"
    property color textNormalColor: "#A4A4A4"
    property color textEditColor: "#D0D0D0"
    property color textSelectedColor: "#000000"
    property color textSelectionColor: "#4CACFF"
    function setAllPicturesMode(on) {}

    QtObject {
        id: library
        property int total: 15
        function getTotalPicturesCount() { return total }
    }

    QtObject {
        id: selection
        property int count: 1
        property var calls: []
        function getNumberOfSelectedItems() { return count }
        function markPicturesInDrag(on) { calls.push("mark " + on) }
        function setSelectedEventsToAnimateChanges() { calls.push("animate") }
        function clearSelection() { calls.push("clear") }
        function isPositionInContiguousSelection(event, pic) { return false }
    }

    Item {
        id: view
        property var calls: []
        function prepareToAnimateEvent(ev) { calls.push("prepare " + ev.eventIndex) }
        function dragOperationCompleted() { calls.push("completed") }
    }

    Component {
        id: thumbDelegate
        Thumbnail {
            indexInEvent: index
            size: 94
        }
    }
    Component {
        id: pictureModel
        ListModel {}
    }

    Flickable {
        id: flick
        width: 600
        height: 700
        contentHeight: column.height
        interactive: false
        property var steps: []
        property real lastY: 0
        onContentYChanged: {
            steps.push(contentY - lastY)
            lastY = contentY
        }
        EventColumn {
            id: column
            width: 600
            property var thumbSelector: selection
            Repeater {
                id: stories
                model: 3
                Event {
                    width: 600
                    eventIndex: index
                    thumbSize: 100
                    numColumns: 5
                    rowSpacing: 12
                    columnSpacing: 12
                    text: "Story " + index
                    thumbnailDelegate: thumbDelegate
                    Component.onCompleted: {
                        var pictures = pictureModel.createObject(this)
                        for (var i = 0; i < [10, 4, 1][index]; ++i)
                            pictures.append({ "n": i })
                        model = pictures
                    }
                }
            }
        }
    }

    DragLayer {
        id: layer
        anchors.fill: parent
        thumbSelector: selection
        eventView: view
        eventListContainer: flick
        eventListHeight: column.height
    }

    MouseArea { id: origin; width: 10; height: 10 }

    SignalSpy { id: picturesSpy; target: layer; signalName: "moveSelectedPictures" }
    SignalSpy { id: storySpy; target: layer; signalName: "moveSelectedEvent" }

    KelvoTestCase {
        name: "DragLayer"

        function initTestCase() { app.sceneRoot = ostrevin }
        function init() {
            failOnWarning(/.*/)
            selection.count = 1
            selection.calls = []
            view.calls = []
            picturesSpy.clear()
            storySpy.clear()
            flick.contentY = 0
        }
        function cleanup() { layer.cancelDrag() }
        function story(i) { return stories.itemAt(i) }
        function thumb(s, i) { return story(s).getGridRef().getPositionedItemByIndex(i) }
        // The layer point of a grid point of a story.
        function at(s, x, y) { return layer.mapFromItem(story(s).getGridRef(), x, y) }

        function test_theCounterShowsFromTwoPictures_data() {
            return [
                { tag: "one", count: 1, counter: false },
                { tag: "two", count: 2, counter: true },
                { tag: "all but one", count: 14, counter: true },
            ]
        }
        function test_theCounterShowsFromTwoPictures(data) {
            selection.count = data.count
            layer.startThumbDrag(origin, thumb(0, 0), 0, 0)
            compare(layer.inDragMode, true)
            var counter = findChild(layer, "dragCounter")
            compare(counter.visible, data.counter)
            compare(selection.calls, ["mark true"])
        }

        function test_aDragOfNothingOrOfEveryPictureDoesNotStart_data() {
            return [ { tag: "nothing", count: 0 }, { tag: "every picture", count: 15 } ]
        }
        function test_aDragOfNothingOrOfEveryPictureDoesNotStart(data) {
            selection.count = data.count
            layer.startThumbDrag(origin, thumb(0, 0), 0, 0)
            compare(layer.inDragMode, false)
            compare(selection.calls, [])
        }

        function test_picturesDropWhereTheStoryShowsTheirPlace() {
            selection.count = 2
            layer.startThumbDrag(origin, thumb(0, 0), 0, 0)
            // After the last picture of the second story.
            var point = at(1, 480, 50)
            layer.handleDragActionAtPos(point.x, point.y)
            compare(layer.eventUnderDrag, story(1))
            compare(story(1).dragModeIndex, 4)
            layer.endDrag()
            compare(picturesSpy.count, 1)
            compare(picturesSpy.signalArguments[0][0], story(1))
            compare(picturesSpy.signalArguments[0][1], 4)
            compare(selection.calls, ["mark true", "animate", "mark false", "clear"])
            compare(view.calls, ["completed"])
            compare(story(1).dragModeActive, false)
            compare(layer.inDragMode, false)
        }

        function test_aStoryOverItselfOrTheOneAboveDropsNothing_data() {
            return [ { tag: "itself", over: 1 }, { tag: "the one above", over: 0 } ]
        }
        function test_aStoryOverItselfOrTheOneAboveDropsNothing(data) {
            layer.startEventDrag(origin, story(1))
            compare(story(1).beingDragged, true)
            // The story is looked up 15 pixels above the pointer.
            var point = at(data.over, 100, story(data.over).getGridRef().height + 15)
            layer.handleDragActionAtPos(point.x, point.y)
            compare(layer.eventUnderDrag, 0)
            wait(250)
            compare(story(data.over).shiftedForEventDrop, false)
            layer.endDrag()
            compare(storySpy.count, 0)
            compare(story(1).beingDragged, false)
        }

        function test_aStoryHeldBelowAnotherOpensTheGapAndDropsThere() {
            layer.startEventDrag(origin, story(0))
            var point = at(1, 100, story(1).getGridRef().height + 15)
            layer.handleDragActionAtPos(point.x, point.y)
            compare(layer.eventUnderDrag, story(1))
            tryCompare(story(1), "shiftedForEventDrop", true)
            layer.endDrag()
            compare(storySpy.count, 1)
            compare(storySpy.signalArguments[0][0], story(0))
            compare(storySpy.signalArguments[0][1], 2)
            compare(view.calls, ["prepare 0", "completed"])
        }

        function test_theDragTitleShowsTheTitleAsWritten_data() {
            return [
                { tag: "markup", title: "<b>bold</b><img src=\"http://example.invalid/x.png\">", kept: true },
                { tag: "control characters", title: "a\u0001b\tc", kept: false },
                { tag: "long", title: new Array(2001).join("x"), kept: true },
            ]
        }
        function test_theDragTitleShowsTheTitleAsWritten(data) {
            var before = story(2).text
            story(2).text = data.title
            layer.startEventDrag(origin, story(2))
            var title = findChild(layer, "dragTitle")
            compare(title.textFormat, Text.PlainText)
            // The title field keeps markup as text and long titles whole; it
            // cleans control characters, and the bar shows its text.
            compare(story(2).text === data.title, data.kept)
            compare(title.text, story(2).text)
            verify(title.width < layer.width)
            layer.cancelDrag()
            compare(story(2).beingDragged, false)
            story(2).text = before
        }

        function test_aDragAtTheBottomEdgeScrollsToTheEnd() {
            flick.height = 300
            flick.steps = []
            flick.lastY = 0
            layer.startThumbDrag(origin, thumb(2, 0), 0, 0)
            // Less than 8 pixels above the list's bottom.
            layer.followPointer(100, 295)
            var end = column.height - 300
            tryCompare(flick, "contentY", end, 3000)
            layer.endDrag()
            for (var i = 0; i < flick.steps.length - 1; ++i)
                compare(flick.steps[i], 10, "step " + i)
            verify(flick.steps[flick.steps.length - 1] <= 10)
            compare(flick.steps.length, Math.ceil(end / 10))
            flick.height = 700
        }

        function test_aStoryHeldAboveTheFirstGoesToTheTop() {
            // The list starts 1 pixel down, so the top of the layer holds no story.
            column.y = 20
            layer.startEventDrag(origin, story(2))
            layer.handleDragActionAtPos(300, 5)
            compare(layer.eventDragToListTop, true)
            layer.endDrag()
            compare(storySpy.count, 1)
            compare(storySpy.signalArguments[0][0], story(2))
            compare(storySpy.signalArguments[0][1], 0)
            column.y = 0
        }
    }
}
