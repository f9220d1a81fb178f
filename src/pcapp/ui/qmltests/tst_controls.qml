// The common controls: the text field's key rules, the slider's steps and
// drag, the scroll bar's handle, the image button's toggle.
import QtQuick
import QtTest
import com.kelvo.qml

Item {
    id: ostrevin
    width: 600
    height: 400

    property color textNormalColor: "#A4A4A4"
    property color textEditColor: "#D0D0D0"
    property color textSelectedColor: "#000000"
    property color textSelectionColor: "#4CACFF"

    Component {
        id: textFieldComponent
        TextField {
            width: 300
            font.family: "Arial"
            font.pixelSize: 13
        }
    }

    SignalSpy { id: committed; signalName: "textCommitted" }
    SignalSpy { id: canceled; signalName: "inputCanceled" }

    KelvoTestCase {
        name: "TextField"

        function makeField(properties) {
            var field = createTemporaryObject(textFieldComponent, ostrevin, properties)
            committed.clear()
            canceled.clear()
            committed.target = field
            canceled.target = field
            return field
        }

        function type(text) {
            for (var i = 0; i < text.length; ++i)
                keyClick(text[i])
        }

        function test_atMaxLengthOnlyEditingAndMovingKeysPass_data() {
            return [
                { tag: "letter", key: Qt.Key_F, text: "abcde", cursor: 5 },
                { tag: "space", key: Qt.Key_Space, text: "abcde", cursor: 5 },
                { tag: "tab", key: Qt.Key_Tab, text: "abcde", cursor: 5 },
                { tag: "backspace", key: Qt.Key_Backspace, text: "abcd", cursor: 4 },
                { tag: "left", key: Qt.Key_Left, text: "abcde", cursor: 4 },
                { tag: "home", key: Qt.Key_Home, text: "abcde", cursor: 0 },
            ]
        }

        function test_atMaxLengthOnlyEditingAndMovingKeysPass(data) {
            var field = makeField({ "maxLength": 5 })
            field.enterEditMode()
            type("abcdefg")
            compare(field.text, "abcde")
            keyClick(data.key)
            compare(field.text, data.text)
            compare(field.inEditMode, true)
        }

        function test_atMaxLengthDeleteAndReturnPass() {
            var field = makeField({ "maxLength": 3 })
            field.enterEditMode()
            type("xyz")
            keyClick(Qt.Key_Home)
            keyClick(Qt.Key_Delete)
            compare(field.text, "yz")
            type("ab")
            compare(field.text, "ayz")
            keyClick(Qt.Key_Return)
            compare(field.inEditMode, false)
            compare(committed.count, 1)
        }

        function test_controlCharactersNeverReachTheText() {
            var single = makeField({})
            single.enterEditMode()
            type("a")
            keyClick(Qt.Key_Tab)
            type("b")
            compare(single.text, "ab")
            // Pasted or set text goes through the validator too.
            single.text = "x\ty\nz"
            compare(single.text, "xyz")
            var multi = makeField({ "multiLine": true })
            multi.text = "x\ty\nz\f"
            compare(multi.text, "xy\nz")
        }

        function test_escapeRestoresTheTextAndCancels() {
            var field = makeField({ "text": "story" })
            field.enterEditMode()
            type(" two")
            compare(field.text, "story two")
            keyClick(Qt.Key_Escape)
            compare(field.text, "story")
            compare(field.inEditMode, false)
            compare(canceled.count, 1)
            compare(committed.count, 0)
        }

        function test_returnCommitsTheTrimmedTextOnlyWhenItChanged() {
            var field = makeField({})
            field.enterEditMode()
            type("  hello  ")
            keyClick(Qt.Key_Return)
            compare(field.text, "hello")
            compare(committed.count, 1)
            field.enterEditMode()
            keyClick(Qt.Key_Return)
            compare(committed.count, 1)
            compare(canceled.count, 1)
        }

        function test_shiftReturnBreaksTheLineWhileFewerThanMaxLines() {
            var field = makeField({ "multiLine": true, "maxLines": 2 })
            field.enterEditMode()
            type("a")
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            type("b")
            compare(field.text, "a\nb")
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            compare(field.text, "a\nb")
            compare(field.inEditMode, true)
            keyClick(Qt.Key_Return)
            compare(field.inEditMode, false)
            compare(committed.count, 1)
        }

        function test_aSurrogatePairIsNeverCutInHalf() {
            var field = makeField({ "maxLength": 2 })
            field.text = "a\ud83d\ude00"
            compare(field.text, "a")
        }

        function test_aDoubleClickStartsEditing() {
            var field = makeField({ "text": "caption" })
            mouseClick(field)
            compare(field.inEditMode, false)
            mouseDoubleClickSequence(field)
            compare(field.inEditMode, true)
            var single = makeField({ "text": "caption", "doubleClickToEdit": false })
            mouseClick(single)
            compare(single.inEditMode, true)
        }
    }

    Component {
        id: sliderComponent
        Slider {}
    }

    KelvoTestCase {
        name: "Slider"

        function test_startsAtTheStoredThumbnailSize() {
            app.initialThumbSize = 77
            var slider = createTemporaryObject(sliderComponent, ostrevin)
            compare(slider.value, 77)
            compare(slider.zoomLevel, 77 / 142)
            app.reset()
        }

        function test_pressesStepTheValue_data() {
            // The handle of a slider at 100 covers x 114 .. 130.
            return [
                { tag: "minus end", from: 100, x: 5, want: 98 },
                { tag: "plus end", from: 100, x: 185, want: 102 },
                { tag: "left of the handle", from: 100, x: 60, want: 90 },
                { tag: "right of the handle", from: 100, x: 150, want: 110 },
                { tag: "on the handle", from: 100, x: 122, want: 100 },
                { tag: "minus end at 1", from: 1, x: 5, want: 0 },
                { tag: "left of the handle at 4", from: 4, x: 12, want: 0 },
                { tag: "plus end at 141", from: 141, x: 185, want: 142 },
                { tag: "right of the handle at 135", from: 135, x: 170, want: 142 },
            ]
        }

        function test_pressesStepTheValue(data) {
            var slider = createTemporaryObject(sliderComponent, ostrevin)
            slider.value = data.from
            mouseClick(slider, data.x, slider.height / 2)
            compare(slider.value, data.want)
        }

        function test_theHandleDragsWithinTheRange() {
            var slider = createTemporaryObject(sliderComponent, ostrevin)
            slider.value = 100
            var y = slider.height / 2
            mousePress(slider, 126, y)   // 4 pixels right of the handle's centre
            mouseMove(slider, 104, y)
            compare(slider.value, 78)
            mouseMove(slider, 10, y)
            compare(slider.value, 0)
            mouseMove(slider, 190, y)
            compare(slider.value, 142)
            mouseRelease(slider, 190, y)
            mouseMove(slider, 60, y)
            compare(slider.value, 142)
        }
    }

    Component {
        id: scrollComponent
        Item {
            property alias flick: flick
            property alias bar: bar
            width: 200
            height: 100
            Flickable {
                id: flick
                width: 180
                height: 100
                contentHeight: 400
                Rectangle { width: 180; height: flick.contentHeight; color: "#303030" }
            }
            ScrollBar {
                id: bar
                x: 180
                width: 14
                height: 100
                flickableItem: flick
            }
        }
    }

    KelvoTestCase {
        name: "ScrollBar"

        function test_theHandleFollowsTheContents_data() {
            // Usable height 92: the handle is round(0.25 x 92) = 23 high and
            // moves over 69 pixels from y 4.
            return [
                { tag: "top", contentHeight: 400, contentY: 0, height: 23, y: 4 },
                { tag: "middle", contentHeight: 400, contentY: 150, height: 23, y: 39 },
                { tag: "bottom", contentHeight: 400, contentY: 300, height: 23, y: 73 },
                { tag: "past the bottom", contentHeight: 400, contentY: 320, height: 23, y: 73 },
                { tag: "long contents", contentHeight: 10000, contentY: 4950, height: 16, y: 42 },
            ]
        }

        function test_theHandleFollowsTheContents(data) {
            var view = createTemporaryObject(scrollComponent, ostrevin)
            view.flick.contentHeight = data.contentHeight
            view.flick.contentY = data.contentY
            compare(view.bar.handleHeight, data.height)
            compare(view.bar.handleY, data.y)
            verify(view.bar.visible)
        }

        function test_hiddenWhileEverythingShows() {
            var view = createTemporaryObject(scrollComponent, ostrevin)
            view.flick.contentHeight = 100
            tryCompare(view.bar, "visible", false)
        }

        function test_pressesBesideTheHandlePageByHalfTheBar() {
            var view = createTemporaryObject(scrollComponent, ostrevin)
            mouseClick(view.bar, 7, 90)
            tryCompare(view.flick, "contentY", 50)
            mouseClick(view.bar, 7, 90)
            tryCompare(view.flick, "contentY", 100)
            mouseClick(view.bar, 7, 5)
            tryCompare(view.flick, "contentY", 50)
            view.flick.contentY = 280
            mouseClick(view.bar, 7, 95)
            tryCompare(view.flick, "contentY", 300)
        }

        function test_draggingTheHandleScalesToTheContents() {
            var view = createTemporaryObject(scrollComponent, ostrevin)
            mousePress(view.bar, 7, 10)
            mouseMove(view.bar, 7, 33)   // 23 of 69 pixels: a third of 300
            compare(view.flick.contentY, 100)
            mouseMove(view.bar, 7, 99)
            compare(view.flick.contentY, 300)
            mouseRelease(view.bar, 7, 99)
        }
    }

    Component {
        id: imageButtonComponent
        ImageButton {
            width: 20
            height: 20
            normalImageSource: "../images/close_button_normal.png"
            pressedImageSource: "../images/close_button_activated.png"
        }
    }

    SignalSpy { id: action; signalName: "action" }

    KelvoTestCase {
        name: "ImageButton"

        function test_aToggleFlipsOnPressAndResetReleasesIt() {
            var button = createTemporaryObject(imageButtonComponent, ostrevin, { "isToggleButton": true })
            action.clear()
            action.target = button
            mousePress(button)
            compare(button.pressed, true)
            compare(action.count, 1)
            mouseRelease(button)
            compare(button.pressed, true)
            mouseClick(button)
            compare(button.pressed, false)
            compare(action.count, 2)
            mouseClick(button)
            button.reset()
            compare(button.pressed, false)
            compare(action.count, 3)
        }

        function test_aPlainButtonActsOnAReleaseInside() {
            var button = createTemporaryObject(imageButtonComponent, ostrevin)
            action.clear()
            action.target = button
            mousePress(button)
            compare(action.count, 0)
            mouseRelease(button)
            compare(action.count, 1)
            mousePress(button, 5, 5)
            mouseMove(button, 60, 60)
            mouseRelease(button, 60, 60)
            compare(action.count, 1)
            button.reset()
            compare(button.pressed, false)
        }

        function test_anInactiveButtonDoesNothing() {
            var button = createTemporaryObject(imageButtonComponent, ostrevin, { "active": false })
            action.clear()
            action.target = button
            mouseClick(button)
            compare(action.count, 0)
        }
    }
}
