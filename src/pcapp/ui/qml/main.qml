// The root of the main view: the story grid, the picture view, the bars, the
// notifications and every modal dialog, switched by the root's states. The
// program calls the root's functions by name with variant arguments, so they
// take untyped parameters; the other files of the module reach the root by
// its id.
import QtQuick
import com.kelvo.qml

Rectangle {
    id: ostrevin

    width: 1415 - 22
    height: 830 - 18
    color: appBackgroundColor
    property int minimumWidth: 1000
    property int minimumHeight: 650

    // State of the views.
    property bool inPicView: false
    property bool inStarMode: false
    property bool inParallaxMode: false
    // The first-time dialog on screen was opened by the first-time check,
    // not from the menu.
    property bool inParallaxFTU: false
    property bool showDepthIndicators: false
    property bool showStarIcon: false
    property bool showParallaxIcon: false
    property bool eventDeleteMode: false
    property bool updateActive: false
    property bool accountMenuEnabled: false
    property bool playerVisible: false
    property bool inThumbAnimation: false
    readonly property bool interactionAllowed: thumbnailView.allowInteraction || pictureView.allowInteraction

    // Timing and look shared by the views.
    property int transitionDuration: 150
    property int picAnimDuration: 250
    property real busyScrimOpacity: 0.7
    property color busyScrimColor: "#202020"
    property real zoomAccelFactor: 40
    property real zoomSize: 0
    property color textNormalColor: "#A4A4A4"
    property color textEditColor: "#D0D0D0"
    property color textSelectedColor: "#000000"
    property color textSelectionColor: "#4CACFF"
    property color buttonTextNormalColor: "#A9A9A9"
    property color buttonTextHoverColor: "#CACACA"
    property color buttonTextActiveColor: "#ECECEC"

    // References for the views and the program.
    property var picViewer: pictureView
    property var selectionArea: null
    property alias footerHeight: bottomBar.height
    property alias topBarHeight: topBar.height
    property alias notificationMgr: notificationManager
    property alias progressManager: topBar.progressManager
    property alias cameraIntf: cameraInterface
    property alias userLoggedIn: server.loggedIn
    // The web session, for the views' own "server" properties (a binding
    // "server: server" there would name the view's property, not the session).
    readonly property alias session: server
    property alias ftuInitialized: ftuCheck.done

    // The maker's web site, for the support links.
    readonly property string makerSite: String(app.getSetting("Endpoints/makerSite", "https://kelvo.example"))
                                        .replace(/\/+$/, "")

    signal uiInteractionAllowed(bool allowed)
    signal appInEventView(bool inEventView)
    signal appInStarredMode(bool on)
    signal appInParallaxMode(bool on)
    signal appFilterInProgress(bool inProgress)
    signal loginState(bool loggedIn)
    signal selectedCountChanged(int count)
    signal fpsUpdated(bool show, int fps)
    signal swipeGesture(int horizontal, int vertical, real angle)
    signal zoomGesture(bool start, real delta)
    signal infoStateChanged(bool shown)
    signal filterStateChanged(bool shown)
    signal showDepthChanged(bool shown)
    signal showStarIconsChanged(bool shown)
    signal showParallaxIconsChanged(bool shown)
    signal ftuInProgressChanged(bool inProgress)

    onInteractionAllowedChanged: uiInteractionAllowed(interactionAllowed)
    onInStarModeChanged: {
        topBar.setStarMode(inStarMode)
        appInStarredMode(inStarMode)
    }
    onInParallaxModeChanged: {
        topBar.setParallaxMode(inParallaxMode)
        appInParallaxMode(inParallaxMode)
    }
    onShowDepthIndicatorsChanged: showDepthChanged(showDepthIndicators)
    onShowStarIconChanged: showStarIconsChanged(showStarIcon)
    onShowParallaxIconChanged: showParallaxIconsChanged(showParallaxIcon)

    // The first-time sections, as the program counts them.
    QtObject {
        id: ftuSections
        readonly property int welcomeTutorial: 0
        readonly property int batchProcessDialog: 1
        readonly property int filtersPanel: 2
    }

    state: "NORMAL"
    states: [
        State {
            name: "NORMAL"
            PropertyChanges { target: ostrevin; playerVisible: false }
            StateChangeScript { script: { ostrevin.hideDialogsExcept(null); ostrevin.showNormalView() } }
        },
        State {
            name: "PICVIEW"
            PropertyChanges { target: ostrevin; playerVisible: true }
            StateChangeScript { script: ostrevin.hideDialogsExcept(null) }
        },
        State {
            name: "SIGNIN"
            PropertyChanges { target: veil; visible: true; activeDialog: signin }
            StateChangeScript { script: ostrevin.openDialog(signin, function() { signin.show(true) }) }
        },
        State {
            name: "SIGNIN_PENDINGUPLOAD"
            PropertyChanges { target: veil; visible: true; activeDialog: signin }
            StateChangeScript { script: ostrevin.openDialog(signin, function() { signin.show(true) }) }
        },
        State {
            name: "UPLOAD"
            PropertyChanges { target: veil; visible: true; activeDialog: upload }
            StateChangeScript { script: ostrevin.openDialog(upload, function() { upload.show(true) }) }
        },
        State {
            name: "UPLOAD_PROGRESS"
            PropertyChanges { target: veil; visible: true; activeDialog: upload }
            StateChangeScript { script: ostrevin.openDialog(upload, function() { upload.showProgress() }) }
        },
        State {
            name: "UPLOAD_COMPLETE"
            PropertyChanges { target: veil; visible: true; activeDialog: upload }
            StateChangeScript { script: ostrevin.openDialog(upload, function() { upload.visible = true }) }
        },
        State {
            name: "DELETE"
            PropertyChanges { target: veil; visible: true; activeDialog: deleteDialog }
            StateChangeScript { script: ostrevin.openDialog(deleteDialog, function() { deleteDialog.show(true) }) }
        },
        State {
            name: "FIRMWARE_UPDATE"
            PropertyChanges { target: veil; visible: true; activeDialog: firmwareUpdateDialog }
            StateChangeScript {
                script: ostrevin.openDialog(firmwareUpdateDialog, function() { firmwareUpdateDialog.show(true) })
            }
        },
        State {
            name: "FIRMWARE_UPDATE_ERROR"
            PropertyChanges { target: veil; visible: true; activeDialog: firmwareUpdateErrorDialog }
            StateChangeScript {
                script: ostrevin.openDialog(firmwareUpdateErrorDialog, function() { firmwareUpdateErrorDialog.show(true) })
            }
        },
        State {
            name: "ABOUT"
            PropertyChanges { target: veil; visible: true; activeDialog: aboutDialog }
            StateChangeScript { script: ostrevin.openDialog(aboutDialog, function() { aboutDialog.show(true) }) }
        },
        State {
            name: "DEPTH_INDICATOR_EDUCATION"
            PropertyChanges { target: veil; visible: true; activeDialog: depthHelpDialog }
            StateChangeScript { script: ostrevin.openDialog(depthHelpDialog, function() { depthHelpDialog.show(true) }) }
        },
        State {
            name: "FILTER_HELP"
            PropertyChanges { target: veil; visible: true; activeDialog: filterHelpDialog }
            StateChangeScript { script: ostrevin.openDialog(filterHelpDialog, function() { filterHelpDialog.show(true) }) }
        },
        State {
            name: "PROCESS_PICTURES"
            PropertyChanges { target: veil; visible: true; activeDialog: processPicturesDialog }
            StateChangeScript {
                script: ostrevin.openDialog(processPicturesDialog, function() { processPicturesDialog.show(true) })
            }
        },
        State {
            name: "METADATA"
            PropertyChanges { target: veil; visible: true; activeDialog: metadataDialog }
            StateChangeScript { script: ostrevin.openDialog(metadataDialog, function() { metadataDialog.show(true) }) }
        },
        State {
            name: "FTU"
            PropertyChanges { target: veil; visible: true; activeDialog: ftuDialog }
            StateChangeScript { script: ostrevin.openDialog(ftuDialog, function() { ftuDialog.show(true) }) }
        },
        State {
            name: "FTU_PARALLAX"
            PropertyChanges { target: veil; visible: true; activeDialog: ftuParallaxDialog }
            StateChangeScript {
                script: ostrevin.openDialog(ftuParallaxDialog, function() { ftuParallaxDialog.show(true) })
            }
        },
        State {
            name: "LIBRARY_CORRUPT"
            PropertyChanges { target: veil; visible: true; activeDialog: libraryCorrupt }
            StateChangeScript { script: ostrevin.openDialog(libraryCorrupt, function() { libraryCorrupt.show(true) }) }
        }
    ]
    transitions: Transition {
        to: "PICVIEW"
        ScriptAction { script: ostrevin.showPictureView() }
    }

    // Modal dialogs ---------------------------------------------------------

    readonly property var dialogs: [signin, upload, deleteDialog, firmwareUpdateDialog, firmwareUpdateErrorDialog,
                                    aboutDialog, depthHelpDialog, filterHelpDialog, processPicturesDialog,
                                    metadataDialog, ftuDialog, ftuParallaxDialog, libraryCorrupt]
    // The state a modal dialog closed from, for the end of the fade-out.
    property string closingState: ""
    // Set while a confirmed delete closes its dialog: the picture goes away
    // under the veil, so the player stays hidden. A cancelled delete leaves
    // the picture where it was and the player shows again.
    property bool deletingPicture: false

    function hideDialogsExcept(keep) {
        for (var i = 0; i < dialogs.length; ++i) {
            if (dialogs[i] !== keep && dialogs[i].visible)
                dialogs[i].show(false)
        }
    }

    function openDialog(dialog, open) {
        hideDialogsExcept(dialog)
        open()
        veil.focusActiveDialog()
    }

    // Enters a modal state; refused while the library is being restored and
    // while the camera's first backup runs. Answers whether it was entered.
    function showModalDialog(stateName) {
        if (state === "LIBRARY_CORRUPT")
            return false
        if (state === "FTU" && ftuDialog.percentage < 100)
            return false
        if (stateName !== "FTU_PARALLAX")
            app.HidePlayer()
        state = stateName
        return true
    }

    function closeModalDialog() {
        if (!veil.visible || veilFadeOut.running)
            return
        closingState = state
        veilFadeIn.stop()
        veilFadeOut.start()
    }

    function finishCloseModalDialog() {
        var left = closingState
        var deleting = left === "DELETE" && deletingPicture
        closingState = ""
        deletingPicture = false
        veil.opacity = 1
        if (inPicView) {
            state = "PICVIEW"
            pictureView.forceActiveFocus()
            if (!deleting) {
                app.ConnectPlayerToController()
                app.ShowPlayer()
            }
        } else {
            state = "NORMAL"
            thumbnailView.focusView()
        }
        if (inParallaxFTU) {
            inParallaxFTU = false
            if (cameraInterface.isBackupInProgress()) {
                notificationManager.hideManager()
                showModalDialog("FTU")
            }
        }
    }

    // Functions of the program ----------------------------------------------

    function showNormalView() {
        if (inPicView) {
            var closedThumbSrc = pictureView.closePicture()
            if (pictureView.currentPicValid)
                animatePictureOut(pictureView.currentPic, closedThumbSrc)
            else
                animThumbClip.sourceItem = animThumb
            pictureView.currentPicValid = false
        }
        inPicView = false
        pictureView.opacity = 0
        appInEventView(true)
        thumbnailView.focusView()
    }

    function showPictureView() {
        inPicView = true
        pictureView.opacity = 1
        pictureView.forceActiveFocus()
        appInEventView(false)
    }

    function showAboutDialog(legal, agreement) {
        aboutDialog.appLegalText = legal
        aboutDialog.appSoftwareAgreement = agreement
        showModalDialog("ABOUT")
    }

    function showWelcomeTutorial(isFTUExperience) {
        ftuParallaxDialog.isFTUExperience = isFTUExperience
        inParallaxFTU = isFTUExperience
        if (isFTUExperience)
            app.SetFtuUsage(ftuSections.welcomeTutorial, false)
        showModalDialog("FTU_PARALLAX")
    }

    function showDepthIndicatorEducationDialog() { showModalDialog("DEPTH_INDICATOR_EDUCATION") }

    function showFilterHelpDialog() { showModalDialog("FILTER_HELP") }

    function showProcessPicturesDialog(isFTUExperience, numSelectedPictures) {
        processPicturesDialog.isFTUExperience = isFTUExperience
        processPicturesDialog.numSelectedPictures = numSelectedPictures
        inParallaxFTU = isFTUExperience
        showModalDialog("PROCESS_PICTURES")
    }

    function showMetadataDialog() {
        if (!internalMode || !selectionArea)
            return
        metadataDialog.metadata = selectionArea.getMetadata()
        metadataDialog.file = selectionArea.getFilePath()
        showModalDialog("METADATA")
    }

    function signInAction() {
        if (!server.loggedIn)
            showModalDialog("SIGNIN")
        else if (!showActiveUpload())
            server.logout()
    }

    // Shows the progress of the upload that runs, if one does.
    function showActiveUpload() {
        var uid = server.getActiveUploadUid()
        if (!uid)
            return false
        upload.uid = uid
        showModalDialog("UPLOAD_PROGRESS")
        return true
    }

    function showFacebookSignIn() {
        showModalDialog("SIGNIN_PENDINGUPLOAD")
        signin.showFacebookOauth()
    }

    function canQuit() {
        if (updateActive && !cameraInterface.updateCancelable) {
            showModalDialog("FIRMWARE_UPDATE")
            return false
        }
        if (showActiveUpload())
            return false
        return true
    }

    function getThumbnailSize() { return bottomBar.eventViewSlider.value }

    function setThumbnailSize(size) {
        var slider = bottomBar.eventViewSlider
        slider.value = Math.max(0, Math.min(Number(size), slider.maxValue))
    }

    function setUpdateServer(serverName) { server.setUpdateServer(serverName) }

    function slotLastWindowClosed() { pictureView.closePicture() }

    function updateProgress(uid, text, percentage) {
        progressManager.setProgress(uid, text, percentage)
        if (upload.uid !== "" && uid === upload.uid)
            upload.percentage = percentage
    }

    function progressComplete(uid) { progressManager.removeProgressBar(uid) }

    // The files a folder import left out: an information line of its own
    // (the import's line goes with its end) whose button lists them; once
    // read, the line goes. A later import of the same folder replaces it,
    // so that its button shows that import's list only.
    function importFilesLeftOut(uid, text, details) {
        var line = uid + " left out"
        progressManager.removeProgressBar(line)
        progressManager.setInfoMessage(line, text, function() {
            app.showImportLeftOut(text, details)
            progressManager.removeProgressBar(line)
        })
    }

    function handleInsufficientParallaxProcessingDiskSpace(requiredMB) {
        handleInsufficientDiskSpace(requiredMB, "process", "and reprocess your pictures.")
    }

    // The disk-space notification, in megabytes below 1 GB, else in whole
    // gigabytes rounded up.
    function handleInsufficientDiskSpace(requiredMB, action, instructions) {
        var mb = Number(requiredMB)
        var amount = mb / 1024 < 1 ? mb + " MB " : Math.ceil(mb / 1024) + " GB "
        var link = "<a href=\"" + makerSite + "/r/mac/support-home\" style=\"color:#4CACFF; text-decoration:none\">"
                   + qsTr("contact support") + "</a>"
        var data = {
            "title": qsTr("You don't have enough free disk space to ") + action + qsTr(" these pictures."),
            "body": qsTr("Please free a total of ") + amount + instructions + qsTr(" Please ") + link
                    + qsTr(" if you have any questions or need assistance.")
        }
        var id = notificationManager.idInsufficientImportDiskSpace
        if (notificationManager.notificationExists(id))
            notificationManager.hideNotification(id)
        notificationManager.showCustomNotification(id, false, data)
    }

    function libraryRestoreStarted() {
        notificationManager.hideManager()
        showModalDialog("LIBRARY_CORRUPT")
    }

    function libraryRestoreComplete(npics) { libraryCorrupt.complete(npics) }

    function showDeleteConfirmation() {
        if (!selectionArea || selectionArea.size <= 0)
            return
        eventDeleteMode = false
        showModalDialog("DELETE")
    }

    function showEventDeleteConfirmation() {
        if (!selectionArea || selectionArea.size <= 0)
            return
        eventDeleteMode = true
        showModalDialog("DELETE")
    }

    function deleteConfirmed() {
        deletingPicture = true
        closeModalDialog()
        if (inPicView)
            pictureView.deletePicture()
        else
            thumbnailView.deleteSelectedPictures()
    }

    function uploadSelectedPictures() {
        if (server.loggedIn) {
            upload.uid = ""
            upload.facebookEnabled = server.facebookUid !== ""
            showModalDialog("UPLOAD")
        } else {
            showModalDialog("SIGNIN_PENDINGUPLOAD")
        }
    }

    function setStarMode(on) { thumbnailView.setStarredOnlyMode(on) }
    function setParallaxMode(on) { thumbnailView.setParallaxOnlyMode(on) }
    function setAllPicturesMode(on) { thumbnailView.setAllPicturesMode(on) }
    function setThumbInView(thumb) { thumbnailView.setThumbInView(thumb) }

    function parallaxChanged(parallax) {
        pictureView.setParallax(parallax)
        if (!parallax)
            thumbnailView.cancelParallax()
    }

    function setCancelSlot(uid, exporter) {
        progressManager.setCancelSlot(uid, function() { exporter.CancelRequest() })
    }

    function deletePictures(doDelete, remember) {
        app.setDeleteAfterImportMenuOption(doDelete, remember)
        cameraInterface.deletePictures(doDelete, remember)
        notificationManager.hideNotification(notificationManager.idDeletePictures)
    }

    function startFirmwareUpdate() {
        showModalDialog("FIRMWARE_UPDATE")
        cameraInterface.startUpdate()
        updateActive = true
        notificationManager.hideNotification(notificationManager.idFirmwareUpdate)
    }

    function ignoreFirmwareUpdate() { cameraInterface.ignoreUpdate() }

    function appUpdateMessageResponse(update, closed) {
        if (!closed)
            notificationManager.hideNotification(notificationManager.idAppUpdateRequired)
        if (update)
            app.checkUpdate()
    }

    // The process-pictures hint is due while it was shown fewer than twice
    // and some picture has no perspective views yet.
    function shouldShowProcessPicturesDialog() {
        return app.NeedToShowFtu(ftuSections.batchProcessDialog) && nonParallaxPicturesCount() > 0
    }

    function nonParallaxPicturesCount() {
        if (!library || typeof library.getNonParallaxAllPicturesCount !== "function")
            return 0
        return library.getNonParallaxAllPicturesCount()
    }

    function showTryBatchProcessHint() {
        app.SetFtuUsage(ftuSections.batchProcessDialog, false)
        notificationManager.showNotification(notificationManager.idTryBatchProcess)
    }

    // Menu commands: the view toggles always act, the others only while the
    // grid or the picture view takes input.
    function editMenuSelectAll() {
        if (interactionAllowed && !inPicView)
            thumbnailView.selectAllPictures()
    }
    function editMenuClearSelection() {
        if (interactionAllowed && selectionArea)
            selectionArea.clearSelection()
    }
    function editMenuDelete() {
        if (!interactionAllowed)
            return
        if (inPicView)
            pictureView.updateThumbnailAction()
        showDeleteConfirmation()
    }
    function pictureMenuRotateClockwise() {
        if (!interactionAllowed)
            return
        if (inPicView)
            pictureView.rotatePictureAction(true)
        else
            thumbnailView.rotatePictures(true)
    }
    function pictureMenuRotateCounterclockwise() {
        if (!interactionAllowed)
            return
        if (inPicView)
            pictureView.rotatePictureAction(false)
        else
            thumbnailView.rotatePictures(false)
    }
    function pictureMenuView() {
        if (interactionAllowed && !inPicView)
            thumbnailView.actionView()
    }
    function pictureMenuStar() {
        if (!interactionAllowed)
            return
        if (inPicView)
            pictureView.starPictureAction()
        else
            thumbnailView.actionStar()
    }
    function pictureMenuShare() {
        if (!interactionAllowed)
            return
        if (inPicView)
            pictureView.updateThumbnailAction()
        uploadSelectedPictures()
    }
    function viewMenuShowAll() {
        if (interactionAllowed)
            setAllPicturesMode(true)
    }
    function viewMenuShowStarred() {
        if (interactionAllowed)
            setStarMode(true)
    }
    function viewMenuShowParallax() {
        if (interactionAllowed)
            setParallaxMode(true)
    }
    function viewMenuToggleShowStarredIcons() { setShowStarIcons(!showStarIcon) }
    function viewMenuToggleShowPSIcons() { setShowPSIcons(!showParallaxIcon) }
    function viewMenuToggleShowPictureDepth() { showDepthIndicators = !showDepthIndicators }
    function viewMenuShowFilters() { bottomBar.toggleFiltersShown() }
    function viewMenuShowInfo() { bottomBar.toggleInfoShown() }
    function eventMenuExpandAll() {
        if (interactionAllowed && !inPicView)
            thumbnailView.expandOrCollapseAllEvents(true)
    }
    function eventMenuCollapseAll() {
        if (interactionAllowed && !inPicView)
            thumbnailView.expandOrCollapseAllEvents(false)
    }
    function toggleStarOnPics() {
        if (interactionAllowed)
            pictureMenuStar()
    }
    function moveSelectedPicsToNewEvent(newEventIndex) {
        if (interactionAllowed && !inPicView)
            thumbnailView.moveSelectedPicsToNewEvent(newEventIndex)
    }
    function contextMenuOpened() {
        if (interactionAllowed)
            thumbnailView.cancelDragOperation()
    }
    function setShowStarIcons(show) { showStarIcon = show }
    function setShowPSIcons(show) { showParallaxIcon = show }

    // Opening and closing a picture -------------------------------------------

    // Flies the grid's thumbnail to the picture view's picture.
    function animatePictureIn(pic) {
        topBar.closeMenus()
        animThumbClip.sourceItem = pic
        animThumb.thumbSource = pic.thumbSource
        animThumb.size = pic.size
        animThumb.rotation = pic.rotation
        animThumb.hasParallaxInPicture = pic.hasParallaxInPicture
        animThumb.scrimOpacity = busyScrimOpacity
        var from = pic.mapToItem(animThumbClip, 0, 0)
        var target = pictureView.getPictureScenePosition()
        var to = animThumbClip.mapFromItem(null, target.x, target.y)
        animThumb.x = from.x
        animThumb.y = from.y
        animIn.toX = to.x - kThumbnailBorderWidth
        animIn.toY = to.y - kThumbnailBorderWidth
        animIn.toSize = pictureView.currentPictureSize
        animThumb.visible = true
        pic.opacity = 0.00001
        inThumbAnimation = true
        animIn.start()
    }

    // Flies the closed picture back to its thumbnail in the grid.
    function animatePictureOut(pic, closedThumbSrc) {
        animThumbClip.sourceItem = pic
        var from = pictureView.getPictureScenePosition()
        var start = animThumbClip.mapFromItem(null, from.x, from.y)
        var to = pic.mapToItem(animThumbClip, 0, 0)
        animThumb.thumbSource = closedThumbSrc ? closedThumbSrc : pic.thumbSource
        animThumb.size = pictureView.currentPictureSize
        animThumb.rotation = pic.rotation
        animThumb.hasParallaxInPicture = pic.hasParallaxInPicture
        animThumb.scrimOpacity = pic.showScrim ? busyScrimOpacity : 0
        animThumb.x = start.x - kThumbnailBorderWidth
        animThumb.y = start.y - kThumbnailBorderWidth
        animOut.toX = to.x
        animOut.toY = to.y
        animOut.toSize = pic.size
        thumbnailView.internalOpacity = 0
        pic.opacity = 0.00001
        animThumb.visible = true
        animOutPending = true
    }

    property bool animOutPending: false

    function resetAnimatedThumbnail() {
        animThumb.visible = false
        thumbnailView.internalOpacity = 1
        if (animThumbClip.sourceItem && animThumbClip.sourceItem !== animThumb)
            animThumbClip.sourceItem.opacity = 1
        animThumbClip.sourceItem = animThumb
        inThumbAnimation = false
        thumbnailView.inAnimation = false
    }

    SequentialAnimation {
        id: animIn
        property real toX: 0
        property real toY: 0
        property real toSize: 0
        ScriptAction { script: thumbnailView.inAnimation = true }
        NumberAnimation {
            target: thumbnailView; property: "internalOpacity"; to: 0
            duration: 0.65 * ostrevin.picAnimDuration; easing.type: Easing.Linear
        }
        ParallelAnimation {
            NumberAnimation { target: animThumb; property: "x"; to: animIn.toX; duration: ostrevin.picAnimDuration; easing.type: Easing.InOutQuad }
            NumberAnimation { target: animThumb; property: "y"; to: animIn.toY; duration: ostrevin.picAnimDuration; easing.type: Easing.InOutQuad }
            NumberAnimation { target: animThumb; property: "size"; to: animIn.toSize; duration: ostrevin.picAnimDuration; easing.type: Easing.InOutQuad }
        }
        ScriptAction {
            script: {
                ostrevin.state = "PICVIEW"
                app.ShowPlayer()
                // The player covers the picture's place now. Left shown, the
                // flown thumbnail would stay there above the picture view and
                // show wherever the picture moves away from (a panel opening,
                // a smaller window), and behind the dialogs; where the player
                // stays hidden (a broken picture) it would cover the view's
                // own mark.
                animThumb.visible = false
                ostrevin.inThumbAnimation = false
                thumbnailView.inAnimation = false
            }
        }
    }

    SequentialAnimation {
        id: animOut
        property real toX: 0
        property real toY: 0
        property real toSize: 0
        ScriptAction {
            script: {
                app.HidePlayer()
                ostrevin.inThumbAnimation = true
                thumbnailView.inAnimation = true
            }
        }
        ParallelAnimation {
            NumberAnimation { target: animThumb; property: "x"; to: animOut.toX; duration: ostrevin.picAnimDuration; easing.type: Easing.InOutQuad }
            NumberAnimation { target: animThumb; property: "y"; to: animOut.toY; duration: ostrevin.picAnimDuration; easing.type: Easing.InOutQuad }
            NumberAnimation { target: animThumb; property: "size"; to: animOut.toSize; duration: ostrevin.picAnimDuration; easing.type: Easing.InOutQuad }
        }
        NumberAnimation {
            target: thumbnailView; property: "internalOpacity"; to: 1
            duration: 0.65 * ostrevin.picAnimDuration; easing.type: Easing.Linear
        }
        ScriptAction {
            script: {
                ostrevin.resetAnimatedThumbnail()
                app.DisconnectPlayerFromController()
            }
        }
    }

    // Start-up ----------------------------------------------------------------

    Component.onCompleted: {
        server.initialize()
        cameraInterface.setServerSession(server)
        selectionArea = thumbnailView.selectionArea
        selectionArea.sizeChanged.connect(function() { ostrevin.selectedCountChanged(selectionArea.size) })
        upload.selector = selectionArea
        deleteDialog.selector = selectionArea
        pictureView.selector = selectionArea
        ftuCheck.start()
    }

    // The first-time check, half a second after start: the welcome tutorial
    // while it is due, else the process-pictures hint, else the filters-panel
    // hint; every start counts towards the filters-panel hint.
    Timer {
        id: ftuCheck
        interval: 500
        repeat: false
        property bool done: false
        onTriggered: {
            if (app.NeedToShowFtu(ftuSections.welcomeTutorial))
                ostrevin.showWelcomeTutorial(true)
            else if (ostrevin.shouldShowProcessPicturesDialog())
                ostrevin.showTryBatchProcessHint()
            else if (app.NeedToShowFtu(ftuSections.filtersPanel))
                notificationManager.showNotification(notificationManager.idTryFiltersPanel)
            app.SetFtuUsage(ftuSections.filtersPanel, false)
            signin.setServerName(server.server)
            done = true
        }
    }

    // Gestures of the main window ---------------------------------------------

    onSwipeGesture: function(horizontal, vertical, angle) {
        if (vertical !== 0 || !pictureView.allowInteraction)
            return
        if (horizontal === 1)
            pictureView.goToNextPic()
        else if (horizontal === -1)
            pictureView.goToPrevPic()
    }

    onZoomGesture: function(start, delta) {
        if (!thumbnailView.allowInteraction)
            return
        var slider = bottomBar.eventViewSlider
        if (start)
            zoomSize = slider.value
        slider.value = Math.max(0, Math.min(zoomSize + zoomAccelFactor * delta, slider.maxValue))
    }

    onFpsUpdated: function(show, fps) {
        fpsLabel.visible = show
        fpsLabel.fps = fps
    }

    // The web session ---------------------------------------------------------

    ServerSession {
        id: server
    }

    Connections {
        target: server
        function onFacebookInfoUpdated() {
            if (topBar.isLoggedIn)
                topBar.updateFB(server.facebookAccessToken, server.facebookUid)
        }
        function onLoginSuccessful(fullName) {
            topBar.loggedIn(fullName, server.facebookAccessToken, server.facebookUid)
            if (ostrevin.state === "SIGNIN_PENDINGUPLOAD")
                ostrevin.uploadSelectedPictures()
            else if (ostrevin.state === "SIGNIN")
                ostrevin.closeModalDialog()
        }
        function onLoginFailure(errorMessage) {
            signin.errorText = errorMessage
            signin.pendingLogin = false
        }
        function onRegisterFailure(errorMessage) {
            signin.signupErrorText = errorMessage
            signin.pendingRegisteration = false
        }
        // The dialog clears its pending flag itself: an unknown Facebook user
        // is signed up at once, which keeps it set.
        function onFacebookLoginFailure(errorMessage) {
            signin.facebookLoginFailure(errorMessage)
        }
        function onLocaleSuccessful(countryList) {
            signin.getCountries(countryList)
        }
        function onUploadProgress(uid, text, percentage) {
            ostrevin.updateProgress(uid, text, percentage)
        }
        function onUploadTimeRemaining(uid, seconds) {
            if (uid === upload.uid)
                upload.secondsRemaining = seconds
        }
        function onUploadComplete(uid) {
            progressManager.removeProgressBar(uid)
            var name = server.getUploadName(uid)
            var url = server.getUploadUrl(uid)
            var posted = server.uploadPostedToFacebook(uid)
            if (uid === upload.uid && upload.visible)
                upload.setComplete(name, url, posted, server.facebookUid)
            notificationManager.showCustomNotification(notificationManager.idUploadComplete, true, {
                "name": name, "url": url, "facebookUid": posted ? server.facebookUid : ""
            })
        }
        function onUploadCanceled(uid) {
            upload.uid = uid
            upload.setCanceled(server.getUploadUrl(uid))
            ostrevin.showModalDialog("UPLOAD_COMPLETE")
        }
        function onUploadFailure(uid, name, error) {
            progressManager.setInfoMessage(uid, qsTr("Failed to upload: ") + name, function() {
                upload.uid = uid
                ostrevin.showModalDialog("UPLOAD_COMPLETE")
            })
            upload.uid = uid
            upload.setError(error)
            ostrevin.showModalDialog("UPLOAD_COMPLETE")
        }
        function onLogCollectProgress(uid, text, percentage) {
            ostrevin.updateProgress(uid, text, percentage)
            progressManager.setCancelSlot(uid, function() { server.cancelRequest(uid) })
        }
        function onLogCollectComplete(uid) {
            progressManager.removeProgressBar(uid)
        }
        function onAuthenticationRequired() {
            topBar.loggedOut()
            ostrevin.showModalDialog("SIGNIN")
        }
        function onLoggedInChanged() {
            ostrevin.loginState(server.loggedIn)
            if (!server.loggedIn)
                topBar.loggedOut()
        }
        function onSupportedVersionsUpdated(uid) {
            if (app.appVersionSupported())
                return
            var id = notificationManager.idAppUpdateRequired
            if (notificationManager.notificationExists(id))
                notificationManager.updateNotificationData(id, { "type": "NORMAL" })
            else
                notificationManager.showCustomNotification(id, false, { "type": "NORMAL" })
        }
        function onStartUploadSelectedPictures(errorCode, errorMessage) {
            if (errorCode === 0) {
                upload.uid = server.upload(ostrevin.selectionArea, upload.name, upload.description, upload.publicStory,
                                           upload.postToFacebook, upload.facebookMessage)
                var uid = upload.uid
                progressManager.setCancelSlot(uid, function() { server.cancelRequest(uid) })
            } else if (errorCode === 1) {
                ostrevin.showModalDialog("SIGNIN_PENDINGUPLOAD")
            } else if (errorCode === 2) {
                upload.showError(qsTr("The upload was unsuccessful."), errorMessage, "FACEBOOK_SIGNIN")
            } else if (errorCode === 3) {
                ostrevin.uploadSelectedPictures()
                upload.showError(qsTr("The upload was unsuccessful."),
                                 qsTr("The Facebook account you were using has been disconnected. Please log in with Facebook again to post to your wall, or you can upload without sharing to Facebook."),
                                 "CONFIRM")
            }
        }
        function onInitComplete() {
            ostrevin.accountMenuEnabled = true
            app.UploadMetrics(server, false)
        }
        function onAssociateWithFacebookConfirmed(errorCode) {
            upload.associateWithFacebookContinue(errorCode)
        }
    }

    // The camera item ---------------------------------------------------------

    CameraInterface {
        id: cameraInterface
        objectName: "cameraInterface"
    }

    // Switches the grid's filter a little after an import told whether it
    // brought starred pictures.
    Timer {
        id: importModeSwitch
        interval: 400
        repeat: false
        property bool toStarred: false
        onTriggered: {
            if (toStarred)
                ostrevin.setStarMode(true)
            else
                ostrevin.setAllPicturesMode(true)
        }
    }

    Connections {
        target: cameraInterface
        function onCameraHasStarredPics(hasStarred, showNoStarsInline) {
            thumbnailView.cancelDragOperation()
            thumbnailView.positionViewForImport()
            if (ostrevin.state === "PICVIEW")
                return
            if (!hasStarred) {
                if (showNoStarsInline)
                    notificationManager.showNotification(notificationManager.idNoImportedStars)
                if (ostrevin.inStarMode || ostrevin.inParallaxMode) {
                    importModeSwitch.toStarred = false
                    importModeSwitch.restart()
                }
            } else {
                importModeSwitch.toStarred = true
                importModeSwitch.restart()
            }
        }
        function onCameraHasNoNewPics(showNoNewPicsInline) {
            if (showNoNewPicsInline)
                notificationManager.showNotification(notificationManager.idNoNewPix)
        }
        function onInsufficientImportDiskSpace(requiredMB) {
            ostrevin.handleInsufficientDiskSpace(requiredMB, "import", "and reconnect your camera.")
        }
        function onImportProgress(uid, text, percentage) {
            ostrevin.updateProgress(uid, text, percentage)
        }
        function onBackupStart(color) {
            cameraInterface.changeBackupStatus(true)
            ftuDialog.percentage = 0
            ftuDialog.error = false
            ftuDialog.spaceError = false
            ftuDialog.cameraColor = color
            var tutorialPending = app.NeedToShowFtu(ftuSections.welcomeTutorial) && !ostrevin.ftuInitialized
            if (!tutorialPending && !ostrevin.inParallaxFTU) {
                notificationManager.hideManager()
                ostrevin.showModalDialog("FTU")
            }
            ostrevin.ftuInProgressChanged(true)
        }
        function onBackupProgress(uid, text, percentage) {
            cameraInterface.changeBackupStatus(true)
            if (ostrevin.state === "FTU")
                notificationManager.hideManager()
            ftuDialog.percentage = percentage
        }
        function onBackupError(uid) {
            cameraInterface.changeBackupStatus(false)
            ftuDialog.error = true
            ostrevin.ftuInProgressChanged(false)
        }
        function onBackupInsufficientSpaceError(uid) {
            cameraInterface.changeBackupStatus(false)
            ftuDialog.error = true
            ftuDialog.spaceError = true
            ostrevin.ftuInProgressChanged(false)
        }
        function onBackupComplete(uid) {
            cameraInterface.changeBackupStatus(false)
            ftuDialog.percentage = 100
            ostrevin.ftuInProgressChanged(false)
        }
        function onImportError(uid, error) {
            progressManager.removeProgressBar(uid)
            if (ftuDialog.error)
                return
            notificationManager.showNotification(notificationManager.idImportFail)
            if (ostrevin.state === "PICVIEW" && pictureView.numPictures <= 0)
                ostrevin.state = "NORMAL"
        }
        function onDeleteError() {
            notificationManager.showNotification(notificationManager.idDeleteFail)
        }
        function onUpdateAvailable(version, relnotes) {
            ostrevin.showFirmwareNotification({ "type": "NORMAL", "version": version, "releaseNotesUrl": relnotes })
        }
        function onUpdateRequired(lowBattery) {
            var type = lowBattery ? "REQUIRED_LOW_BATTERY"
                                  : app.isConnectedToNetwork() ? "REQUIRED" : "REQUIRED_NO_CONNECTION"
            ostrevin.showFirmwareNotification({ "type": type })
        }
        function onOstrevinUpdateRequired() {
            var id = notificationManager.idAppUpdateRequired
            var data = { "type": app.isConnectedToNetwork() ? "REQUIRED" : "REQUIRED_NO_CONNECTION" }
            if (notificationManager.notificationExists(id))
                notificationManager.updateNotificationData(id, data)
            else
                notificationManager.showCustomNotification(id, false, data)
        }
        function onUpdateLost() {
            notificationManager.hideNotification(notificationManager.idFirmwareUpdate)
        }
        function onUpdateProgress(uid, shortText, text, percentage) {
            ostrevin.updateProgress(uid, shortText, percentage)
            firmwareUpdateDialog.percentage = percentage
            firmwareUpdateDialog.longMessage = text
            if (percentage >= 100)
                ostrevin.updateActive = false
        }
        function onUpdateError(error) {
            ostrevin.updateProgress("fwupdater", qsTr("Update failed"), 100)
            ostrevin.updateActive = false
            ostrevin.showModalDialog("FIRMWARE_UPDATE_ERROR")
        }
        function onReadyToDelete() {
            notificationManager.showNotification(notificationManager.idDeletePictures)
        }
        function onDeleteLost() {
            notificationManager.hideNotification(notificationManager.idDeletePictures)
        }
        function onProgressComplete(uid) {
            progressManager.removeProgressBar(uid)
        }
        function onBadCameraAttached() {
            notificationManager.showNotification(notificationManager.idBadCamera)
        }
        function onAllowFTUCompletion() {
            if (ostrevin.ftuInitialized && !ostrevin.inParallaxFTU && ostrevin.shouldShowProcessPicturesDialog())
                ostrevin.showTryBatchProcessHint()
        }
    }

    // The firmware offer, updated in place when it shows already.
    function showFirmwareNotification(data) {
        var id = notificationManager.idFirmwareUpdate
        if (notificationManager.notificationExists(id))
            notificationManager.updateNotificationData(id, data)
        else
            notificationManager.showCustomNotification(id, false, data)
    }

    // The views, back to front ------------------------------------------------

    EventView {
        id: thumbnailView
        objectName: "thumbnailView"
        z: 0
        anchors { top: topBar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        footerHeight: bottomBar.height
        sizeSlider: bottomBar.eventViewSlider
        server: ostrevin.session
        onVisibleChanged: {
            if (!visible)
                ostrevin.resetAnimatedThumbnail()
        }
    }

    PictureView {
        id: pictureView
        objectName: "pictureView"
        z: 1
        anchors.fill: parent
        opacity: 0
        visible: opacity !== 0
        headerHeight: topBar.height
        footerHeight: bottomBar.height
        Behavior on opacity { NumberAnimation { duration: ostrevin.transitionDuration } }
        onVisibleChanged: {
            if (!visible && ostrevin.animOutPending) {
                ostrevin.animOutPending = false
                animOut.start()
            }
        }
        onFilterInProgressChanged: ostrevin.appFilterInProgress(filterInProgress)
    }

    Item {
        id: animThumbClip
        z: 2
        clip: true
        anchors { top: topBar.bottom; left: parent.left; right: parent.right; bottom: bottomBar.top }
        property var sourceItem: animThumb
        Thumbnail {
            id: animThumb
            objectName: "animatedThumbnail"
            visible: false
        }
    }

    NotificationManager {
        id: notificationManager
        z: 3
        anchors { top: parent.top; topMargin: 25; right: parent.right; rightMargin: 1 }
    }

    BottomBar {
        id: bottomBar
        z: 4
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        eventViewOpacity: ostrevin.inPicView ? 0 : 1
        picViewOpacity: ostrevin.inPicView ? 1 : 0
        selector: ostrevin.selectionArea
        picViewAllowInteraction: pictureView.allowInteraction
        enableProcessing: !pictureView.currentPic.showParallaxIcon && !pictureView.filterInProgress
        processing: pictureView.currentPic.busy && !pictureView.filterInProgress
        picViewReverseRotate: pictureView.rotateReverse
        onEventViewStarAction: thumbnailView.actionStar()
        onPicViewRotateAction: pictureView.rotatePictureAction(bottomBar.picViewReverseRotate)
        onPicViewStarAction: pictureView.starPictureAction()
        onPicViewUpdateThumbnail: pictureView.updateThumbnailAction()
        onProcessForParallax: {
            var requiredMB = app.ProcessForParallax(1)
            if (requiredMB > 0)
                ostrevin.handleInsufficientParallaxProcessingDiskSpace(requiredMB)
        }
        onInfoShownChanged: function(pressed) { ostrevin.infoStateChanged(pressed) }
        onFiltersShownChanged: function(pressed) {
            if (pressed)
                app.SetFtuUsage(ftuSections.filtersPanel, true)
            ostrevin.filterStateChanged(pressed)
        }
    }

    TopBar {
        id: topBar
        z: 4
        anchors { left: parent.left; right: parent.right; top: parent.top }
        eventViewOpacity: ostrevin.inPicView ? 0 : 1
        picViewOpacity: ostrevin.inPicView ? 1 : 0
        picIndex: pictureView.currPicIndex
        picCount: pictureView.numPictures
        server: ostrevin.session
        onLogin: ostrevin.signInAction()
        onLogout: server.logout()
        onAllPicturesToggled: function(on) {
            if (on)
                ostrevin.setAllPicturesMode(true)
        }
        onStarredPicturesToggled: function(on) {
            if (on)
                ostrevin.setStarMode(true)
        }
        onParallaxPicturesToggled: function(on) {
            if (on)
                ostrevin.setParallaxMode(true)
        }
        onPicViewGoBack: pictureView.goBack(true)
    }

    // The frame counter's report, and the run's modes.
    Text {
        id: fpsLabel
        objectName: "fpsLabel"
        z: 5
        property int fps: 0
        visible: false
        anchors { bottom: parent.bottom; bottomMargin: 3; horizontalCenter: parent.horizontalCenter }
        text: "FPS: " + fps
        textFormat: Text.PlainText
        font.family: "Arial"
        font.pixelSize: 14
        font.bold: true
        color: fps === 0 ? "black" : fps < 25 ? "red" : fps < 45 ? "yellow" : "green"
    }

    Text {
        id: modeLabel
        z: 5
        anchors { bottom: parent.bottom; bottomMargin: 3; left: parent.left; leftMargin: 3 }
        text: (debugMode ? "D" : "") + (dynamicMode ? "Y" : "")
        textFormat: Text.PlainText
        font.family: "Arial"
        font.pixelSize: 14
        font.bold: true
        color: ostrevin.textNormalColor
    }

    // The dimming layer and the modal dialogs ---------------------------------

    Rectangle {
        id: veil
        objectName: "modalVeil"
        z: 100
        anchors.fill: parent
        color: "#90000000"
        visible: false
        property Item activeDialog: null

        onVisibleChanged: {
            if (visible) {
                veilFadeOut.stop()
                veilFadeIn.restart()
            }
        }

        // A dialog that replaces another while the layer shows gets the focus
        // at once; the first one after the fade-in.
        function focusActiveDialog() {
            if (visible && !veilFadeIn.running && activeDialog) {
                veil.focus = true
                activeDialog.forceActiveFocus()
            }
        }

        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: function(wheel) { wheel.accepted = true }
        }

        SigninDialog {
            id: signin
            objectName: "signinDialog"
            anchors.centerIn: parent
            server: ostrevin.session
            onCanceled: ostrevin.closeModalDialog()
        }

        UploadDialog {
            id: upload
            objectName: "uploadDialog"
            anchors.centerIn: parent
            server: ostrevin.session
            onCancel: {
                progressManager.removeProgressBar(uid)
                server.cancelRequest(uid)
            }
            onClose: {
                progressManager.removeProgressBar(uid)
                ostrevin.closeModalDialog()
            }
            onHide: ostrevin.closeModalDialog()
            onStart: server.checkLoginStatusForUpload(postToFacebook)
            onRetry: {
                ostrevin.closeModalDialog()
                server.restartRequest(uid)
            }
            onAssociateWithFacebook: function(accessToken) { server.associateWithFacebook(accessToken) }
        }

        DeleteDialog {
            id: deleteDialog
            objectName: "deleteDialog"
            anchors.centerIn: parent
            selector: ostrevin.selectionArea
            onCanceled: {
                if (ostrevin.eventDeleteMode && ostrevin.selectionArea)
                    ostrevin.selectionArea.clearSelection()
                ostrevin.closeModalDialog()
            }
            onConfirmed: ostrevin.deleteConfirmed()
        }

        FirmwareUpdateDialog {
            id: firmwareUpdateDialog
            anchors.centerIn: parent
            cancelable: cameraInterface.updateCancelable
            onCanceled: {
                cameraInterface.cancelUpdate()
                progressManager.removeProgressBar("fwupdater")
                ostrevin.closeModalDialog()
            }
            onConfirmed: ostrevin.closeModalDialog()
        }

        FirmwareUpdateErrorDialog {
            id: firmwareUpdateErrorDialog
            anchors.centerIn: parent
            onConfirmed: ostrevin.closeModalDialog()
        }

        AboutDialog {
            id: aboutDialog
            anchors.centerIn: parent
            onClose: ostrevin.closeModalDialog()
        }

        ParallaxGenericHelpDialog {
            id: depthHelpDialog
            anchors.centerIn: parent
            mainImageObject.source: "../images/depth_indicator_main.png"
            mainImageObject.x: 10
            onClose: ostrevin.closeModalDialog()
        }

        ParallaxGenericHelpDialog {
            id: filterHelpDialog
            anchors.centerIn: parent
            mainImageObject.source: "../images/filter_help_main.png"
            onClose: ostrevin.closeModalDialog()
        }

        ProcessPicturesDialog {
            id: processPicturesDialog
            anchors.centerIn: parent
            onClose: ostrevin.closeModalDialog()
        }

        MetadataDialog {
            id: metadataDialog
            anchors.centerIn: parent
            onClose: ostrevin.closeModalDialog()
        }

        FtuDialog {
            id: ftuDialog
            anchors.centerIn: parent
            onClose: ostrevin.closeModalDialog()
        }

        FtuParallaxDialog {
            id: ftuParallaxDialog
            anchors.centerIn: parent
            onClose: ostrevin.closeModalDialog()
        }

        LibraryCorrupt {
            id: libraryCorrupt
            anchors.centerIn: parent
            onClosed: {
                ostrevin.closeModalDialog()
                notificationManager.showManager()
            }
        }
    }

    NumberAnimation {
        id: veilFadeIn
        target: veil
        property: "opacity"
        from: 0
        to: 1
        duration: 200
        onFinished: veil.focusActiveDialog()
    }

    SequentialAnimation {
        id: veilFadeOut
        NumberAnimation { target: veil; property: "opacity"; to: 0; duration: 200 }
        ScriptAction { script: ostrevin.finishCloseModalDialog() }
    }
}
