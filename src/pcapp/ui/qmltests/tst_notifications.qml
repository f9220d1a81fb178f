// The notification panel and the progress panel, against a fake root that
// records the root functions the notifications call.
import QtQuick
import QtTest
import com.kelvo.qml

Item {
    id: ostrevin
    width: 800
    height: 600

    property bool playerVisible: false
    readonly property string makerSite: "https://kelvo.example"
    property alias notificationMgr: manager
    property var rootCalls: []

    function deletePictures(doDelete, remember) {
        rootCalls = rootCalls.concat(["deletePictures(" + doDelete + "," + remember + ")"])
        manager.hideNotification(manager.idDeletePictures)
    }
    function showProcessPicturesDialog(isFTUExperience, numSelectedPictures) {
        rootCalls = rootCalls.concat(["showProcessPicturesDialog(" + isFTUExperience + "," + numSelectedPictures + ")"])
    }
    function showFilterHelpDialog() { rootCalls = rootCalls.concat(["showFilterHelpDialog()"]) }
    property color buttonTextNormalColor: "#A9A9A9"
    property color buttonTextActiveColor: "#ECECEC"
    function startFirmwareUpdate() { rootCalls = rootCalls.concat(["startFirmwareUpdate()"]) }
    function ignoreFirmwareUpdate() { rootCalls = rootCalls.concat(["ignoreFirmwareUpdate()"]) }
    function appUpdateMessageResponse(update, closed) {
        rootCalls = rootCalls.concat(["appUpdateMessageResponse(" + update + "," + closed + ")"])
    }

    NotificationManager {
        id: manager
        x: 100
        y: 25
    }

    ProgressManager {
        id: progress
        x: 100
        y: 300
    }

    // Below both panels: what a click reaches when a panel lets it through.
    MouseArea {
        id: under
        z: -1
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        property int clicks: 0
        onClicked: ++clicks
    }

    KelvoTestCase {
        name: "Notifications"

        readonly property string site: "https://kelvo.example"

        function link(text, path) {
            return "<a href=\"" + site + path + "\" style=\"color:#4CACFF; text-decoration:none\">" + text + "</a>"
        }

        function init() {
            failOnWarning(/.*/)
            ostrevin.rootCalls = []
            ostrevin.playerVisible = false
        }

        // Closes everything and waits for the panel to be empty and hidden.
        function cleanup() {
            while (manager.count > 0) {
                var before = manager.count
                manager.close()
                tryVerify(function() { return manager.count < before }, 1000)
            }
            tryCompare(manager, "opacity", 0)
            wait(10) // the removed items' delayed destroy
        }

        function flick() { return findChild(manager, "notificationRow") }

        // The uid of the item on screen: the one at the content position.
        function shownUid() {
            var row = flick()
            for (var i = 0; i < manager.count; ++i) {
                if (manager.itemAt(i).x === row.contentX)
                    return manager.itemAt(i).uid
            }
            return "none at " + row.contentX
        }

        // Shows the ids in order and waits for the panel to settle.
        function showAll(ids) {
            for (var id of ids)
                manager.showNotification(id)
            settle()
        }

        function settle() {
            tryCompare(flick(), "contentX", manager.index * 530)
            tryCompare(manager, "opacity", manager.count > 0 ? 1 : 0)
            // The row places its items anew on the frame after one left it.
            if (manager.count > 0)
                waitForItemPolished(manager.itemAt(0).parent)
        }

        function closeAndSettle() {
            var before = manager.count
            manager.close()
            tryVerify(function() { return manager.count === before - 1 }, 1000)
            settle()
        }

        function pageText() { return findChild(manager, "pageText").text }

        function test_theStandardNotifications_data() {
            return [
                { tag: "0", id: 0, icon: "notification_starred.png",
                  title: "Did you know that you can star pictures on the camera?",
                  body: "Don't forget your favorites. Next time star pictures on the camera and these will import first." },
                { tag: "1", id: 1, icon: "notification_usb.png",
                  title: "Your camera is connected, but there are no new pictures to import.",
                  body: "What to do? Disconnect that camera from your computer and get out there, in the wide world, and take new pictures!" },
                { tag: "2", id: 2, icon: "notification_about.png", title: "There are no pictures to display.",
                  body: "No pictures yet? Time to start exploring with the Kelvo camera. See you back here soon." },
                { tag: "3", id: 3, icon: "notification_starred.png", title: "You haven't starred any pictures.",
                  body: "Star the pictures you like best: starred pictures are quick and easy to share on the Kelvo web site." },
                { tag: "4", id: 4, icon: "notification_alert.png", title: "Uh oh. Your picture library is corrupted.",
                  body: "Please contact our friendly Kelvo Support team " + link("here", "/r/mac/support-home") },
                { tag: "5", id: 5, icon: "notification_alert.png", title: "Uh oh. Your import failed.",
                  body: "Try unplugging and re-plugging in your camera at both ends. If this doesn't work, "
                        + link("check here", "/r/mac/import-failed") },
                { tag: "6", id: 6, icon: "notification_alert.png", title: "Uh oh. The delete request failed. ",
                  body: "You can delete the pictures directly on the camera. If you have questions, "
                        + link("check here", "/r/mac/delete-failed") },
                { tag: "8", id: 8, icon: "notification_delete.png", title: "Your pictures have been imported.",
                  body: "Delete the pictures you just imported off your camera?" },
                { tag: "10", id: 10, icon: "notification_alert.png", title: "Uh oh. We're unable to connect to your camera.",
                  body: "Please try one of the following: reconnecting your camera, restarting your computer, or reinstalling the Kelvo Desktop Application." },
                { tag: "11", id: 11, icon: "notification_usb.png", data: { title: "No space", body: "Free <b>some</b>" },
                  title: "No space", body: "Free <b>some</b>" },
                { tag: "12", id: 12, icon: "notification_alert.png", title: "We need to reprocess your pictures.",
                  body: "To improve your pictures, we need to reprocess all of your pictures.  This may take a while, but it's worth the wait." },
                { tag: "14", id: 14, icon: "notification_alert.png", title: "Kelvo Desktop is out of date",
                  body: "Your library was created from a newer version of Kelvo Desktop and can not be opened.<br>"
                        + "Please click \"Check for Update...\" in the Kelvo application menu to update your software." },
                { tag: "16", id: 16, icon: "notification_parallaxed.png",
                  title: "You need to process pictures for Perspective Shift",
                  body: "To unlock Perspective Shift in your living pictures, you will need to re-process existing pictures and process new ones after they import." },
                { tag: "18", id: 18, icon: "notification_alert.png",
                  title: "Cannot write to the device on which the Kelvo library is located.",
                  body: "Please contact our friendly Kelvo Support team " + link("here", "/r/mac/support-home") },
                { tag: "19", id: 19, icon: "notification_alert.png",
                  title: "Another program is using your library.",
                  body: "Nothing in it was changed. Close the other program, then restart the Kelvo Desktop Application to open your library." },
            ]
        }

        function test_theStandardNotifications(data) {
            manager.showCustomNotification(data.id, false, data.data === undefined ? null : data.data)
            compare(manager.count, 1)
            var item = manager.itemAt(0)
            compare(item.icon, data.icon)
            compare(item.title, data.title)
            compare(item.body, data.body)
            compare(item.uid, String(data.id))
            compare(item.width, 530)
            compare(item.userData, data.data === undefined ? null : data.data)
            compare(findChild(item, "body").textFormat, Text.RichText)
            compare(findChild(item, "icon").status, Image.Ready)
            compare(findChild(item, "title").text, data.title)
            settle()
            compare(manager.opacity, 1)
            compare(findChild(manager, "pagingRow").visible, false)
        }

        // The kinds built elsewhere or without a text: each makes one item.
        function test_theOtherKindsMakeOneItemEach() {
            showAll([7, 9, 13, 15, 17])
            compare(manager.count, 5)
            for (var i = 0; i < 5; ++i)
                compare(manager.itemAt(i).uid, String([7, 9, 13, 15, 17][i]))
            compare(findChild(manager.itemAt(3), "learnMoreButton").label, "Learn More")
        }

        function test_anIdWithoutAnEntryAddsNothing() {
            showAll([0, 1])
            manager.previous()
            settle()
            manager.showNotification(42)
            compare(manager.count, 2)
            settle()
            compare(manager.index, 1)
            compare(shownUid(), "1")
        }

        function test_showingTheShownIdAgainChangesNothing() {
            manager.showCustomNotification(1, false, { n: 1 })
            settle()
            manager.showCustomNotification(1, false, { n: 2 })
            compare(manager.count, 1)
            compare(manager.getNotificationData(1).n, 1)
        }

        function test_showingAnIdShownEarlierMovesItToTheEnd() {
            showAll([1, 2])
            manager.showNotification("1") // loose comparison: a string finds the number
            settle()
            compare(manager.count, 2)
            compare(manager.itemAt(0).uid, "2")
            compare(manager.itemAt(1).uid, "1")
            compare(manager.index, 1)
            compare(shownUid(), "1")
            compare(pageText(), "2 of 2")
        }

        function test_uploadNotificationsStack() {
            for (var i = 0; i < 3; ++i)
                manager.showCustomNotification(manager.idUploadComplete, true, { n: i })
            settle()
            compare(manager.count, 3)
            compare(manager.index, 2)
            compare(pageText(), "3 of 3")
        }

        function test_closing_data() {
            return [
                { tag: "the last of three", ids: [0, 1, 2], at: 2, index: 1, shown: "1", left: ["0", "1"] },
                { tag: "the first of three", ids: [0, 1, 2], at: 0, index: 0, shown: "1", left: ["1", "2"] },
                { tag: "the second of four", ids: [0, 1, 2, 3], at: 1, index: 1, shown: "2", left: ["0", "2", "3"] },
                { tag: "the third of four", ids: [0, 1, 2, 3], at: 2, index: 2, shown: "3", left: ["0", "1", "3"] },
            ]
        }

        function test_closing(data) {
            showAll(data.ids)
            while (manager.index > data.at) {
                manager.previous()
                settle()
            }
            var closedSpy = createTemporaryObject(spyComponent, null, { target: manager.itemAt(data.at) })
            closeAndSettle()
            compare(closedSpy.count, 1)
            compare(manager.index, data.index)
            compare(shownUid(), data.shown)
            compare(flick().contentX, data.index * 530)
            compare(pageText(), (data.index + 1) + " of " + data.left.length)
            compare(manager.indexToDelete, -1)
            for (var i = 0; i < data.left.length; ++i)
                compare(manager.itemAt(i).uid, data.left[i])
        }

        function test_closingTheOnlyOneHidesThePanel() {
            showAll([5])
            findChild(manager, "closeButton").action()
            compare(manager.count, 0)
            tryCompare(manager, "opacity", 0)
            compare(manager.enabled, false)
        }

        function test_aSecondCloseDuringTheFadeIsIgnored() {
            showAll([0, 1, 2])
            manager.close()
            manager.close()
            tryCompare(manager, "count", 2)
            settle()
            wait(300)
            compare(manager.count, 2)
            compare(shownUid(), "1")
        }

        function test_hiding_data() {
            return [
                { tag: "an absent id", ids: [0, 1, 2], hide: 7, index: 2, shown: "2", count: 3 },
                { tag: "one before the shown one", ids: [0, 1, 2], hide: 0, index: 1, shown: "2", count: 2 },
                { tag: "one after the shown one", ids: [0, 1, 2], page: 1, hide: 2, index: 1, shown: "1", count: 2 },
                { tag: "the shown one", ids: [0, 1, 2], hide: 2, index: 1, shown: "1", count: 2 },
            ]
        }

        function test_hiding(data) {
            showAll(data.ids)
            for (var i = 0; i < (data.page || 0); ++i) {
                manager.previous()
                settle()
            }
            manager.hideNotification(data.hide)
            tryCompare(manager, "count", data.count)
            settle()
            compare(manager.index, data.index)
            compare(shownUid(), data.shown)
            compare(manager.isHidingNotification, false)
        }

        function test_hidingDuringAScrollLandsOnTheRightItem() {
            showAll([0, 1, 2, 3])
            manager.previous() // scrolling to "2"
            manager.hideNotification(0)
            settle()
            compare(manager.count, 3)
            compare(manager.index, 1)
            compare(shownUid(), "2")
        }

        function test_paging() {
            showAll([0, 1, 2])
            var previousButton = findChild(manager, "previousButton")
            var nextButton = findChild(manager, "nextButton")
            compare(nextButton.active, false)
            manager.next()
            compare(manager.index, 2)
            manager.previous()
            manager.previous() // a scroll runs: ignored
            compare(manager.index, 1)
            settle()
            manager.previous()
            settle()
            compare(manager.index, 0)
            compare(previousButton.active, false)
            compare(pageText(), "1 of 3")
            manager.previous()
            settle()
            compare(flick().contentX, 0)
            mouseClick(nextButton)
            settle()
            compare(shownUid(), "1")
        }

        function test_dataOfAnId() {
            manager.showCustomNotification(13, false, { type: "NORMAL" })
            compare(manager.getNotificationData(13).type, "NORMAL")
            manager.updateNotificationData(13, { type: "FORCED" })
            compare(manager.getNotificationData(13).type, "FORCED")
            compare(manager.getNotificationData(4), null)
            compare(manager.notificationExists(13), true)
            compare(manager.notificationExists(4), false)
        }

        function test_theDeleteAnswer_data() {
            return [
                { tag: "delete, every time", button: "deleteButton", remember: true, answer: "deletePictures(true,true)" },
                { tag: "don't delete", button: "dontDeleteButton", remember: false, answer: "deletePictures(false,false)" },
                { tag: "the close button", button: "", remember: true, answer: "deletePictures(false,true)" },
            ]
        }

        function test_theDeleteAnswer(data) {
            showAll([0, 8])
            var item = manager.itemAt(1)
            if (data.remember)
                mouseClick(findChild(item, "rememberCheckBox"))
            if (data.button !== "")
                mouseClick(findChild(item, data.button))
            else
                mouseClick(findChild(manager, "closeButton"))
            tryCompare(manager, "count", 1)
            compare(ostrevin.rootCalls, [data.answer])
        }

        function test_theDeleteAnswerIsSentOnce() {
            showAll([8])
            var item = manager.itemAt(0)
            item.finish(true)
            item.finish(false)
            item.closed()
            compare(ostrevin.rootCalls, ["deletePictures(true,false)"])
            compare(manager.count, 0)
        }

        function test_anAnsweredDeleteSendsNothingWhenHidden() {
            showAll([8, 0])
            manager.notificationResponded(8)
            manager.hideNotification(8)
            compare(manager.count, 1)
            compare(ostrevin.rootCalls, [])
        }

        function test_learnMore_data() {
            return [
                { tag: "batch process", id: 15, call: "showProcessPicturesDialog(true,0)" },
                { tag: "filters panel", id: 17, call: "showFilterHelpDialog()" },
            ]
        }

        function test_learnMore(data) {
            showAll([data.id])
            mouseClick(findChild(manager.itemAt(0), "learnMoreButton"))
            compare(ostrevin.rootCalls, [data.call])
            compare(manager.notificationExists(data.id), false)
        }

        function test_thePanelTakesClicksOnlyWhileShown() {
            under.clicks = 0
            mouseClick(ostrevin, manager.x + 200, manager.y + 100)
            compare(under.clicks, 1)
            showAll([2])
            mouseClick(ostrevin, manager.x + 200, manager.y + 100)
            compare(under.clicks, 1)
            ostrevin.playerVisible = true
            compare(manager.visible, false)
        }

        function test_showAndHideTheManager() {
            manager.showManager()
            wait(200)
            compare(manager.opacity, 0) // nothing to show
            showAll([2])
            manager.hideManager()
            tryCompare(manager, "opacity", 0)
            manager.showManager()
            tryCompare(manager, "opacity", 1)
        }

        Component {
            id: spyComponent
            SignalSpy { signalName: "closed" }
        }
    }

    KelvoTestCase {
        name: "Progress"

        function cleanup() {
            while (progress.count > 0)
                progress.removeProgressBar(findChild(progress, "progressLines").children[0].uid)
            tryCompare(progress, "opacity", 0)
            progress.allCompleted = true
            progress.autoVisible = true
            wait(10)
        }

        function test_completionComesAMomentAfterEveryLineReached100() {
            progress.setProgress("export", "Exporting", 40)
            compare(progress.allCompleted, false)
            compare(progress.empty, false)
            tryCompare(progress, "opacity", 1)
            progress.setProgress("export", "Exported", 100)
            compare(progress.allCompleted, false)
            tryCompare(progress, "allCompleted", true, 600)
            compare(progress.count, 1)
            compare(progress.line("export").text, "Exported")
            compare(progress.line("export").lozengeBackground, Qt.rgba(0, 0, 0, 0))
        }

        function test_oneLineStillRunningKeepsItIncomplete() {
            progress.setProgress("a", "A", 100)
            progress.setProgress("b", "B", 50)
            progress.setProgress("a", "A", 100)
            wait(400)
            compare(progress.allCompleted, false)
            progress.setInfoMessage("c", "Read me", function() {})
            progress.setProgress("b", "B", 120) // above 100 counts as done
            tryCompare(progress, "allCompleted", true, 600)
        }

        function test_aLineThatClosedItselfComesBackFresh() {
            progress.setProgress("a", "Done", 100)
            progress.line("a").destroy() // its close button, once complete
            tryCompare(progress, "count", 0)
            compare(progress.line("a"), null)
            progress.setProgress("a", "Again", 10)
            compare(progress.count, 1)
            compare(progress.line("a").text, "Again")
        }

        function test_percentagesOutsideTheRange() {
            progress.setProgress("a", "A", -20)
            compare(progress.allCompleted, false)
            compare(progress.line("a").percentage, -20)
            progress.removeProgressBar("unknown")
            compare(progress.count, 1)
        }

        function test_infoAndCancelReachTheirSlots() {
            var shown = []
            var canceled = []
            progress.setInfoMessage("info", "Something to read", function(uid) { shown.push(uid) })
            progress.setProgress("job", "Working", 10)
            progress.setCancelSlot("job", function(uid) { canceled.push(uid) })
            compare(progress.line("info").infoMessage, true)
            compare(progress.line("job").cancelable, true)
            progress.line("info").showInfo("info")
            compare(shown, ["info"])
            progress.line("job").canceled("job")
            compare(canceled, ["job"])
            compare(progress.line("job"), null) // a cancel removes the line
            compare(progress.count, 1)
        }

        function test_linesAreRightAligned() {
            progress.setProgress("short", "A", 10)
            progress.setProgress("long", "A much longer text of a job", 10)
            var list = findChild(progress, "progressLines")
            waitForItemPolished(list)
            compare(progress.line("short").x + progress.line("short").width, list.width)
            compare(progress.line("long").x + progress.line("long").width, list.width)
            compare(progress.width, Math.max(300, list.width + 10))
            compare(progress.line("long").y, progress.line("short").height)
        }

        function test_toggle() {
            progress.toggle()
            tryCompare(progress, "opacity", 1)
            compare(progress.autoVisible, false)
            progress.toggle()
            tryCompare(progress, "opacity", 0)
        }

        function test_fadesOutWhenEmpty() {
            progress.setProgress("a", "A", 10)
            tryCompare(progress, "opacity", 1)
            compare(progress.enabled, true)
            progress.removeProgressBar("a")
            compare(progress.empty, true)
            tryCompare(progress, "opacity", 0, 400)
            compare(progress.enabled, false)
        }

        function test_leavingFadesOutSlowlyOnlyWhenShownByItself() {
            progress.setProgress("a", "A", 10)
            tryCompare(progress, "opacity", 1)
            var area = findChild(progress, "MouseArea")
            // Slow: 1000 ms, so half faded no sooner than 500 ms after the
            // mouse left (a fast machine or a slow one alike).
            var left = 0
            var half = -1
            var watch = function () {
                if (half < 0 && progress.opacity <= 0.5)
                    half = Date.now() - left
            }
            progress.opacityChanged.connect(watch)
            mouseMove(area, 10, 10)
            left = Date.now()
            mouseMove(ostrevin, 5, 5)
            tryCompare(progress, "opacity", 0, 1500)
            progress.opacityChanged.disconnect(watch)
            verify(half >= 450, "half faded " + half + " ms after the mouse left")
            progress.toggle()
            tryCompare(progress, "opacity", 1)
            mouseMove(area, 10, 10)
            mouseMove(ostrevin, 5, 5)
            wait(300)
            compare(progress.opacity, 1)
        }
    }
}
