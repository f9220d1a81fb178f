// The library's thumbnail and the selection's thumbnail of the dialogs.
import QtQuick
import QtTest
import com.kelvo.qml

Item {
    id: ostrevin
    width: 600
    height: 400
    property bool showDepthIndicators: false
    property real busyScrimOpacity: 0.7
    property color busyScrimColor: "#202020"

    Item {
        id: story
        property bool hideThumbnails: false
        EventGrid {
            id: grid
            columns: 3
            property bool showSeeMorePics: false
            Repeater {
                id: thumbs
                model: 4
                Thumbnail {
                    size: 40
                    parentEvent: story
                    indexInEvent: index
                }
            }
            Rectangle { id: seeAll; width: 46; height: 46; visible: grid.showSeeMorePics }
            onLayoutChanged: {
                for (var i = 0; i < thumbs.count; ++i)
                    thumbs.itemAt(i).updateLayout()
            }
        }
    }

    QtObject {
        id: fakeSelector
        function getThumbnail(i) { return "qrc:/images/thumb_see_more.png" }
        function getTurns(i) { return i + 1 }
    }

    Component {
        id: selectedComponent
        SelectedThumbnail { width: 142; height: 142; selector: fakeSelector }
    }

    SignalSpy { id: dataSpy; signalName: "updateData" }

    KelvoTestCase {
        name: "Thumbnail"

        function init() {
            failOnWarning(/.*/)
            grid.showSeeMorePics = false
            story.hideThumbnails = false
            for (var i = 0; i < thumbs.count; ++i) {
                thumbs.itemAt(i).deselect()
                thumbs.itemAt(i).visible = true
            }
            grid.relayout()
        }

        function test_theNeighboursComeFromTheGridsLayout() {
            var first = thumbs.itemAt(0), last = thumbs.itemAt(3)
            compare(first.width, 46)
            compare([first.hasPrev, first.hasNext, first.picIndex], [false, true, 1])
            compare(first.nextPic, thumbs.itemAt(1))
            compare([last.hasPrev, last.hasNext, last.picIndex], [true, false, 4])
            compare(last.prevPic, thumbs.itemAt(2))
            // The see-all hint laid out after the last picture is no next picture.
            grid.showSeeMorePics = true
            grid.relayout()
            compare(grid.getPositionedItemsCount(), 5)
            compare(last.hasNext, false)
            compare(thumbs.itemAt(2).hasNext, true)
            // A hidden picture is skipped by its neighbours.
            thumbs.itemAt(1).visible = false
            grid.relayout()
            compare(first.nextPic, thumbs.itemAt(2))
            compare(thumbs.itemAt(2).picIndex, 2)
        }

        function test_aStoryHidingItsThumbnailsRefusesToSelectThem() {
            var thumb = thumbs.itemAt(0)
            compare(thumb.select(), true)
            compare(thumb.selected, true)
            thumb.deselect()
            story.hideThumbnails = true
            compare(thumb.select(), false)
            compare(thumb.selected, false)
        }

        function test_theScrimFollowsBusyBrokenAndDragged() {
            var thumb = thumbs.itemAt(2)
            thumb.animateScrim = false
            compare(thumb.showScrim, false)
            thumb.beingDragged = true
            compare(thumb.scrimOpacity, 0.7)
            thumb.beingDragged = false
            compare(thumb.scrimOpacity, 0)
            // No image is loading: a busy change applies at once.
            thumb.busyBuffer = true
            compare(thumb.busy, true)
            compare(thumb.showScrim, true)
            thumb.busyBuffer = false
            compare(thumb.busy, false)
            thumb.animateScrim = true
        }

        function test_toggleStarAsksTheModel() {
            dataSpy.target = thumbs.itemAt(1)
            dataSpy.clear()
            thumbs.itemAt(1).toggleStar()
            compare(dataSpy.count, 1)
            compare([dataSpy.signalArguments[0][0], dataSpy.signalArguments[0][1]], ["starred", true])
        }

        function test_aSelectedThumbnailShowsTheSelectionsPictureTurned() {
            var item = createTemporaryObject(selectedComponent, ostrevin, { "index": 2 })
            compare(item.source, "qrc:/images/thumb_see_more.png")
            compare(item.transform[0].angle, -270)
            compare(Qt.point(item.transform[0].origin.x, item.transform[0].origin.y), Qt.point(71, 71))
            var none = createTemporaryObject(selectedComponent, ostrevin, { "selector": null })
            compare(none.source, "")
        }
    }
}
