// What the views look like, by pixel rules on screenshots of the software
// scene graph: the background, the veil, the frame counter's colours, and
// the library selection's rows.
import QtQuick
import QtTest

Item {
    id: harness
    width: 1393
    height: 812

    Loader {
        id: loader
        active: false
    }

    KelvoTestCase {
        name: "Screenshots"

        function load(source) {
            loader.active = false
            app.reset()
            loader.source = source
            loader.active = true
            verify(loader.status === Loader.Ready)
            // The library view's start-up busy screen fades before anything is shown.
            var view = findChild(loader.item, "thumbnailView")
            if (view)
                tryVerify(function() { return !findChild(view, "busyScreen").visible }, 2000)
            waitForRendering(loader.item)
            return loader.item
        }

        function cleanup() {
            loader.active = false
            library.ready = true
        }

        function near(color, r, g, b, tolerance) {
            return Math.abs(color.r * 255 - r) <= tolerance && Math.abs(color.g * 255 - g) <= tolerance
                && Math.abs(color.b * 255 - b) <= tolerance
        }

        // Pixels of `item`'s area in the screenshot exactly of each colour.
        function countColours(image, item, colours) {
            var origin = item.mapToItem(loader.item, 0, 0)
            var counts = colours.map(function() { return 0 })
            for (var y = Math.floor(origin.y); y < origin.y + item.height; ++y) {
                for (var x = Math.floor(origin.x); x < origin.x + item.width; ++x) {
                    var pixel = image.pixel(x, y)
                    for (var i = 0; i < colours.length; ++i) {
                        if (Qt.colorEqual(pixel, colours[i]))
                            ++counts[i]
                    }
                }
            }
            return counts
        }

        function test_theMainViewIsDrawnOnItsBackgroundAndDimmedUnderADialog() {
            var root = load("qrc:/ui/main.qml")
            var image = grabImage(root)
            verify(Qt.colorEqual(image.pixel(700, 400), "#1B1B1B"), image.pixel(700, 400))
            verify(Qt.colorEqual(image.pixel(1, 60), "#1B1B1B"))
            root.showAboutDialog("legal", "agreement")
            tryCompare(findChild(root, "modalVeil"), "opacity", 1)
            waitForRendering(root)
            image = grabImage(root)
            // #90000000 over #1B1B1B: 27 x 111 / 255, beside the dialog, which
            // draws its own background in the middle.
            verify(near(image.pixel(200, 400), 12, 12, 12, 1), image.pixel(200, 400))
            verify(!near(image.pixel(700, 400), 12, 12, 12, 1), image.pixel(700, 400))
        }

        // Another program keeps the library, which never becomes ready: the
        // view says so at its top right, and calls it neither empty nor damaged.
        function test_aLibraryInUseIsToldOverTheView() {
            library.ready = false
            var root = load("qrc:/ui/main.qml")
            library.libraryInUse()
            var notifications = root.notificationMgr
            tryCompare(notifications, "opacity", 1)
            compare(notifications.count, 1)
            compare(notifications.itemAt(0).title, "Another program is using your library.")
            waitForRendering(root)
            var image = grabImage(root)
            var title = findChild(notifications.itemAt(0), "title")
            verify(countColours(image, title, ["#afafaf"])[0] > 20, "no title drawn")
        }

        function test_theFrameCounterIsColouredByItsRate_data() {
            var palette = ["#000000", "#ff0000", "#ffff00", "#008000"]
            return [
                { tag: "0", fps: 0, colour: 0, palette: palette },
                { tag: "24", fps: 24, colour: 1, palette: palette },
                { tag: "25", fps: 25, colour: 2, palette: palette },
                { tag: "44", fps: 44, colour: 2, palette: palette },
                { tag: "45", fps: 45, colour: 3, palette: palette },
            ]
        }

        function test_theFrameCounterIsColouredByItsRate(data) {
            var root = load("qrc:/ui/main.qml")
            var label = findChild(root, "fpsLabel")
            compare(label.visible, false)
            root.fpsUpdated(true, data.fps)
            compare(label.text, "FPS: " + data.fps)
            waitForRendering(root)
            var counts = countColours(grabImage(root), label, data.palette)
            for (var i = 0; i < counts.length; ++i) {
                if (i === data.colour)
                    verify(counts[i] > 5, "too few pixels of " + data.palette[i])
                else
                    compare(counts[i], 0, "pixels of " + data.palette[i])
            }
            root.fpsUpdated(false, 0)
            compare(label.visible, false)
        }

        function test_theLibrarySelectionShowsTheCurrentRow() {
            libMgmtHelper.libraries = [{ "name": "Kelvo Library (default)", "path": "/home/u/.local/share/Kelvo" },
                                       { "name": "Trips", "path": "/home/u/Pictures/Trips" }]
            libMgmtHelper.currentIndex = 1
            var screen = load("qrc:/ui/library_mgmt.qml")
            var image = grabImage(screen)
            verify(Qt.colorEqual(image.pixel(5, 150), "#333333"))
            var rows = findChild(screen, "libraryList")
            var first = rows.itemAtIndex(0).mapToItem(screen, 0, 0)
            var second = rows.itemAtIndex(1).mapToItem(screen, 0, 0)
            verify(Qt.colorEqual(image.pixel(first.x + 300, first.y + 3), "#252525"))
            verify(Qt.colorEqual(image.pixel(second.x + 300, second.y + 3), "#0E73C2"))
            verify(Qt.colorEqual(image.pixel(second.x + 300, second.y + 32), "#0E73C2"))
        }
            // The colour at (x, y) of an image of the resources, as drawn alone.
        function artPixel(file, x, y) {
            var art = createTemporaryObject(artComponent, harness, { source: "qrc:/images/" + file })
            waitForRendering(art)
            return grabImage(art).pixel(x, y)
        }

        // A page of the notification panel: its background and the icon on
        // its well at the panel's top right; with two notifications the
        // page text is drawn in its grey.
        function test_aNotificationPage() {
            var root = load("qrc:/ui/main.qml")
            var panel = root.notificationMgr
            panel.showNotification(panel.idNoPics)
            panel.showNotification(panel.idImportFail)
            tryCompare(panel, "opacity", 1)
            tryCompare(findChild(panel, "notificationRow"), "contentX", 530)
            waitForRendering(root)
            var image = grabImage(root)
            var origin = panel.mapToItem(root, 0, 0)
            compare(origin.x + panel.width, root.width - 1)
            compare(origin.y, 25)
            // Icon centre: panel margin 20, item margin 30, well 90 / 2.
            verify(Qt.colorEqual(image.pixel(origin.x + 95, origin.y + 95), artPixel("notification_alert.png", 30, 30)))
            verify(Qt.colorEqual(image.pixel(origin.x + 55, origin.y + 65), artPixel("notification_well.png", 5, 15)))
            verify(Qt.colorEqual(image.pixel(origin.x + 8, origin.y + 100), artPixel("popup_background.png", 8, 50)))
            var text = findChild(panel, "pageText")
            compare(text.text, "2 of 2")
            var greys = countColours(image, text, ["#606060"])
            verify(greys[0] > 5, "page text pixels: " + greys[0])
        }

        // The restore dialog over the veil: the spinner turns beside the
        // inactive "Done" until the restore completes.
        function test_theRestoreDialog() {
            var root = load("qrc:/ui/main.qml")
            root.libraryRestoreStarted()
            tryCompare(findChild(root, "modalVeil"), "opacity", 1)
            var dialog = findChild(root, "libraryCorruptDialog")
            var done = findChild(dialog, "doneButton")
            waitForRendering(root)
            var image = grabImage(root)
            var at = done.mapToItem(root, 5, 15)
            verify(Qt.colorEqual(image.pixel(at.x, at.y), artPixel("button_gray_inactive.png", 5, 15)))
            verify(findChild(dialog, "spinner").visible)
            root.libraryRestoreComplete(12)
            waitForRendering(root)
            image = grabImage(root)
            verify(Qt.colorEqual(image.pixel(at.x, at.y), artPixel("button_blue_normal.png", 5, 15)))
            compare(findChild(dialog, "spinner").visible, false)
            // Beside the dialog the veil darkens the background.
            verify(near(image.pixel(100, 400), 12, 12, 12, 1), image.pixel(100, 400))
        }
    }

    Component {
        id: artComponent
        Image {}
    }
}
