// The firmware update views: both notifications made through the manager,
// and the progress and error dialogs, against a fake root that records the
// root functions they call.
import QtQuick
import QtTest
import com.kelvo.qml

Item {
    id: ostrevin
    width: 900
    height: 700

    readonly property string makerSite: "https://kelvo.example"
    property color buttonTextNormalColor: "#A9A9A9"
    property color buttonTextActiveColor: "#ECECEC"
    property var rootCalls: []

    function record(call) { rootCalls = rootCalls.concat([call]) }
    function startFirmwareUpdate() {
        record("startFirmwareUpdate()")
        manager.hideNotification(manager.idFirmwareUpdate)
    }
    function ignoreFirmwareUpdate() { record("ignoreFirmwareUpdate()") }
    function appUpdateMessageResponse(update, closed) {
        record("appUpdateMessageResponse(" + update + "," + closed + ")")
        if (!closed)
            manager.hideNotification(manager.idAppUpdateRequired)
    }

    NotificationManager {
        id: manager
        x: 50
        y: 25
    }

    Component { id: dialogComponent; FirmwareUpdateDialog { x: 10; y: 10 } }
    Component { id: errorComponent; FirmwareUpdateErrorDialog { x: 10; y: 10 } }

    KelvoTestCase {
        name: "FirmwareUpdate"

        function init() {
            failOnWarning(/.*/)
            app.reset()
            ostrevin.rootCalls = []
        }

        function cleanup() {
            while (manager.count > 0) {
                var before = manager.count
                manager.close()
                tryVerify(function() { return manager.count === before - 1 }, 2000)
            }
            tryCompare(manager, "opacity", 0)
            ostrevin.rootCalls = []
        }

        // The panel at rest: scrolled to its item and faded in.
        function settle() {
            tryCompare(findChild(manager, "notificationRow"), "contentX", manager.index * 530)
            tryCompare(manager, "opacity", manager.count > 0 ? 1 : 0)
            wait(20)
        }

        function shown(id) {
            settle()
            var i = manager.find(id)
            return i >= 0 ? manager.itemAt(i) : null
        }

        function child(item, name) {
            for (var i = 0; i < item.children.length; ++i) {
                if (item.children[i].objectName === name)
                    return item.children[i]
                var deeper = child(item.children[i], name)
                if (deeper)
                    return deeper
            }
            return null
        }

        function showFw(data) {
            manager.showCustomNotification(manager.idFirmwareUpdate, false, data)
            var n = shown(manager.idFirmwareUpdate)
            verify(n !== null)
            return n
        }

        function showApp(data) {
            manager.showCustomNotification(manager.idAppUpdateRequired, false, data)
            var n = shown(manager.idAppUpdateRequired)
            verify(n !== null)
            return n
        }

        function test_cameraTexts_data() {
            return [
                { tag: "REQUIRED", type: "REQUIRED", icon: "notification_camera_update.png",
                  title: "Kelvo camera is unsupported",
                  body: "You can continue using the Kelvo camera, but you must update it in order to import new pictures.",
                  link: "  Learn more", label: "Update" },
                { tag: "REQUIRED_NO_CONNECTION", type: "REQUIRED_NO_CONNECTION",
                  icon: "notification_update_no_internet.png", title: "Kelvo camera cannot be updated",
                  body: "No Internet connection - when you restore connectivity, reconnect the camera in order to update.  Then, you can import new pictures.",
                  link: "Learn more", label: "" },
                { tag: "REQUIRED_LOW_BATTERY", type: "REQUIRED_LOW_BATTERY",
                  icon: "notification_update_no_battery.png", title: "Kelvo camera cannot be updated",
                  body: "Low battery - you must charge the camera battery and reconnect the camera in order to update or import new pictures.  ",
                  link: "Learn more", label: "" },
                { tag: "NORMAL", type: "NORMAL", icon: "notification_camera_update.png",
                  title: "Want to upgrade your camera?",
                  body: "Today is your day.  The Kelvo camera is about to get better. We recommend upgrading right away.",
                  link: "  Learn more", label: "Update" },
                { tag: "unknown", type: "SOMETHING", icon: "notification_camera_update.png",
                  title: "Want to upgrade your camera?",
                  body: "Today is your day.  The Kelvo camera is about to get better. We recommend upgrading right away.",
                  link: "  Learn more", label: "Update" }
            ]
        }

        function test_cameraTexts(data) {
            var n = showFw({ "type": data.type, "version": "2.0" })
            compare(n.icon, data.icon)
            compare(n.title, data.title)
            compare(n.body, data.body)
            compare(n.linkText, data.link)
            compare(n.linkLink, "https://kelvo.example/support/camera-firmware-update")
            compare(child(n, "installButton").label, data.label)
        }

        function test_appTexts_data() {
            return [
                { tag: "REQUIRED", type: "REQUIRED", icon: "notification_desktop_update.png",
                  title: "Kelvo Desktop is out of date",
                  body: "You can continue using the Kelvo Desktop, but you won't be able to import new pictures.",
                  label: "Update" },
                { tag: "REQUIRED_NO_CONNECTION", type: "REQUIRED_NO_CONNECTION",
                  icon: "notification_update_no_internet.png", title: "Kelvo Desktop cannot be updated",
                  body: "No Internet connection - continue using the Kelvo Desktop, but you won't be able to import new pictures.",
                  label: "Try Again" },
                { tag: "NORMAL", type: "NORMAL", icon: "notification_desktop_update.png",
                  title: "Kelvo Desktop unsupported",
                  body: "You can continue using the Kelvo Desktop, but you should update as soon as possible.",
                  label: "Update" },
                { tag: "no type", type: "", icon: "notification_desktop_update.png",
                  title: "Kelvo Desktop unsupported",
                  body: "You can continue using the Kelvo Desktop, but you should update as soon as possible.",
                  label: "Update" }
            ]
        }

        function test_appTexts(data) {
            var n = showApp({ "type": data.type })
            compare(n.icon, data.icon)
            compare(n.title, data.title)
            compare(n.body, data.body)
            compare(child(n, "updateButton").label, data.label)
            // The application notice always has its divider.
            verify(child(n, "divider").visible)
        }

        // The install button needs a version; the divider shows with either button.
        function test_buttonsAndDivider_data() {
            return [
                { tag: "offer", type: "NORMAL", version: "2.0", notes: "", install: true, notes_: false },
                { tag: "required without version", type: "REQUIRED", version: "", notes: "", install: false, notes_: false },
                { tag: "notes only", type: "REQUIRED", version: "", notes: "https://kelvo.example/notes", install: false, notes_: true },
                { tag: "both", type: "NORMAL", version: "2.0", notes: "https://kelvo.example/notes", install: true, notes_: true }
            ]
        }

        function test_buttonsAndDivider(data) {
            var n = showFw({ "type": data.type, "version": data.version, "releaseNotesUrl": data.notes })
            var install = child(n, "installButton")
            var notes = child(n, "releaseNotesButton")
            compare(install.visible, data.install)
            compare(notes.visible, data.notes_)
            compare(child(n, "divider").visible, data.install || data.notes_)
            if (data.install && data.notes_)
                compare(notes.x, install.x + install.width + 10)
            else if (data.notes_)
                compare(notes.x, 150)
        }

        function test_anOfferTurnedLowBatteryKeepsItsButtonWithoutLabel() {
            var n = showFw({ "type": "NORMAL", "version": "2.0" })
            manager.updateNotificationData(manager.idFirmwareUpdate, { "type": "REQUIRED_LOW_BATTERY" })
            compare(n.type, "REQUIRED_LOW_BATTERY")
            compare(n.version, "2.0")
            var install = child(n, "installButton")
            verify(install.visible)
            compare(install.label, "")
            compare(n.title, "Kelvo camera cannot be updated")
        }

        function test_installAnswersOnceAndItsClosingDoesNotDecline() {
            var n = showFw({ "type": "NORMAL", "version": "2.0" })
            var install = child(n, "installButton")
            mouseClick(install)
            tryVerify(function() { return !manager.notificationExists(manager.idFirmwareUpdate) })
            compare(ostrevin.rootCalls, ["startFirmwareUpdate()"])
        }

        function test_closingUnansweredDeclinesOnce() {
            var n = showFw({ "type": "NORMAL", "version": "2.0" })
            n.closed()
            n.closed()
            compare(ostrevin.rootCalls, ["ignoreFirmwareUpdate()"])
            n.install()
            compare(ostrevin.rootCalls, ["ignoreFirmwareUpdate()"])
        }

        // Only web pages reach the browser.
        function test_releaseNotesAddresses_data() {
            return [
                { tag: "https", url: "https://kelvo.example/notes/2.0", web: true },
                { tag: "http upper case", url: "HTTP://kelvo.example/notes", web: true },
                { tag: "file", url: "file:///etc/passwd", web: false },
                { tag: "javascript", url: "javascript:alert(1)", web: false },
                { tag: "other program", url: "smb://host/share", web: false },
                { tag: "no host", url: "https://", web: false },
                { tag: "relative", url: "notes.html", web: false },
                { tag: "leading blank", url: " https://kelvo.example", web: false }
            ]
        }

        function test_releaseNotesAddresses(data) {
            var n = showFw({ "type": "NORMAL", "version": "2.0" })
            compare(n.isWebAddress(data.url), data.web)
        }

        function test_appUpdateOfflineDoesNothing() {
            app.networkConnected = false
            var n = showApp({ "type": "REQUIRED_NO_CONNECTION" })
            mouseClick(child(n, "updateButton"))
            compare(ostrevin.rootCalls, [])
            verify(manager.notificationExists(manager.idAppUpdateRequired))
            compare(n.responded, false)
            app.networkConnected = true
            mouseClick(child(n, "updateButton"))
            compare(ostrevin.rootCalls, ["appUpdateMessageResponse(true,false)"])
        }

        function test_appUpdateAnswers_data() {
            return [
                { tag: "button", type: "REQUIRED", click: true, call: "appUpdateMessageResponse(true,false)" },
                { tag: "closed", type: "NORMAL", click: false, call: "appUpdateMessageResponse(false,true)" }
            ]
        }

        function test_appUpdateAnswers(data) {
            var n = showApp({ "type": data.type })
            if (data.click)
                mouseClick(child(n, "updateButton"))
            else
                n.closed()
            n.closed()
            compare(ostrevin.rootCalls, [data.call])
        }

        function test_progressDialogStates_data() {
            return [
                { tag: "running", percentage: 40, cancelable: true,
                  message: "Magic is happening.\nPlease do not unplug your camera.", installing: true, cancel: true, ok: false },
                { tag: "complete and cancelable", percentage: 100, cancelable: true,
                  message: "Upgrade complete!\nIt is OK to unplug your camera now.", installing: false, cancel: true, ok: false },
                { tag: "complete", percentage: 100, cancelable: false,
                  message: "Upgrade complete!\nIt is OK to unplug your camera now.", installing: false, cancel: false, ok: true },
                { tag: "installing", percentage: 65, cancelable: false,
                  message: "Magic is happening.\nPlease do not unplug your camera.", installing: true, cancel: false, ok: false }
            ]
        }

        function test_progressDialogStates(data) {
            var dialog = createTemporaryObject(dialogComponent, ostrevin)
            dialog.show(true)
            dialog.cancelable = data.cancelable
            dialog.percentage = data.percentage
            compare(child(dialog, "message").text, data.message)
            compare(child(dialog, "installing").visible, data.installing)
            compare(child(dialog, "cancelButton").visible, data.cancel)
            compare(child(dialog, "okButton").visible, data.ok)
            compare(child(dialog, "progressBar").percentage, data.percentage)
        }

        function test_progressDialogAnswers() {
            var dialog = createTemporaryObject(dialogComponent, ostrevin)
            var canceled = createTemporaryObject(spyComponent, ostrevin, { target: dialog, signalName: "canceled" })
            var confirmed = createTemporaryObject(spyComponent, ostrevin, { target: dialog, signalName: "confirmed" })
            dialog.show(true)
            mouseClick(child(dialog, "cancelButton"))
            compare(canceled.count, 1)
            mouseClick(child(dialog, "closeButton"))
            compare(confirmed.count, 1)
            dialog.cancelable = false
            dialog.percentage = 100
            mouseClick(child(dialog, "okButton"))
            compare(confirmed.count, 2)
            compare(canceled.count, 1)
        }

        function test_showRestartsAtZero() {
            var dialog = createTemporaryObject(dialogComponent, ostrevin)
            dialog.show(true)
            dialog.percentage = 70
            dialog.show(false)
            compare(dialog.percentage, 0)
            dialog.percentage = 30
            dialog.show(true)
            compare(dialog.percentage, 0)
            verify(dialog.visible)
        }

        function test_errorDialogAnswers() {
            var dialog = createTemporaryObject(errorComponent, ostrevin)
            var confirmed = createTemporaryObject(spyComponent, ostrevin, { target: dialog, signalName: "confirmed" })
            dialog.show(true)
            compare(child(dialog, "message").text, "Uh oh. Your camera update failed.")
            compare(child(dialog, "details").width, 630 - 160 - 10)
            mouseClick(child(dialog, "cancelButton"))
            mouseClick(child(dialog, "closeButton"))
            compare(confirmed.count, 2)
            compare(dialog.contactUrl, "https://kelvo.example/support")
        }

        function same(a, b) { return Qt.colorEqual(a, b) }

        // Sizes, the bar's filled width against the percentage, and where
        // the buttons are, from the pixels drawn.
        function test_screenshots_data() {
            return [
                { tag: "a quarter", percentage: 25 },
                { tag: "most", percentage: 80 }
            ]
        }

        function test_screenshots(data) {
            var dialog = createTemporaryObject(dialogComponent, ostrevin)
            dialog.show(true)
            dialog.percentage = data.percentage
            waitForRendering(dialog)
            var image = grabImage(dialog)
            compare(image.width, 630)
            compare(image.height, 270)
            var bar = child(dialog, "progressBar")
            var origin = bar.mapToItem(dialog, 0, 0)
            var row = Math.round(origin.y + bar.height / 2)
            var filled = Math.round((bar.width - 2) * data.percentage / 100)
            var empty = image.pixel(Math.round(origin.x + bar.width - 10), row)
            verify(!same(image.pixel(Math.round(origin.x + filled - 2), row), empty))
            verify(same(image.pixel(Math.round(origin.x + filled + 4), row), empty))

            var cancel = child(dialog, "cancelButton")
            var at = cancel.mapToItem(dialog, cancel.width / 2, 2)
            var cancelPixel = image.pixel(Math.round(at.x), Math.round(at.y))
            var backgroundPixel = image.pixel(Math.round(at.x), Math.round(at.y) - 20)
            verify(!same(cancelPixel, backgroundPixel))

            // Complete and no longer cancelable: "OK" in the same corner.
            dialog.cancelable = false
            dialog.percentage = 100
            waitForRendering(dialog)
            image = grabImage(dialog)
            verify(!same(image.pixel(Math.round(at.x), Math.round(at.y)), cancelPixel))

            var error = createTemporaryObject(errorComponent, ostrevin)
            error.show(true)
            waitForRendering(error)
            image = grabImage(error)
            compare(image.width, 630)
            compare(image.height, 250)
        }
    }

    Component { id: spyComponent; SignalSpy {} }
}
