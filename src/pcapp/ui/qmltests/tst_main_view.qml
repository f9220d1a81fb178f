// The main view's root: modal states and their veil, the first-time check,
// the zoom gesture, the disk-space notification, and its answers to the web
// session and the camera item. main.qml is loaded afresh for every test.
import QtQuick
import QtTest

Item {
    id: harness
    width: 1393
    height: 812

    Loader {
        id: loader
        anchors.fill: parent
        active: false
        source: "qrc:/ui/main.qml"
    }

    QtObject {
        id: fakeSelection
        property int size: 0
        function clearSelection() { size = 0 }
    }

    KelvoTestCase {
        name: "MainView"

        property var root: loader.item
        property var camera: null
        property var server: null

        function load(counters, nonParallaxPictures) {
            loader.active = false
            app.reset()
            if (counters)
                app.ftuCounters = counters
            library.nonParallaxPictures = nonParallaxPictures || 0
            loader.active = true
            verify(loader.status === Loader.Ready)
            camera = findChild(loader.item, "cameraInterface")
            server = app.lastServer
            verify(camera !== null)
            verify(server !== null)
            tryVerify(function() { return loader.item.ftuInitialized })
            // The library view shows once its start-up busy screen is gone.
            var view = findChild(loader.item, "thumbnailView")
            tryVerify(function() { return !findChild(view, "busyScreen").visible }, 2000)
            return loader.item
        }

        function cleanup() { loader.active = false }

        function closeDialog(root) {
            root.closeModalDialog()
            tryVerify(function() { return root.state === "NORMAL" || root.state === "PICVIEW" })
        }

        function test_startUpInitialisesTheSessionAndTheCameraItem() {
            var root = load()
            compare(root.state, "NORMAL")
            compare(server.calls[0], "initialize()")
            compare(root.accountMenuEnabled, true)
            compare(app.count("UploadMetrics(false)"), 1)
            verify(root.selectionArea !== null)
        }

        function test_theFirstTimeCheck_data() {
            return [
                { tag: "first start", counters: [0, 0, 0], pictures: 3, state: "FTU_PARALLAX", notification: -1,
                  calls: ["SetFtuUsage(0,false)", "SetFtuUsage(2,false)"] },
                { tag: "tutorial seen, pictures to process", counters: [2, 0, 2], pictures: 3, state: "NORMAL",
                  notification: 15, calls: ["SetFtuUsage(1,false)", "SetFtuUsage(2,false)"] },
                { tag: "tutorial seen, nothing to process", counters: [2, 0, 2], pictures: 0, state: "NORMAL",
                  notification: 17, calls: ["SetFtuUsage(2,false)"] },
                { tag: "third start", counters: [2, 2, 2], pictures: 3, state: "NORMAL", notification: 17,
                  calls: ["SetFtuUsage(2,false)"] },
                { tag: "everything seen", counters: [2, 2, 3], pictures: 3, state: "NORMAL", notification: -1,
                  calls: ["SetFtuUsage(2,false)"] },
            ]
        }

        function test_theFirstTimeCheck(data) {
            var root = load(data.counters, data.pictures)
            compare(root.state, data.state)
            var usage = app.calls.filter(function(c) { return c.indexOf("SetFtuUsage") === 0 })
            compare(usage, data.calls)
            var manager = root.notificationMgr
            for (var id of [15, 17])
                compare(manager.notificationExists(id), id === data.notification, "notification " + id)
        }

        function test_cancellingADelete_data() {
            return [
                { tag: "pictures, Escape", story: false, key: Qt.Key_Escape, size: 2, state: "NORMAL", confirmed: false },
                { tag: "a story, Escape", story: true, key: Qt.Key_Escape, size: 0, state: "NORMAL", confirmed: false },
                { tag: "a story, Return", story: true, key: Qt.Key_Return, size: 2, state: "NORMAL", confirmed: true },
            ]
        }

        function test_cancellingADelete(data) {
            var root = load()
            fakeSelection.size = 2
            root.selectionArea = fakeSelection
            if (data.story)
                root.showEventDeleteConfirmation()
            else
                root.showDeleteConfirmation()
            compare(root.state, "DELETE")
            tryCompare(findChild(root, "modalVeil"), "opacity", 1)
            keyClick(data.key)
            compare(fakeSelection.size, data.size)
            compare(app.count("deletePictures()"), data.confirmed ? 1 : 0)
            tryCompare(root, "state", data.state)
            root.selectionArea = null
        }

        function test_modalDialogsAreRefusedWhileTheFirstBackupRuns() {
            var root = load()
            camera.backupStart("red")
            compare(root.state, "FTU")
            camera.backupProgress("camera-1", "Backing up", 50)
            compare(root.showModalDialog("ABOUT"), false)
            compare(root.state, "FTU")
            camera.backupProgress("camera-1", "Backing up", 100)
            compare(root.showModalDialog("ABOUT"), true)
            compare(root.state, "ABOUT")
        }

        function test_modalDialogsAreRefusedWhileTheLibraryIsRestored() {
            var root = load()
            root.libraryRestoreStarted()
            compare(root.state, "LIBRARY_CORRUPT")
            compare(root.showModalDialog("ABOUT"), false)
            root.showAboutDialog("legal", "agreement")
            compare(root.state, "LIBRARY_CORRUPT")
        }

        function test_closingADialogReturnsToTheViewItCameFrom_data() {
            return [
                { tag: "about from the picture", pictureView: true, open: "about", reconnect: true },
                { tag: "delete cancelled from the picture", pictureView: true, open: "delete", reconnect: true },
                { tag: "delete confirmed from the picture", pictureView: true, open: "delete", confirm: true,
                  reconnect: false },
                { tag: "about from the grid", pictureView: false, open: "about", reconnect: false },
            ]
        }

        function test_closingADialogReturnsToTheViewItCameFrom(data) {
            var root = load()
            if (data.pictureView) {
                root.state = "PICVIEW"
                compare(root.inPicView, true)
                compare(root.playerVisible, true)
                // The large picture shows the player once the view has faded in.
                var view = findChild(root, "pictureView")
                tryCompare(view, "opacity", 1)
            }
            app.reset()
            if (data.open === "about")
                root.showAboutDialog("legal", "agreement")
            else
                root.showModalDialog("DELETE")
            compare(root.state, data.open === "about" ? "ABOUT" : "DELETE")
            compare(root.playerVisible, false)
            compare(app.calls, ["HidePlayer()"])
            if (data.confirm) {
                // The picture goes; the player stays hidden over its removal.
                root.deleteConfirmed()
                tryCompare(root, "state", "PICVIEW")
                compare(app.count("ShowPlayer()"), 0)
                compare(app.count("ConnectPlayerToController()"), 0)
                return
            }
            closeDialog(root)
            compare(root.state, data.pictureView ? "PICVIEW" : "NORMAL")
            compare(app.calls, data.reconnect ? ["HidePlayer()", "ConnectPlayerToController()", "ShowPlayer()"]
                                              : ["HidePlayer()"])
        }

        function test_theVeilFadesInAndOut() {
            var root = load()
            var veil = findChild(root, "modalVeil")
            compare(veil.visible, false)
            root.showAboutDialog("legal", "agreement")
            compare(veil.visible, true)
            tryCompare(veil, "opacity", 1)
            root.closeModalDialog()
            verify(veil.visible)
            tryCompare(veil, "visible", false)
        }

        function test_theZoomGestureScalesTheSlider_data() {
            return [
                { tag: "half", start: 100, deltas: [0.5], want: 120 },
                { tag: "clamped above", start: 100, deltas: [0.5, 2], want: 142 },
                { tag: "clamped below", start: 10, deltas: [-1], want: 0 },
                { tag: "from the gesture's start", start: 50, deltas: [0.25, 0.5], want: 70 },
            ]
        }

        function test_theZoomGestureScalesTheSlider(data) {
            var root = load()
            root.setThumbnailSize(data.start)
            for (var i = 0; i < data.deltas.length; ++i)
                root.zoomGesture(i === 0, data.deltas[i])
            compare(root.getThumbnailSize(), data.want)
        }

        function test_theThumbnailSizeIsClamped() {
            var root = load()
            root.setThumbnailSize(500)
            compare(root.getThumbnailSize(), 142)
            root.setThumbnailSize(-3)
            compare(root.getThumbnailSize(), 0)
        }

        function test_theDiskSpaceNotification_data() {
            return [
                { tag: "500 MB", mb: 500, amount: "500 MB " },
                { tag: "1023 MB", mb: 1023, amount: "1023 MB " },
                { tag: "1024 MB", mb: 1024, amount: "1 GB " },
                { tag: "1536 MB", mb: 1536, amount: "2 GB " },
            ]
        }

        function test_theDiskSpaceNotification(data) {
            var root = load()
            root.handleInsufficientDiskSpace(data.mb, "import", "and reconnect your camera.")
            var note = root.notificationMgr.getNotificationData(11)
            compare(note.title, "You don't have enough free disk space to import these pictures.")
            var body = "Please free a total of " + data.amount + "and reconnect your camera. Please <a href=\""
            compare(note.body.indexOf(body), 0)
            verify(note.body.indexOf("/r/mac/support-home\"") > 0)
            verify(note.body.endsWith("</a> if you have any questions or need assistance."))
            // A second one replaces the first.
            root.handleInsufficientParallaxProcessingDiskSpace(2048)
            var again = root.notificationMgr.getNotificationData(11)
            compare(again.title, "You don't have enough free disk space to process these pictures.")
            compare(again.body.indexOf("Please free a total of 2 GB and reprocess your pictures."), 0)
        }

        function test_signingInBeforeAnUploadContinuesWithTheUpload() {
            var root = load()
            root.uploadSelectedPictures()
            compare(root.state, "SIGNIN_PENDINGUPLOAD")
            server.loggedIn = true
            server.loginSuccessful("Ada Lovelace")
            compare(root.state, "UPLOAD")
            server.loggedIn = false
            compare(root.userLoggedIn, false)
        }

        function test_anUnsupportedVersionShowsTheUpdateNotification() {
            var root = load()
            server.supportedVersionsUpdated("uid")
            compare(root.notificationMgr.notificationExists(13), false)
            app.versionSupported = false
            server.supportedVersionsUpdated("uid")
            compare(root.notificationMgr.getNotificationData(13).type, "NORMAL")
        }

        function test_cameraNotices() {
            var root = load()
            camera.insufficientImportDiskSpace(1536)
            compare(root.notificationMgr.getNotificationData(11).title,
                    "You don't have enough free disk space to import these pictures.")
            camera.readyToDelete()
            verify(root.notificationMgr.notificationExists(8))
            root.deletePictures(true, false)
            compare(app.calls.indexOf("setDeleteAfterImportMenuOption(true,false)") >= 0, true)
            // Closing fades the notification and pages away before it goes.
            tryVerify(function() { return !root.notificationMgr.notificationExists(8) }, 1000)
            camera.cameraHasStarredPics(true, false)
            compare(root.inStarMode, false)
            tryCompare(root, "inStarMode", true)
        }

        // An import that left files out shows an information line of its own,
        // which stays when the import's line goes with the end; its button
        // lists the files, and the line goes once they were shown.
        function test_theFilesAnImportLeftOutAreTold() {
            var root = load()
            var uid = "/home/ada/camera files"
            var text = "2 files could not be imported"
            var details = "a.lfp: not a valid picture file\nb.raw: could not be read"
            root.updateProgress(uid, "Importing 2 of 2", 100)
            root.importFilesLeftOut(uid, text, details)
            root.progressComplete(uid)
            var panel = root.progressManager
            compare(panel.count, 1)
            var line = panel.line(uid + " left out")
            verify(line !== null)
            compare(line.text, text)
            compare(line.infoMessage, true)
            tryCompare(panel, "opacity", 1)
            tryCompare(panel, "allCompleted", true)
            waitForRendering(root)
            var image = grabImage(root)
            var button = findChild(line, "infoButton")
            verify(button.visible)
            // The button's disc beside the "i" it carries.
            var disc = button.mapToItem(root, 3, button.height / 2)
            verify(Qt.colorEqual(image.pixel(disc.x, disc.y), "#4CACFF"), image.pixel(disc.x, disc.y))
            // The text is drawn, whole: the line is as wide as its text and button.
            var label = findChild(line, "progressText")
            compare(label.text, text)
            compare(label.truncated, false)
            var origin = label.mapToItem(root, 0, 0)
            var lit = 0
            for (var y = Math.floor(origin.y); y < origin.y + label.height; ++y) {
                for (var x = Math.floor(origin.x); x < origin.x + label.width; ++x) {
                    if (image.pixel(x, y).r > 0.5)
                        ++lit
                }
            }
            verify(lit > 50, lit)
            mouseClick(button)
            compare(app.calls.indexOf("showImportLeftOut(" + text + "," + details + ")") >= 0, true)
            tryCompare(panel, "count", 0)

            // Two imports of one folder: the button shows the later list, once.
            root.importFilesLeftOut(uid, text, details)
            root.importFilesLeftOut(uid, "1 file could not be imported", "c.lfp: could not be read")
            tryCompare(panel, "count", 1)
            line = panel.line(uid + " left out")
            compare(line.text, "1 file could not be imported")
            app.reset()
            line.showInfo(line.uid)
            compare(app.calls, ["showImportLeftOut(1 file could not be imported,c.lfp: could not be read)"])
        }

        function test_aFirmwareUpdateThatCannotBeCancelledKeepsTheProgramOpen() {
            var root = load()
            compare(root.canQuit(), true)
            root.startFirmwareUpdate()
            compare(root.state, "FIRMWARE_UPDATE")
            camera.SlotCancelableChanged(false)
            compare(camera.updateCancelable, false)
            closeDialog(root)
            compare(root.canQuit(), false)
            compare(root.state, "FIRMWARE_UPDATE")
            camera.updateProgress("fwupdater", "Done", "Upgrade complete", 100)
            compare(root.updateActive, false)
            closeDialog(root)
            compare(root.canQuit(), true)
        }
    }
}
