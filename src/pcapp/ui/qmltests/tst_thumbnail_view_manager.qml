// The thumbnail view manager on a synthetic story column: stories of grids of
// 100-pixel thumbnail rows (4 columns), a flickable stand-in with a 500-pixel
// page. Every source-size change of a thumbnail is logged as "tag:size".
import QtQuick
import QtTest
import com.kelvo.qml

Item {
    id: root
    width: 400
    height: 500

    property var log: []

    Component {
        id: thumbComponent
        ThumbnailItem {
            objectName: "ImageThumbnail"
            width: 100
            height: 100
            property string tag
            function setSelected(value) { selected = value }
            onSourceSizeChanged: root.log.push(tag + ":" + sourceSize.width)
        }
    }

    Component {
        id: storyComponent
        Item {
            objectName: "Event"
            property bool hasVisibleContents: true
            property bool expanded: true
            property bool inCacheWindow: false
            property int thumbSize: 100
            property int heightOffset: 0
            property var thumbs: []
            property int relayouts: 0
            function getGridRef() { return grid }
            function getHeightOffset(columns, size) { return heightOffset }
            Item {
                id: grid
                y: 20
                // As the real grids: a disabled thumbnail is not laid out.
                function positioned() { return parent.thumbs.filter(function (t) { return t.enabled }) }
                function getPositionedItemsCount() { return positioned().length }
                function getPositionedItemByIndex(i) { return positioned()[i] }
                function getAllItemsCount() { return parent.thumbs.length }
                function getItemByIndex(i) { return parent.thumbs[i] }
                function relayout() { parent.relayouts++ }
            }
        }
    }

    Item {
        id: column
        objectName: "EventsContainer"
        property int thumbnailSize: 100
        property int thumbSrcSize: 300
        property int offScreenSrcSize: 24
        property int eventNumColumns: 4
        property var stories: []
        property int passes: 0
        property int relayouts: 0
        function getPositionedItemsCount() { passes++; return stories.length }
        function getPositionedItemByIndex(i) { return stories[i] }
        function getAllItemsCount() { return stories.length }
        function getItemByIndex(i) { return stories[i] }
        function getNumColForThumbSize(size) { return 4 }
        function relayout() { relayouts++ }
    }

    Item {
        id: flickable
        objectName: "EventsFlickable"
        height: 500
        property int contentY: 0
    }

    ThumbnailViewManager {
        id: manager
        eventsContainer: column
        eventsFlickable: flickable
    }

    KelvoTestCase {
        name: "ThumbnailViewManager"

        // Stories one below the other, each with `rows[i]` rows of four.
        function build(rows) {
            for (var i = 0; i < column.stories.length; ++i)
                column.stories[i].destroy()
            var stories = []
            var y = 0
            for (var s = 0; s < rows.length; ++s) {
                var story = storyComponent.createObject(column, { "y": y, "height": 20 + rows[s] * 100 })
                var thumbs = []
                for (var t = 0; t < rows[s] * 4; ++t)
                    thumbs.push(thumbComponent.createObject(story.getGridRef(),
                        { "tag": "s" + s + "t" + t, "x": (t % 4) * 100, "y": Math.floor(t / 4) * 100 }))
                story.thumbs = thumbs
                stories.push(story)
                y += story.height
            }
            column.stories = stories
            column.height = y
            column.passes = 0
            flickable.contentY = 0
            root.log = []
            return stories
        }
        function sizesOfRow(story, row) {
            var sizes = []
            for (var c = 0; c < 4; ++c)
                sizes.push(story.thumbs[row * 4 + c].sourceSize.width)
            return sizes
        }
        function cleanup() { manager.numPagesToCache = 1 }

        function test_theCacheWindowSpansThePagesAroundTheVisibleOne() {
            var story = build([40])[0]
            manager.numPagesToCache = 3
            manager.updateView(0, false)
            // Rows 0-4 visible (top 20 .. 420 <= 500), 5-19 cached (<= 2000), the rest shrunk.
            var full = root.log.filter(function (e) { return e.endsWith(":300") })
            var small = root.log.filter(function (e) { return e.endsWith(":24") })
            compare(full.length, 80)
            compare(small.length, 80)
            // Shrinks come during the walk, in order; then the cached rows from
            // the end, then the visible rows from the end: the first row last.
            compare(root.log[0], "s0t80:24")
            compare(full[0], "s0t79:300")
            compare(full[59], "s0t20:300")
            compare(full[60], "s0t19:300")
            compare(root.log[root.log.length - 1], "s0t0:300")
            compare(story.inCacheWindow, true)

            // contentY 2000: the window is 500 .. 4000.
            manager.updateView(2000, false)
            for (var r = 0; r < 40; ++r)
                compare(sizesOfRow(story, r), r < 4 ? [24, 24, 24, 24] : [300, 300, 300, 300], "row " + r)
        }

        function test_aCollapsedStoryLeavesTheWindowAndIsShrunk() {
            var stories = build([2, 2])
            manager.updateView(0, false)
            compare(stories[0].inCacheWindow, true)
            compare(sizesOfRow(stories[1], 1), [300, 300, 300, 300])
            stories[1].expanded = false
            stories[0].hasVisibleContents = false
            manager.updateView(0, false)
            compare(stories[0].inCacheWindow, false)
            compare(stories[1].inCacheWindow, false)
            compare(sizesOfRow(stories[0], 0), [24, 24, 24, 24])
            compare(sizesOfRow(stories[1], 1), [24, 24, 24, 24])
            // Outside the window and already out: only a full sweep shrinks again.
            stories[1].thumbs[0].sourceSize = Qt.size(300, 300)
            manager.updateView(0, false)
            compare(stories[1].thumbs[0].sourceSize.width, 300)
            manager.updateView(0, true)
            compare(stories[1].thumbs[0].sourceSize.width, 24)
        }

        function test_scheduledUpdatesMergeIntoOnePass() {
            build([1])
            manager.scheduleUpdate(false, 0)
            manager.scheduleUpdate(false, 40)
            tryCompare(column, "passes", 1, 1000)
            wait(120)
            compare(column.passes, 1)

            manager.scheduleUpdate(false, 300)
            wait(150)
            compare(column.passes, 1)
            tryCompare(column, "passes", 2, 2000)
            // Back at 40 ms: a pass follows well before 300 ms would.
            manager.scheduleUpdate(false, 0)
            tryCompare(column, "passes", 3, 250)

            // A full sweep asked within the burst reaches the pass.
            var story = column.stories[0]
            story.expanded = false
            manager.updateView(0, false)
            story.thumbs[1].sourceSize = Qt.size(300, 300)
            manager.scheduleUpdate(true, 0)
            manager.scheduleUpdate(false, 0)
            tryCompare(story.thumbs[1], "sourceSize", Qt.size(24, 24), 1000)
        }

        function test_viewModes_data() {
            return [
                { tag: "starred", flag: "star", on: function () { manager.updateStarMode(true) },
                  off: function () { manager.updateStarMode(false) } },
                { tag: "perspective shift", flag: "showParallaxIcon", on: function () { manager.updateParallaxMode(true) },
                  off: function () { manager.updateParallaxMode(false) } },
            ]
        }
        function test_viewModes(data) {
            var stories = build([1, 1])
            manager.updateView(0, false)
            var thumbs = stories[0].thumbs.concat(stories[1].thumbs)
            for (var i = 0; i < thumbs.length; ++i) {
                thumbs[i][data.flag] = i % 2 === 0
                thumbs[i].selected = true
            }
            var passes = column.passes
            data.on()
            for (i = 0; i < thumbs.length; ++i) {
                var kept = i % 2 === 0
                compare(thumbs[i].enabled, kept, thumbs[i].tag)
                compare(thumbs[i].selected, kept, thumbs[i].tag)
                compare(thumbs[i].sourceSize.width, kept ? 300 : 24, thumbs[i].tag)
            }
            compare(stories[0].relayouts, 1)
            compare(stories[1].relayouts, 1)
            compare(column.relayouts > 0, true)
            compare(column.passes, passes + 1)
            data.off()
            for (i = 0; i < thumbs.length; ++i)
                compare(thumbs[i].enabled, true)
        }

        function test_theThumbnailSizeChangesTheStoriesOfTheWindow() {
            var stories = build([4, 4, 4, 4, 4])  // 420 high each, column 2100
            stories[1].heightOffset = -300
            stories[2].expanded = false
            manager.updateThumbSizeSync(0, 80)
            // top 0, bottom 1000, widened to 1300 by the second story.
            compare(stories.map(function (s) { return s.thumbSize }), [80, 80, 100, 80, 100])
        }

        function test_onlyTheNamedItemsAreTaken() {
            var stories = build([1])
            var other = Qt.createQmlObject("import QtQuick; Item { objectName: 'Other' }", root)
            manager.eventsContainer = other
            compare(manager.eventsContainer, undefined)
            manager.updateView(0, true)
            manager.updateStarMode(true)
            compare(root.log.length, 0)
            manager.eventsContainer = column
            manager.eventsFlickable = "EventsFlickable"
            compare(manager.eventsFlickable, undefined)
            manager.eventsFlickable = flickable
            compare(manager.eventsContainer, column)
            manager.updateView(0, false)
            compare(root.log.length, 4)
            other.destroy()
        }
    }
}
