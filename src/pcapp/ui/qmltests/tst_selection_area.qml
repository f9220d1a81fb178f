// The rubber band over a list of 1000 pixels seen through a 300-pixel page,
// with a column of thumbnails 100 pixels apart.
import QtQuick
import QtTest
import com.kelvo.qml

Item {
    id: root
    width: 400
    height: 400

    Flickable {
        id: flick
        y: 50
        width: 400
        height: 300
        contentWidth: 400
        contentHeight: 1000
        interactive: false
        property var steps: []
        property real lastY: 0
        onContentYChanged: {
            steps.push(contentY - lastY)
            lastY = contentY
        }

        SelectionArea {
            id: selector
            width: 400
            height: 1000
            flickableItem: flick
            selectableTypeName: "ImageThumbnail"

            Repeater {
                model: 10
                Rectangle {
                    objectName: "ImageThumbnail"
                    property bool selected: false
                    x: 20
                    y: 20 + index * 100
                    width: 60
                    height: 60
                    function select() { selected = true; return true }
                    function deselect() { selected = false }
                }
            }
        }
    }

    SignalSpy { id: completedSpy; target: selector; signalName: "selectionCompleted" }

    KelvoTestCase {
        name: "SelectionArea"

        function init() {
            failOnWarning(/.*/)
            selector.clearSelection()
            flick.contentY = 0
            flick.steps = []
            flick.lastY = 0
            completedSpy.clear()
        }

        function test_withoutCtrlTheSelectionIsWhatTheBandTouches() {
            mousePress(selector, 10, 10)
            verify(selector.selectionValid)
            mouseMove(selector, 100, 230)
            compare(selector.size, 3)
            compare(Qt.rect(selector.selectedArea.x, selector.selectedArea.y, selector.selectedArea.width,
                            selector.selectedArea.height), Qt.rect(10, 10, 90, 220))
            mouseMove(selector, 100, 110)
            compare(selector.size, 1)
            mouseRelease(selector, 100, 110)
            compare(selector.selectionValid, false)
            compare(completedSpy.count, 1)
            compare(selector.size, 1)
        }

        function test_aCtrlBandAddsAndNeverRemoves() {
            mouseClick(selector, 10, 10)
            mousePress(selector, 10, 590)
            mouseMove(selector, 100, 590)
            mouseRelease(selector, 100, 590)
            compare(selector.size, 0)
            // Start a band, then a Ctrl band over the first three: they join
            // and stay when the band shrinks.
            mousePress(selector, 10, 510)
            mouseMove(selector, 100, 590)
            mouseRelease(selector, 100, 590)
            compare(selector.size, 1)
            mousePress(selector, 10, 10, Qt.LeftButton, Qt.ControlModifier)
            mouseMove(selector, 100, 230, -1, Qt.LeftButton, Qt.ControlModifier)
            compare(selector.size, 4)
            mouseMove(selector, 100, 40, -1, Qt.LeftButton, Qt.ControlModifier)
            compare(selector.size, 4)
            mouseRelease(selector, 100, 40, Qt.LeftButton, Qt.ControlModifier)
            compare(selector.size, 4)
        }

        function test_holdingTheBandBelowThePageScrollsToTheEnd() {
            mousePress(selector, 10, 10)
            // Below the page (the flickable's bottom is at content y 300).
            mouseMove(selector, 100, 310)
            tryCompare(flick, "contentY", 700, 3000)
            mouseRelease(selector, 100, 310)
            verify(flick.steps.length >= 70)
            for (var i = 0; i < flick.steps.length; ++i)
                compare(flick.steps[i], 10, "step " + i)
            // The band followed the scrolling down to the end of the content.
            compare(selector.size, 10)
        }
    }
}
