// The modal dialogs, against a fake root that records the root functions
// they call, a fake thumbnail view and a fake selection.
import QtQuick
import QtTest
import com.kelvo.qml

Item {
    id: ostrevin
    width: 900
    height: 700

    property bool inPicView: false
    readonly property string makerSite: "https://kelvo.example"
    property var rootCalls: []

    function record(call) { rootCalls = rootCalls.concat([call]) }
    function handleInsufficientParallaxProcessingDiskSpace(requiredMB) {
        record("handleInsufficientParallaxProcessingDiskSpace(" + requiredMB + ")")
    }
    function showDepthIndicatorEducationDialog() { record("showDepthIndicatorEducationDialog()") }
    function setStarMode(on) { record("setStarMode(" + on + ")") }
    function setParallaxMode(on) { record("setParallaxMode(" + on + ")") }

    Item {
        id: thumbnailView
        property int fadeTime: 0
    }

    QtObject {
        id: selection
        property int size: 3
        function getThumbnail(i) { return "" }
        function getTurns(i) { return 0 }
    }

    Component { id: processComponent; ProcessPicturesDialog { anchors.centerIn: parent } }
    Component { id: restoreComponent; LibraryCorrupt { anchors.centerIn: parent } }
    Component { id: deleteComponent; DeleteDialog { anchors.centerIn: parent; selector: selection } }
    Component { id: metadataComponent; MetadataDialog { anchors.centerIn: parent } }
    Component { id: aboutComponent; AboutDialog { anchors.centerIn: parent } }
    Component { id: helpComponent; ParallaxGenericHelpDialog { anchors.centerIn: parent } }
    Component { id: spyComponent; SignalSpy {} }
    Component { id: pasteComponent; TextEdit {} }

    KelvoTestCase {
        name: "Dialogs"

        function init() {
            failOnWarning(/.*/)
            app.reset()
            ostrevin.rootCalls = []
            ostrevin.inPicView = false
            thumbnailView.fadeTime = 0
            library.nonParallaxPictures = 0
            library.nonParallaxStarredPictures = 0
            library.nonParallaxGreatDepthPictures = 0
        }

        function open(component, properties) {
            var dialog = createTemporaryObject(component, ostrevin, properties || {})
            dialog.show(true)
            dialog.forceActiveFocus()
            waitForRendering(dialog)
            return dialog
        }

        function spy(target, signalName) {
            return createTemporaryObject(spyComponent, null, { target: target, signalName: signalName })
        }

        function usage() { return app.calls.filter(function(c) { return c.indexOf("SetFtuUsage") === 0 }) }

        // Process pictures -------------------------------------------------

        function test_durations_data() {
            return [
                { tag: "79 pictures", pictures: 79, seconds: 45, text: "59 mins" },
                { tag: "80 pictures", pictures: 80, seconds: 45, text: "1 hour" },
                { tag: "120 pictures", pictures: 120, seconds: 45, text: "2 hours" },
                { tag: "no pictures", pictures: 0, seconds: 45, text: "0 mins" },
                { tag: "one of 30 s", pictures: 1, seconds: 30, text: "< 1 min" },
                { tag: "one minute", pictures: 2, seconds: 30, text: "1 min" },
                { tag: "just under an hour", pictures: 1, seconds: 3599, text: "60 mins" },
            ]
        }

        function test_durations(data) {
            app.secondsPerPicture = data.seconds
            library.nonParallaxStarredPictures = data.pictures
            var dialog = open(processComponent)
            compare(dialog.numDurationToProcessSinglePicture, data.seconds)
            compare(dialog.durationText(data.pictures), data.text)
            compare(findChild(findChild(dialog, "starredRow"), "processButton").label, data.text)
        }

        function test_rows_data() {
            return [
                { tag: "tutorial", ftu: true, selected: 0, all: 5, starred: 0, depth: 2,
                  shown: { tryOneRow: true, selectedRow: false }, active: { tryOneRow: true, starredRow: false, greatDepthRow: true, allRow: true },
                  header: "process_dialog_header_ftu.png", next: true },
                { tag: "tutorial, empty library", ftu: true, selected: 0, all: 0, starred: 0, depth: 0,
                  shown: { tryOneRow: true, selectedRow: false }, active: { tryOneRow: false, allRow: false },
                  header: "process_dialog_header_ftu.png", next: true },
                { tag: "revisit with a selection", ftu: false, selected: 4, all: 5, starred: 1, depth: 0,
                  shown: { tryOneRow: false, selectedRow: true }, active: { selectedRow: true, starredRow: true, greatDepthRow: false },
                  header: "process_dialog_header_revisit.png", next: false },
                { tag: "revisit without one", ftu: false, selected: 0, all: 5, starred: 0, depth: 0,
                  shown: { tryOneRow: false, selectedRow: true }, active: { selectedRow: false, allRow: true },
                  header: "process_dialog_header_revisit.png", next: false },
            ]
        }

        function test_rows(data) {
            library.nonParallaxPictures = data.all
            library.nonParallaxStarredPictures = data.starred
            library.nonParallaxGreatDepthPictures = data.depth
            var dialog = open(processComponent, { isFTUExperience: data.ftu, numSelectedPictures: data.selected })
            for (var name in data.shown)
                compare(findChild(dialog, name).visible, data.shown[name], name)
            for (name in data.active)
                compare(findChild(dialog, name).active, data.active[name], name)
            verify(String(findChild(dialog, "header").source).endsWith(data.header))
            compare(findChild(dialog, "nextButton").visible, data.next)
            compare(findChild(findChild(dialog, "allRow"), "count").text, data.all > 0 ? String(data.all) : "")
            compare(findChild(findChild(dialog, "tryOneRow"), "count").text, "")
            var backgrounds = { tryOneRow: "single", selectedRow: "single", starredRow: "top",
                                greatDepthRow: "middle", allRow: "bottom" }
            for (name in backgrounds) {
                var source = String(findChild(findChild(dialog, name), "background").source)
                verify(source.endsWith("process_dialog_row_" + backgrounds[name] + "_bg_normal.png"), name)
            }
        }

        function test_aRowsButton_data() {
            return [
                { tag: "space missing", ftu: true, answer: 500, closes: true, usage: [],
                  calls: ["handleInsufficientParallaxProcessingDiskSpace(500)"] },
                { tag: "tutorial", ftu: true, answer: 0, closes: false, usage: ["SetFtuUsage(1,true)"],
                  calls: ["setStarMode(false)", "setParallaxMode(true)", "showDepthIndicatorEducationDialog()"] },
                { tag: "revisit", ftu: false, answer: 0, closes: true, usage: [],
                  calls: ["setStarMode(false)", "setParallaxMode(true)"] },
                { tag: "revisit in the picture view", ftu: false, answer: 0, inPicView: true, closes: true, usage: [],
                  calls: [] },
            ]
        }

        function test_aRowsButton(data) {
            app.processAnswer = data.answer
            ostrevin.inPicView = data.inPicView === true
            library.nonParallaxPictures = 3
            library.nonParallaxStarredPictures = 2
            var dialog = open(processComponent, { isFTUExperience: data.ftu, numSelectedPictures: 1 })
            var closed = spy(dialog, "close")
            mouseClick(findChild(findChild(dialog, "starredRow"), "processButton"))
            compare(app.calls.indexOf("ProcessForParallax(2)") >= 0, true)
            compare(closed.count, data.closes ? 1 : 0)
            compare(usage(), data.usage)
            compare(ostrevin.rootCalls, data.calls)
            compare(thumbnailView.fadeTime, data.calls.length >= 2 ? 400 : 0)
        }

        function test_closingTheProcessDialog_data() {
            return [
                { tag: "close button, tutorial", ftu: true, how: "button", usage: ["SetFtuUsage(1,true)"] },
                { tag: "close button, revisit", ftu: false, how: "button", usage: [] },
                { tag: "Escape, tutorial", ftu: true, how: "escape", usage: [] },
            ]
        }

        function test_closingTheProcessDialog(data) {
            var dialog = open(processComponent, { isFTUExperience: data.ftu })
            var closed = spy(dialog, "close")
            if (data.how === "button")
                mouseClick(findChild(dialog, "closeButton"))
            else
                keyClick(Qt.Key_Escape)
            compare(closed.count, 1)
            compare(usage(), data.usage)
        }

        function test_nextMarksTheStepAndOpensTheDepthHelp() {
            var dialog = open(processComponent, { isFTUExperience: true })
            mouseClick(findChild(dialog, "nextButton"))
            compare(usage(), ["SetFtuUsage(1,true)"])
            compare(ostrevin.rootCalls, ["showDepthIndicatorEducationDialog()"])
        }

        // Library restore --------------------------------------------------

        function test_theRestoreCannotBeClosedBeforeItCompletes() {
            var dialog = open(restoreComponent)
            var closed = spy(dialog, "closed")
            compare(dialog.title, "Your library has been corrupted.")
            compare(dialog.body, "Unfortunately, your library has been corrupted. Don't worry, we are working on restoring it.")
            compare(findChild(dialog, "spinner").visible, true)
            mouseClick(findChild(dialog, "doneButton"))
            mouseClick(findChild(dialog, "closeButton"))
            keyClick(Qt.Key_Escape)
            compare(closed.count, 0)
            dialog.complete(0)
            compare(findChild(dialog, "spinner").visible, false)
            compare(dialog.icon, "corrupt_library_icon_done.png")
            mouseClick(findChild(dialog, "doneButton"))
            compare(closed.count, 1)
            dialog.show(true) // a second restore starts over
            compare(dialog.done, false)
            compare(dialog.icon, "corrupt_library_icon.png")
        }

        function test_theRestoreTexts_data() {
            return [
                { tag: "nothing added", count: 0, body: "We have successfully repaired your library." },
                { tag: "12 added", count: 12, body: "We have successfully repaired your library. 12 pictures were added to the \"Restored Pictures\" story, but you can re-organize them." },
            ]
        }

        function test_theRestoreTexts(data) {
            var dialog = open(restoreComponent)
            dialog.complete(data.count)
            compare(dialog.title, "Your library has been restored!")
            compare(dialog.body, data.body)
            compare(findChild(dialog, "message").body, data.body)
        }

        // Delete confirmation ----------------------------------------------

        function test_deleteKeys_data() {
            return [
                { tag: "Return", key: Qt.Key_Return, confirmed: 1, canceled: 0 },
                { tag: "Enter", key: Qt.Key_Enter, confirmed: 1, canceled: 0 },
                { tag: "Escape", key: Qt.Key_Escape, confirmed: 0, canceled: 1 },
            ]
        }

        function test_deleteKeys(data) {
            var dialog = open(deleteComponent)
            var confirmed = spy(dialog, "confirmed")
            var canceled = spy(dialog, "canceled")
            keyClick(data.key)
            compare(confirmed.count, data.confirmed)
            compare(canceled.count, data.canceled)
        }

        function test_deleteShowsTheSelectionOneAtATime() {
            var dialog = open(deleteComponent)
            compare(dialog.index, 0)
            compare(dialog.total, 3)
            compare(findChild(dialog, "pageText").text, "1 of 3")
            compare(findChild(dialog, "thumbnail").index, 0)
            mouseClick(findChild(dialog, "nextButton"))
            mouseClick(findChild(dialog, "nextButton"))
            mouseClick(findChild(dialog, "nextButton"))
            compare(dialog.index, 2)
            compare(findChild(dialog, "pageText").text, "3 of 3")
            var canceled = spy(dialog, "canceled")
            mouseClick(findChild(dialog, "closeButton"))
            compare(canceled.count, 1)
            dialog.show(false)
            compare(dialog.index, -1)
            compare(dialog.total, 0)
            selection.size = 1
            dialog.show(true)
            compare(findChild(dialog, "pageText").parent.visible, false)
            selection.size = 3
        }

        // Metadata ---------------------------------------------------------

        function test_copiedUntilShownAgain() {
            var text = "Camera: test\nSerial: 42"
            var dialog = open(metadataComponent, { metadata: text, file: "/pictures/a.lfp" })
            var button = findChild(dialog, "copyButton")
            compare(button.label, "Copy to clipboard")
            mouseClick(button)
            compare(button.label, "Copied!")
            var paste = createTemporaryObject(pasteComponent, ostrevin)
            paste.paste()
            compare(paste.text, text)
            dialog.show(false)
            dialog.show(true)
            compare(button.label, "Copy to clipboard")
            compare(findChild(dialog, "metadataText").selectedText, "")
        }

        function test_markupInMetadataShowsLiterally() {
            var markup = "<b>bold</b> <img src=\"http://example.invalid/x.png\"> &amp;"
            var dialog = open(metadataComponent, { metadata: markup, file: "<i>/a.lfp</i>" })
            var shown = findChild(dialog, "metadataText")
            compare(shown.textFormat, TextEdit.PlainText)
            compare(shown.length, markup.length)
            compare(shown.getText(0, shown.length), markup)
            compare(findChild(dialog, "filePath").textFormat, Text.PlainText)
            mouseClick(findChild(dialog, "filePath"))
            compare(app.calls.indexOf("openFileBrowser(<i>/a.lfp</i>)") >= 0, true)
        }

        function test_metadataEscapeCloses() {
            var dialog = open(metadataComponent)
            var closed = spy(dialog, "close")
            keyClick(Qt.Key_Escape)
            compare(closed.count, 1)
        }

        // About ------------------------------------------------------------

        function test_aboutShowsVersionAndPlatform() {
            var dialog = open(aboutComponent)
            compare(findChild(dialog, "version").text, "Version: 2.0.1 (130118.4280)")
            compare(findChild(dialog, "platform").text, "Linux")
            var closed = spy(dialog, "close")
            keyClick(Qt.Key_Escape)
            compare(closed.count, 1)
        }

        function test_theAboutTextPanel_data() {
            return [
                { tag: "agreement", link: "agreement", text: "The agreement." },
                { tag: "legal notices", link: "legal", text: "The notices." },
            ]
        }

        function test_theAboutTextPanel(data) {
            var dialog = open(aboutComponent, { appSoftwareAgreement: "The agreement.", appLegalText: "The notices." })
            findChild(dialog, "legalLinks").linkActivated(data.link)
            var panel = findChild(dialog, "textPanel")
            tryCompare(panel, "opacity", 1)
            compare(findChild(dialog, "panelText").text, data.text)
            compare(findChild(dialog, "closeButton").visible, false)
            mouseClick(findChild(dialog, "backButton"))
            tryCompare(panel, "opacity", 0)
            compare(findChild(dialog, "panelText").text, "")
            compare(findChild(dialog, "closeButton").visible, true)
        }

        // Generic help -----------------------------------------------------

        function test_helpCloses_data() {
            return [ { tag: "Done", how: "doneButton" }, { tag: "close button", how: "closeButton" },
                     { tag: "Escape", how: "" } ]
        }

        function test_helpCloses(data) {
            var dialog = open(helpComponent)
            dialog.mainImageObject.source = "../images/depth_indicator_main.png"
            var closed = spy(dialog, "close")
            if (data.how !== "")
                mouseClick(findChild(dialog, data.how))
            else
                keyClick(Qt.Key_Escape)
            compare(closed.count, 1)
        }
    }
}
