// The story column and thumbnail grid positioners, and the whole-pixel item.
import QtQuick
import QtTest
import com.kelvo.qml

Item {
    id: root
    width: 600
    height: 600

    Component {
        id: columnComponent
        EventColumn {
            width: 300
            property int layouts: 0
            onLayoutChanged: layouts++
            Rectangle { objectName: "a"; width: 300; height: 40 }
            Rectangle { objectName: "hidden"; width: 300; height: 30; visible: false }
            Repeater {
                model: 2
                Rectangle { objectName: "r" + index; width: 280; height: 25 }
            }
            Rectangle { objectName: "flat"; width: 300; height: 0 }
            Rectangle { objectName: "b"; width: 300; height: 50 }
        }
    }

    Component {
        id: gridComponent
        EventGrid {
            columns: 3
            spacing: 12
            columnSpacing: 7.5
            property int layouts: 0
            onLayoutChanged: layouts++
            Repeater {
                model: 7
                Rectangle { objectName: "t" + index; width: 100; height: 100 }
            }
        }
    }

    Component {
        id: thumbComponent
        ThumbnailItem { width: 50; height: 50; enabled: star; visible: enabled }
    }

    Component {
        id: customComponent
        CustomItem { width: 10; height: 10 }
    }

    KelvoTestCase {
        name: "Positioners"

        function names(positioner) {
            var out = []
            for (var i = 0; i < positioner.getPositionedItemsCount(); ++i)
                out.push(positioner.getPositionedItemByIndex(i).objectName)
            return out
        }
        function find(positioner, name) {
            for (var i = 0; i < positioner.getAllItemsCount(); ++i)
                if (positioner.getItemByIndex(i).objectName === name)
                    return positioner.getItemByIndex(i)
            return null
        }

        function test_aColumnStacksItsVisibleChildrenWithASize() {
            var column = createTemporaryObject(columnComponent, root, { "spacing": 2 })
            compare(names(column), ["a", "r0", "r1", "b"])
            // Every child but the Repeater, in child order.
            compare(column.getAllItemsCount(), 6)
            compare(column.getItemByIndex(1).objectName, "hidden")
            compare(column.getItemByIndex(6), null)
            compare(column.getPositionedItemByIndex(-1), null)
            compare(column.getPositionedItemByIndex(4), null)
            compare(column.getPositionedItemIndex(find(column, "hidden")), -1)
            compare(column.getPositionedItemIndex(find(column, "flat")), -1)
            compare(column.getPositionedItemIndex(null), -1)
            compare(column.getPositionedItemIndex(find(column, "b")), 3)
            var ys = [0, 42, 69, 96]
            for (var i = 0; i < ys.length; ++i)
                compare(column.getPositionedItemByIndex(i).y, ys[i], names(column)[i])
            compare(column.implicitHeight, 146)
            compare(column.childAt(10, 100).objectName, "b")
        }

        function test_visibilityAndSizeChangesLayTheColumnOutAgain() {
            var column = createTemporaryObject(columnComponent, root)
            var hidden = find(column, "hidden")
            var flat = find(column, "flat")
            var b = find(column, "b")
            compare(b.y, 90)
            hidden.visible = true
            // A getter answers with the current layout, before the next frame.
            compare(column.getPositionedItemIndex(hidden), 1)
            compare(b.y, 120)
            flat.height = 5
            compare(names(column), ["a", "hidden", "r0", "r1", "flat", "b"])
            compare(b.y, 125)
            find(column, "a").visible = false
            compare(column.getPositionedItemIndex(b), 4)
            compare(b.y, 85)
            compare(column.implicitHeight, 135)
        }

        function test_layoutChangedComesOncePerLayout() {
            var column = createTemporaryObject(columnComponent, root)
            waitForRendering(column)
            var before = column.layouts
            find(column, "a").height = 10
            find(column, "b").height = 10
            find(column, "hidden").visible = true
            compare(column.layouts, before)
            tryCompare(column, "layouts", before + 1)
            wait(50)
            compare(column.layouts, before + 1)
            column.relayout()
            compare(column.layouts, before + 2)
        }

        function test_aGridFillsRowsOfItsColumns() {
            var grid = createTemporaryObject(gridComponent, root)
            compare(grid.getPositionedItemsCount(), 7)
            compare(grid.getAllItemsCount(), 7)
            var cells = [[0, 0, 0], [1, 107.5, 0], [2, 215, 0], [3, 0, 112], [6, 0, 224]]
            for (var i = 0; i < cells.length; ++i) {
                var item = grid.getPositionedItemByIndex(cells[i][0])
                compare(item.x, cells[i][1], "x of " + cells[i][0])
                compare(item.y, cells[i][2], "y of " + cells[i][0])
            }
            compare(grid.implicitWidth, 315)
            compare(grid.implicitHeight, 324)
            grid.columns = 4
            compare(grid.getPositionedItemByIndex(6).x, 215)
            compare(grid.getPositionedItemByIndex(6).y, 112)
            compare(grid.implicitHeight, 212)
        }

        function test_aDragStateKeepsAFreeCell_data() {
            return [
                { tag: "inside a row", index: 1, moved: [[1, 215, 0], [2, 0, 112], [6, 107.5, 224]], height: 324 },
                { tag: "at the start", index: 0, moved: [[0, 107.5, 0], [6, 107.5, 224]], height: 324 },
                { tag: "after the last", index: 7, moved: [[6, 0, 224]], height: 324 },
                { tag: "past the end", index: 40, moved: [[6, 0, 224]], height: 324 },
            ]
        }
        function test_aDragStateKeepsAFreeCell(data) {
            var grid = createTemporaryObject(gridComponent, root)
            var layouts = grid.layouts
            grid.setDragState(true, data.index, 0, 0, 100)
            compare(grid.layouts, layouts + 1)
            compare(grid.getPositionedItemsCount(), 7)
            for (var i = 0; i < data.moved.length; ++i) {
                var item = grid.getPositionedItemByIndex(data.moved[i][0])
                compare(Qt.point(item.x, item.y), Qt.point(data.moved[i][1], data.moved[i][2]), "item " + data.moved[i][0])
            }
            compare(grid.implicitHeight, data.height)
            grid.setDragState(false, 0, 0, 0, 0)
            compare(grid.getPositionedItemByIndex(6).x, 0)
            compare(grid.getPositionedItemByIndex(1).x, 107.5)
            compare(grid.getPositionedItemByIndex(2).y, 0)
        }

        function test_aFreeCellAfterAFullGridAddsARow() {
            var grid = createTemporaryObject(gridComponent, root, { "columns": 7 })
            compare(grid.implicitHeight, 100)
            grid.setDragState(true, 7, 1, 0, 100)
            compare(grid.implicitHeight, 212)
            grid.setDragState(false, 0, 0, 0, 0)
            compare(grid.implicitHeight, 100)
        }

        function test_aThumbnailsLayoutSignalLaysTheGridOut() {
            var grid = createTemporaryObject(gridComponent, root, { "columns": 2 })
            var thumb = thumbComponent.createObject(grid, { "star": true })
            compare(grid.getPositionedItemIndex(thumb), 7)
            waitForRendering(grid)
            var layouts = grid.layouts
            thumb.showStarIcon = !thumb.showStarIcon
            tryCompare(grid, "layouts", layouts + 1)
            thumb.star = false
            compare(grid.getPositionedItemIndex(thumb), -1)
        }

        function test_movesAreAnimatedAfterThePause() {
            var column = createTemporaryObject(columnComponent, root,
                { "moveDuration": 250, "movePause": 100, "moveEasing": Easing.InOutCubic })
            var b = find(column, "b")
            compare(b.y, 90)
            find(column, "hidden").visible = true
            column.relayout()
            wait(60)
            compare(b.y, 90)
            tryVerify(function () { return b.y > 90 && b.y < 120 }, 400)
            tryCompare(b, "y", 120, 600)
            // Without a duration an item goes to its place at once.
            column.moveDuration = 0
            find(column, "hidden").visible = false
            compare(column.getPositionedItemIndex(b), 3)
            compare(b.y, 90)
        }

        function test_anItemLaidOutForTheFirstTimeUsesTheAddAnimation() {
            var grid = createTemporaryObject(gridComponent, root, { "addDuration": 200, "addEasing": Easing.InOutQuad })
            var item = thumbComponent.createObject(grid, { "star": true, "x": 400, "y": 400 })
            grid.relayout()
            verify(item.x > 100)
            tryCompare(item, "x", 107.5, 600)
            compare(item.y, 224)
        }

        function test_integerPositioningRoundsThePosition() {
            var item = createTemporaryObject(customComponent, root, { "x": 10.4, "y": 7.6 })
            compare(Qt.point(item.x, item.y), Qt.point(10.4, 7.6))
            item.integerPositioning = true
            compare(Qt.point(item.x, item.y), Qt.point(10, 8))
            item.x = 3.5
            item.y = -2.7
            compare(Qt.point(item.x, item.y), Qt.point(4, -3))
            item.integerPositioning = false
            item.x = 3.25
            compare(item.x, 3.25)
        }
    }
}
