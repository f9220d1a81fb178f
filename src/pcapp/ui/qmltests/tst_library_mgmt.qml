// The library selection screen over the fake library list: rows, the path,
// the three buttons, the wheel and the texts that come from the disk.
import QtQuick
import QtTest

Item {
    id: harness
    width: 472
    height: 288

    Loader {
        id: loader
        active: false
        source: "qrc:/ui/library_mgmt.qml"
    }

    KelvoTestCase {
        name: "LibrarySelection"

        function libraries(count) {
            var list = []
            for (var i = 0; i < count; ++i)
                list.push({ "name": "Library " + i, "path": "/home/user/Pictures/Library" + i })
            return list
        }

        function load(list, current) {
            loader.active = false
            app.reset()
            libMgmtHelper.libraries = list
            libMgmtHelper.currentIndex = current || 0
            libMgmtHelper.reads = 0
            loader.active = true
            verify(loader.status === Loader.Ready)
            return loader.item
        }

        function cleanup() { loader.active = false }

        function list() { return findChild(loader.item, "libraryList") }
        function path() { return findChild(loader.item, "libraryPath").text }
        function button(name) { return findChild(loader.item, name) }

        function test_withoutALibraryOnlyOpeningAndCreatingWork() {
            var screen = load([])
            compare(libMgmtHelper.reads, 1)
            compare(list().count, 0)
            compare(path(), "")
            compare(button("chooseLibraryButton").active, false)
            mouseClick(button("chooseLibraryButton"))
            mouseClick(button("otherLibraryButton"))
            mouseClick(button("createLibraryButton"))
            compare(app.calls, ["otherLibrary()", "createNewLibrary()"])
        }

        function test_theCurrentLibraryIsSelectedAndShown() {
            var screen = load(libraries(3), 2)
            compare(list().count, 3)
            compare(list().currentIndex, 2)
            compare(screen.currentSelection, 2)
            compare(path(), "/home/user/Pictures/Library2")
            compare(button("chooseLibraryButton").active, true)
        }

        function test_aClickSelectsARowAndADoubleClickChoosesIt() {
            var screen = load(libraries(3), 0)
            var rows = list()
            mouseClick(rows, 50, 35 + 17)
            compare(screen.currentSelection, 1)
            compare(rows.currentIndex, 1)
            compare(path(), "/home/user/Pictures/Library1")
            mouseClick(button("chooseLibraryButton"))
            compare(app.calls, ["chooseLibrary(1)"])
            mouseDoubleClickSequence(rows, 50, 70 + 17)
            compare(app.calls[app.calls.length - 1], "chooseLibrary(2)")
        }

        function test_aRefusedChoiceReadsTheListAgain_data() {
            return [
                { tag: "refused", answer: false, rows: 1 },
                { tag: "accepted", answer: true, rows: 2 },
            ]
        }

        function test_aRefusedChoiceReadsTheListAgain(data) {
            var screen = load(libraries(2), 1)
            app.chooseAnswer = data.answer
            // The program drops the entry whose database has gone while it answers.
            libMgmtHelper.libraries = libraries(1)
            libMgmtHelper.currentIndex = 0
            mouseClick(button("chooseLibraryButton"))
            compare(app.calls, ["chooseLibrary(1)"])
            compare(list().count, data.rows)
            if (!data.answer)
                compare(path(), "/home/user/Pictures/Library0")
        }

        function test_theWheelScrollsOnlyARowListThatOverflows_data() {
            return [
                { tag: "three rows", rows: 3, bar: false, wheels: [-60], want: 0 },
                { tag: "four rows", rows: 4, bar: true, wheels: [-60], want: 24 },
                { tag: "one batch", rows: 4, bar: true, wheels: [-30, -30], want: 24 },
                { tag: "clamped at the end", rows: 4, bar: true, wheels: [-240], want: 35 },
                { tag: "clamped at the start", rows: 4, bar: true, wheels: [120], want: 0 },
            ]
        }

        function test_theWheelScrollsOnlyARowListThatOverflows(data) {
            var screen = load(libraries(data.rows), 0)
            var rows = list()
            tryCompare(screen, "scrollMargin", data.bar ? 14 : 0)
            for (var i = 0; i < data.wheels.length; ++i)
                mouseWheel(rows, 50, 50, 0, data.wheels[i])
            if (data.want !== 0) {
                tryCompare(rows, "contentY", data.want)
            } else {
                wait(50)  // the 5 ms batch has long been read
                compare(rows.contentY, 0)
            }
        }

        function test_textsFromTheDiskShowAsTextAndElide() {
            var longName = "A library with a name so long that it cannot fit into its row at all, really " + "x".repeat(40) + " END"
            var longPath = "/home/user/" + "folder/".repeat(40) + "END"
            var screen = load([{ "name": longName, "path": longPath }, { "name": "<b>x</b>", "path": "<i>p</i>" }], 0)
            var rows = list()
            var first = rows.itemAtIndex(0)
            var name = findChild(first, "libraryName")
            verify(name.truncated)
            compare(name.elide, Text.ElideLeft)
            var pathText = findChild(screen, "libraryPath")
            verify(pathText.truncated)
            compare(pathText.elide, Text.ElideRight)
            var markup = findChild(rows.itemAtIndex(1), "libraryName")
            compare(markup.text, "<b>x</b>")
            verify(markup.implicitWidth > 40)
        }
    }
}
