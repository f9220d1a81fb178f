// The root of the main view as far as the program needs it: its id, minimum
// size and state, and the functions the program calls by name. The views
// themselves come with the QML module.
import QtQuick

Rectangle {
    id: ostrevin

    width: 1393
    height: 812
    color: appBackgroundColor
    property int minimumWidth: 1000
    property int minimumHeight: 650
    state: "NORMAL"
    states: [
        State { name: "NORMAL" },
        State { name: "PICVIEW" },
        State { name: "FTU_PARALLAX" },
        State { name: "ABOUT" },
        State { name: "SIGNIN" },
        State { name: "DEPTH_INDICATOR_EDUCATION" },
        State { name: "FILTER_HELP" },
        State { name: "PROCESS_PICTURES" }
    ]

    property int thumbnailSize: app.getInitialThumbSize()
    property int maxThumbnailSize: 338
    property bool inPicView: false
    property bool ftuInitialized: false
    property var selectionArea: null

    signal fpsUpdated(bool on, int fps)
    signal swipeGesture(int horizontal, int vertical, real angle)
    signal zoomGesture(bool zoomIn, real scale)

    function showNormalView() { inPicView = false; state = "NORMAL" }
    function showAboutDialog(legal, agreement) { state = "ABOUT" }
    function showWelcomeTutorial(isFTUExperience) {
        if (isFTUExperience)
            app.SetFtuUsage(0, false)
        state = "FTU_PARALLAX"
    }
    function showDepthIndicatorEducationDialog() { state = "DEPTH_INDICATOR_EDUCATION" }
    function showFilterHelpDialog() { state = "FILTER_HELP" }
    function showProcessPicturesDialog(isFTUExperience, numSelectedPictures) { state = "PROCESS_PICTURES" }
    function signInAction() { state = "SIGNIN" }
    function canQuit() { return true }
    function getThumbnailSize() { return thumbnailSize }
    function setThumbnailSize(size) { thumbnailSize = Math.max(0, Math.min(size, maxThumbnailSize)) }
    function setUpdateServer(serverName) {}
    function slotLastWindowClosed() {}
    function updateProgress(uid, text, percentage) {}
    function progressComplete(uid) {}
    function handleInsufficientParallaxProcessingDiskSpace(requiredMB) {}

    // The first-time check, half a second after start: the welcome tutorial
    // while it is due, and one more start counted for the filters panel.
    Timer {
        interval: 500
        running: true
        onTriggered: {
            if (app.NeedToShowFtu(0))
                ostrevin.showWelcomeTutorial(true)
            app.SetFtuUsage(2, false)
            ostrevin.ftuInitialized = true
        }
    }
}
