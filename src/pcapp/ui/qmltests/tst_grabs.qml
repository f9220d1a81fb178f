// Pictures of every view, for a person to look at: the main view and each
// of its dialogs, the notifications, the tutorial's pages as the player
// draws them, the library selection. Each is written as a PNG into
// grabFolder (build/src/pcapp/ui/grabs unless KELVO_GRABS names another);
// the pixel rules of the views live in their own tests, this one checks only
// that every view came up and was drawn.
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
        name: "Grabs"

        function load(source) {
            loader.active = false
            app.reset()
            loader.source = source
            loader.active = true
            verify(loader.status === Loader.Ready)
            var view = findChild(loader.item, "thumbnailView")
            if (view)
                tryVerify(function() { return !findChild(view, "busyScreen").visible }, 2000)
            waitForRendering(loader.item)
            return loader.item
        }

        function cleanup() { loader.active = false }

        function save(item, name) {
            waitForRendering(item)
            var image = grabImage(item)
            verify(image.width > 0 && image.height > 0, name)
            image.save(grabFolder + "/" + name + ".png")
        }

        // Enters a modal state of the main view and waits for its veil.
        function modal(root, state) {
            root.state = state
            var veil = findChild(root, "modalVeil")
            tryCompare(veil, "opacity", 1)
            return veil.activeDialog
        }

        // One main view through every modal state in turn: loading it once
        // keeps the test quick.
        function test_theMainViewAndItsDialogs() {
            var dialogs = [
                { tag: "about", state: "ABOUT" },
                { tag: "process_first_time", state: "PROCESS_PICTURES", set: { isFTUExperience: true } },
                { tag: "process", state: "PROCESS_PICTURES", set: { isFTUExperience: false, numSelectedPictures: 3 } },
                { tag: "depth_help", state: "DEPTH_INDICATOR_EDUCATION" },
                { tag: "filter_help", state: "FILTER_HELP" },
                { tag: "backup_running", state: "FTU", set: { percentage: 50, cameraColor: "blue" } },
                { tag: "backup_done", state: "FTU", set: { percentage: 100, cameraColor: "green" } },
                { tag: "backup_error", state: "FTU", set: { error: true, cameraColor: "orange" } },
                { tag: "backup_no_space", state: "FTU", set: { error: true, spaceError: true, cameraColor: "pink" } },
                { tag: "tutorial", state: "FTU_PARALLAX" },
                { tag: "library_corrupt", state: "LIBRARY_CORRUPT" },
                { tag: "firmware_update", state: "FIRMWARE_UPDATE" },
                { tag: "firmware_update_error", state: "FIRMWARE_UPDATE_ERROR" },
                { tag: "signin", state: "SIGNIN" },
                { tag: "upload", state: "UPLOAD" },
                { tag: "upload_progress", state: "UPLOAD_PROGRESS" },
                { tag: "upload_complete", state: "UPLOAD_COMPLETE" },
            ]
            var root = load("qrc:/ui/main.qml")
            save(root, "main_library")
            for (var i = 0; i < dialogs.length; ++i) {
                var dialog = modal(root, dialogs[i].state)
                if (dialogs[i].set && dialog) {
                    for (var key in dialogs[i].set)
                        dialog[key] = dialogs[i].set[key]
                }
                save(root, "dialog_" + dialogs[i].tag)
            }
        }

        function test_theNotifications_data() {
            return [
                { tag: "no_pictures", id: "idNoPics" },
                { tag: "import_failed", id: "idImportFail" },
                { tag: "no_stars", id: "idNoStars" },
            ]
        }

        function test_theNotifications(data) {
            var root = load("qrc:/ui/main.qml")
            var panel = root.notificationMgr
            panel.showNotification(panel[data.id])
            tryCompare(panel, "opacity", 1)
            // A notification shown beside another slides in to its page.
            tryCompare(findChild(panel, "notificationRow"), "contentX", panel.index * panel.notificationWidth)
            save(root, "notification_" + data.tag)
        }

        // The two first-time hints, as the notification panel shows them.
        function test_theHints_data() {
            return [
                { tag: "try_processing", file: "notification_try_batch_process.qml" },
                { tag: "try_filters", file: "notification_try_filters_panel.qml" },
            ]
        }

        function test_theHints(data) {
            var page = createTemporaryObject(hintPage, harness)
            page.hint.source = "qrc:/ui/" + data.file
            tryCompare(page.hint, "status", Loader.Ready)
            save(page, "notification_" + data.tag)
        }

        function test_theLibrarySelection() {
            libMgmtHelper.libraries = [{ "name": "Kelvo Library (default)", "path": "/home/u/.local/share/Kelvo" },
                                       { "name": "Trips", "path": "/home/u/Pictures/Trips" }]
            libMgmtHelper.currentIndex = 1
            save(load("qrc:/ui/library_mgmt.qml"), "library_selection")
        }

        // The tutorial's pages as the player draws them over the picture:
        // the welcome header and badge at the top and bottom, the hints 25
        // pixels above the bottom, the perspective graphic in the middle.
        function test_theTutorialPages_data() {
            return [
                { tag: "welcome", top: "parallaxFTU_welcome_header_bg.png", bottom: "parallaxFTU_newBadge.png" },
                { tag: "refocus", bottom: "parallaxFTU_graphic_1.png" },
                { tag: "perspective", bottom: "parallaxFTU_graphic_3.png", centre: "parallaxFTU_parallax_graphic.png" },
            ]
        }

        function test_theTutorialPages(data) {
            var page = createTemporaryObject(tutorialPage, harness, {
                topSource: data.top ? "qrc:/images/" + data.top : "",
                bottomSource: data.bottom ? "qrc:/images/" + data.bottom : "",
                centreSource: data.centre ? "qrc:/images/" + data.centre : "" })
            tryCompare(page.still, "status", Image.Ready)
            save(page, "tutorial_" + data.tag)
        }
    }

    Component {
        id: hintPage
        Rectangle {
            property alias hint: hint
            width: 570
            height: 210
            color: "#1B1B1B"
            BorderImage {
                anchors.fill: parent
                source: "qrc:/images/popup_background.png"
                border { left: 30; top: 30; right: 30; bottom: 30 }
            }
            Loader { id: hint }
        }
    }

    Component {
        id: tutorialPage
        Rectangle {
            property alias topSource: top.source
            property alias bottomSource: bottom.source
            property alias centreSource: centre.source
            property alias still: still
            width: 594
            height: 653
            color: "#1B1B1B"
            BorderImage {
                anchors.fill: parent
                source: "qrc:/images/parallaxFTU_main_bg.png"
                border { left: 30; top: 30; right: 30; bottom: 30 }
            }
            Image {
                id: still
                x: 7
                y: 7
                width: 580
                height: 580
                source: "qrc:/images/ftu_parallax-thumb.jpg"
                Image { id: top; anchors { top: parent.top; horizontalCenter: parent.horizontalCenter } }
                Image { id: centre; anchors.centerIn: parent }
                Image {
                    id: bottom
                    anchors { bottom: parent.bottom; bottomMargin: 25; horizontalCenter: parent.horizontalCenter }
                }
            }
        }
    }
}
