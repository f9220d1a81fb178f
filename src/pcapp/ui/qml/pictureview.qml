// The picture view: one picture of a story large in the middle (drawn by the
// player widget over the PictureViewer item), its neighbours in the carousel
// behind it, and the side panel with the picture's information or the
// creative filters. Moves come from the keys, clicks on side pictures and
// the main view; held arrows repeat them faster, and keys pressed during a
// move queue further moves.
import QtQuick
import com.kelvo.qml

FocusScope {
    id: pictureView

    property var selector: null
    property Item emptyPic: emptyThumbnail
    property Item currentPic: emptyThumbnail
    property int footerHeight: 0
    property int headerHeight: 0
    property bool currentPicValid: false
    property int numPictures: 0
    property int currPicIndex: currentPic ? currentPic.picIndex : 0
    property alias currentPicture: mainPicture
    property alias currentPictureSize: mainPicture.height
    readonly property bool allowInteraction: ostrevin.state === "PICVIEW" && !ostrevin.inThumbAnimation
                                             && !carousel.animating && !panelSlide.running
                                             && !infoPanel.lambdaFieldFocus
    property int mainPicMinBorderPadding: 80
    property int mainPictureMaximumSize: 1080
    readonly property bool enablePaintOptimization: visible && opacity === 1.0 && carousel.animating
    property var deletedPicture: 0
    property bool hideMainPic: false
    property bool rotateReverse: false
    property bool infoShown: false
    property bool filtersShown: false
    property bool leftPressed: false
    property bool rightPressed: false
    property int animationQueue: 0
    property int picAnimDuration: 400
    property real animSpeedFactor: 1.0
    property real maxAnimSpeed: 2.0
    property real animSpeedStep: 0.20
    property alias filterInProgress: mainPicture.filterInProgress
    // The duration of the last move started, in whole milliseconds.
    property int lastMoveDuration: 0

    signal cancelEdof()
    signal setCurrentPicture(var curPic)

    // --- Functions the main view and the menus call -------------------------

    function setPicture(pic) {
        if (!pic)
            return
        carousel.eventModel = pic.parentEvent ? pic.parentEvent.eventDataModel : null
        carousel.starredMode = ostrevin.inStarMode
        carousel.parallaxMode = ostrevin.inParallaxMode
        carousel.pictureList = pic.parent
        carousel.currentIndex = pic.indexInEvent
        currentPic = pic
        currentPicValid = true
    }
    function deletePicture() {
        closePicture()
        carousel.animateRemovePicture(true)
    }
    function moveDuration() { return Math.floor(picAnimDuration / animSpeedFactor) }
    function moveForward() {
        lastMoveDuration = moveDuration()
        carousel.animateToNextPicture(lastMoveDuration)
    }
    function moveBack() {
        lastMoveDuration = moveDuration()
        carousel.animateToPrevPicture(lastMoveDuration)
    }
    function goToNextPic() {
        if (carousel.canMoveForward()) {
            closePicture()
            moveForward()
        }
    }
    function goToPrevPic() {
        if (carousel.canMoveBack()) {
            closePicture()
            moveBack()
        }
    }
    function clearSelection() {
        if (selector && typeof selector.clearSelection === "function")
            selector.clearSelection()
    }
    function isRealPicture(pic) { return pic && pic.objectName === "ImageThumbnail" }
    function goBack(keepSelection) {
        cancelEdof()
        clearSelection()
        if (currentPic && currentPic !== emptyPic)
            ostrevin.setThumbInView(currentPic)
        ostrevin.state = "NORMAL"
        if (keepSelection && isRealPicture(currentPic))
            currentPic.setSelected(true)
    }
    function getPictureScenePosition() { return mainPicture.getScenePos() }
    function closePicture() {
        cancelEdof()
        return mainPicture.closePicture()
    }
    function rotatePictureAction(clockwise) {
        if (clockwise)
            mainPicture.decrementTurns()
        else
            mainPicture.incrementTurns()
    }
    function setParallax(parallax) { infoPanel.parallaxEnabled = parallax }
    function parallaxPictureAction(hasParallax) { infoPanel.parallaxEnabled = hasParallax }
    function selectCurrentPicture() {
        if (!isRealPicture(currentPic))
            return
        clearSelection()
        currentPic.setSelected(true)
        setCurrentPicture(currentPic)
        app.pictureSelected(currentPic.picturePtr)
    }
    function starPictureAction() {
        if (!currentPic || currentPic === emptyPic)
            return
        if (ostrevin.inStarMode) {
            carousel.animateRemovePicture(false)
            return
        }
        if (currentPic.star)
            starAnimation.animateStarOff()
        else
            starAnimation.animateStarOn()
        infoPanel.starred = !currentPic.star
        currentPic.toggleStar()
    }
    function updateThumbnailAction() {
        if (currentPic && currentPic !== emptyPic)
            mainPicture.updateThumbnail()
    }
    function setEdofState(edof) {
        if (internalMode)
            mainPicture.inEdofMode = edof
    }
    function picDoesExist() { return mainPicture.fullSizeImageExists() }
    function hasSelection() {
        return selector && typeof selector.getNumberOfSelectedItems === "function"
               ? selector.getNumberOfSelectedItems() > 0 : false
    }
    function raiseSpeed() {
        if (animSpeedFactor < maxAnimSpeed)
            animSpeedFactor += animSpeedStep
    }
    function pictureAt(index) {
        var grid = carousel.pictureList
        if (grid && typeof grid.getPositionedItemByIndex === "function") {
            var item = grid.getPositionedItemByIndex(index)
            if (item)
                return item
        }
        return emptyPic
    }

    // --- The picture in view ------------------------------------------------

    onCurrentPicChanged: {
        cancelEdof()
        selectCurrentPicture()
        if (!currentPic || currentPic === emptyPic)
            return
        if (typeof currentPic.readDetails === "function")
            currentPic.readDetails()
        infoPanel.captionText = currentPic.pictureCaption
        infoPanel.infoDate = currentPic.pictureDateString
        infoPanel.infoIso = currentPic.pictureIso
        infoPanel.infoFNumber = currentPic.pictureFNumber
        infoPanel.infoShutter = currentPic.pictureShutterSpeed
        infoPanel.infoFocalLength = currentPic.pictureFocalLength
        infoPanel.infoCreativeMode = currentPic.pictureCreativeMode
        infoPanel.starred = currentPic.star
        infoPanel.pictureDepthType = currentPic.pictureDepthType
        infoPanel.infoManualShutter = currentPic.pictureManualShutter
        infoPanel.infoManualIso = currentPic.pictureManualIso
        infoPanel.infoNdFilter = currentPic.pictureNdFilter
        infoPanel.parallaxEnabled = currentPic.showParallaxIcon
        infoPanel.highlightFilter(currentPic.pictureFilter)
    }
    Connections {
        target: pictureView.currentPic
        ignoreUnknownSignals: true
        function onPictureDepthTypeChanged() { infoPanel.pictureDepthType = pictureView.currentPic.pictureDepthType }
        function onProgressChanged() { mainPicture.setBusyProgress(pictureView.currentPic.busy, pictureView.currentPic.progress) }
        function onBusyChanged() { mainPicture.setBusyProgress(pictureView.currentPic.busy, pictureView.currentPic.progress) }
    }
    onVisibleChanged: {
        if (!visible)
            currentPic = emptyPic
        hideMainPic = false
    }
    onEnablePaintOptimizationChanged: app.setPictureViewMode(enablePaintOptimization)
    Component.onCompleted: carousel.linkViewerSignals(mainPicture)

    Connections {
        target: ostrevin
        function onInfoStateChanged(shown) {
            pictureView.infoShown = shown
            if (shown) {
                pictureView.filtersShown = false
                infoPanel.state = "INFO"
            }
        }
        function onFilterStateChanged(shown) {
            pictureView.filtersShown = shown
            if (shown) {
                pictureView.infoShown = false
                infoPanel.state = "FILTERS"
            }
        }
    }

    // --- Keys ---------------------------------------------------------------

    Keys.onPressed: function(event) {
        var editing = infoPanel.inEditMode
        var mods = event.modifiers & ~Qt.KeypadModifier
        var ctrl = (mods & Qt.ControlModifier) !== 0
        var plain = mods === Qt.NoModifier
        var arrowHeld = leftPressed || rightPressed
        if (event.key === (lfePosix ? Qt.Key_Alt : Qt.Key_Shift)) {
            rotateReverse = true
            return
        }
        if (event.key === Qt.Key_R && ctrl && !editing && allowInteraction) {
            if (mods & Qt.AltModifier)
                mainPicture.decrementTurns()
            else
                mainPicture.incrementTurns()
            event.accepted = true
        } else if (event.key === Qt.Key_Space && (plain || mods === Qt.ControlModifier) && !editing
                   && allowInteraction && hasSelection()) {
            starPictureAction()
            event.accepted = true
        } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && ctrl && !editing
                   && allowInteraction && hasSelection()) {
            updateThumbnailAction()
            ostrevin.uploadSelectedPictures()
            event.accepted = true
        } else if (event.key === Qt.Key_I && ctrl && !editing && allowInteraction) {
            ostrevin.viewMenuShowInfo()
            event.accepted = true
        } else if ((event.key === Qt.Key_Delete || event.key === Qt.Key_Backspace)
                   && (plain || mods === Qt.ControlModifier) && !editing && allowInteraction) {
            updateThumbnailAction()
            ostrevin.showDeleteConfirmation()
            event.accepted = true
        } else if (event.key === Qt.Key_Escape) {
            if (plain && allowInteraction && !arrowHeld) {
                goBack(true)
            } else if (animationQueue !== 0 || arrowHeld) {
                animationQueue = 0
                leftPressed = false
                rightPressed = false
                animSpeedFactor = 1.0
            }
            event.accepted = true
        } else if ((event.key === Qt.Key_Right || event.key === Qt.Key_Left) && plain && !arrowHeld) {
            var right = event.key === Qt.Key_Right
            if (allowInteraction) {
                if (editing) {
                    event.accepted = false
                    return
                }
                rightPressed = right
                leftPressed = !right
                animSpeedFactor = 1.0
                if (right)
                    goToNextPic()
                else
                    goToPrevPic()
            } else if (right) {
                if (animationQueue < 0) {
                    animationQueue = 1
                    animSpeedFactor = 1.0
                } else {
                    animationQueue += 1
                    raiseSpeed()
                }
            } else {
                if (animationQueue > 0) {
                    animationQueue = -1
                    animSpeedFactor = 1.0
                } else {
                    animationQueue -= 1
                    raiseSpeed()
                }
            }
            event.accepted = true
        }
    }
    Keys.onReleased: function(event) {
        if (event.key === (lfePosix ? Qt.Key_Alt : Qt.Key_Shift))
            rotateReverse = false
        var mods = event.modifiers & ~Qt.KeypadModifier
        if (mods !== Qt.NoModifier || event.isAutoRepeat)
            return
        if (event.key === Qt.Key_Right)
            rightPressed = false
        else if (event.key === Qt.Key_Left)
            leftPressed = false
    }

    // --- Layout -------------------------------------------------------------

    Item {
        id: carouselArea
        objectName: "carouselArea"
        anchors { top: parent.top; topMargin: pictureView.headerHeight; bottom: parent.bottom
                  bottomMargin: pictureView.footerHeight; left: parent.left; right: infoPanel.left }

        Carousel {
            id: carousel
            objectName: "carousel"
            anchors.fill: parent
            z: 4
            visible: pictureView.visible
            carouselWidth: carouselArea.width
            carouselHeight: mainPicture.height
            spacing: 10
            sidePicSizeRatio: 0.3
            sidePicOpacity: 0.15
            sidePicOverhang: 0.3
            busyScrimOpacity: ostrevin.busyScrimOpacity
            busyScrimColor: ostrevin.busyScrimColor
            busyScrimFadeTime: pictureView.picAnimDuration
            backgroundColor: ostrevin.color
            pictureReflections: false

            property var pictureList: 0
            property var unstarredPicture: 0
            property int newCenterPicOffset: 0
            property bool removalIsDelete: false

            onVisibleChanged: {
                if (!visible)
                    close()
            }
            Component.onCompleted: linkViewerSignals(mainPicture)

            function animateRemovePicture(isDeleteOp) {
                var pic = pictureView.currentPic
                newCenterPicOffset = pic.hasNext ? 1 : (pic.hasPrev ? -1 : 0)
                removalIsDelete = isDeleteOp
                if (isDeleteOp) {
                    pictureView.deletedPicture = pic.picturePtr
                    unstarredPicture = 0
                } else {
                    unstarredPicture = pic
                    pictureView.deletedPicture = 0
                }
                animateDeletePicture(2 * pictureView.picAnimDuration)
            }

            onAnimationCompleted: {
                var pv = pictureView
                if (pv.leftPressed && canMoveBack()) {
                    if (pv.animationQueue !== 0)
                        pv.animationQueue += 1
                    pv.raiseSpeed()
                    pv.moveBack()
                } else if (pv.rightPressed && canMoveForward()) {
                    if (pv.animationQueue !== 0)
                        pv.animationQueue -= 1
                    pv.raiseSpeed()
                    pv.moveForward()
                } else if (pv.animationQueue > 0) {
                    if (canMoveForward()) {
                        pv.animationQueue -= 1
                        pv.moveForward()
                    } else {
                        pv.animationQueue = 0
                    }
                } else if (pv.animationQueue < 0) {
                    if (canMoveBack()) {
                        pv.animationQueue += 1
                        pv.moveBack()
                    } else {
                        pv.animationQueue = 0
                    }
                }
                if (!animating)
                    pv.animSpeedFactor = 1.0
            }

            onDeleteAnimationFinished: function(shift) {
                var pv = pictureView
                var next = shift > 0 ? pv.pictureAt(currentIndex + shift)
                         : shift < 0 ? pv.pictureAt(currentIndex) : pv.emptyPic
                if (removalIsDelete) {
                    pv.clearSelection()
                    pv.currentPic = pv.emptyPic
                    library.deletePicture(pv.deletedPicture)
                    pv.deletedPicture = 0
                    pv.numPictures -= 1
                } else if (unstarredPicture) {
                    pv.clearSelection()
                    pv.currentPic = pv.emptyPic
                    unstarredPicture.updateData("starred", false)
                    unstarredPicture = 0
                    pv.numPictures -= 1
                }
                pv.currentPic = next
                if (shift === 0) {
                    pv.hideMainPic = true
                    pv.currentPicValid = false
                    pv.goBack(false)
                }
            }

            onPlayerNeedsNewPicture: function(index) {
                var next = pictureView.pictureAt(index)
                if (next === pictureView.currentPic)
                    pictureView.currentPic = pictureView.emptyPic
                pictureView.currentPic = next
            }
        }

        MouseArea {
            id: carouselClicks
            objectName: "carouselClicks"
            z: 4.5
            width: carousel.width
            height: mainPicture.height
            anchors.verticalCenter: parent.verticalCenter
            enabled: pictureView.allowInteraction
            onClicked: function(mouse) {
                var pv = pictureView
                var r = carousel.processClickAt(mouse.x, mouse.y)
                pv.animationQueue = 0
                if (r > 1)
                    pv.animationQueue += r - 1
                else if (r < -1)
                    pv.animationQueue += r + 1
                pv.animSpeedFactor = Math.min(pv.maxAnimSpeed, 1.0 + Math.abs(pv.animationQueue) * pv.animSpeedStep)
                if (r < 0) {
                    pv.closePicture()
                    pv.moveBack()
                } else if (r > 0) {
                    pv.closePicture()
                    pv.moveForward()
                }
            }
        }

        PictureViewer {
            id: mainPicture
            objectName: "mainPicture"
            z: 5
            anchors.centerIn: parent
            readonly property int imageSize: Math.max(0, Math.min(pictureView.mainPictureMaximumSize,
                2 * Math.round(Math.min(carouselArea.width - 2 * pictureView.mainPicMinBorderPadding,
                                        carouselArea.height - 2 * pictureView.mainPicMinBorderPadding) / 2)))
            width: imageSize
            height: imageSize
            onImageSizeChanged: setSize(imageSize, imageSize)
            visible: !carousel.animating && !pictureView.hideMainPic && !ostrevin.inThumbAnimation
            onVisibleChanged: {
                if (visible)
                    app.ShowPlayer()
                else
                    starAnimation.cancel()
            }
            pictureThumbnail: pictureView.currentPic.thumbSource
            pictureLambda: pictureView.currentPic.defaultLambda
            processing: pictureView.currentPic.busy
            proModeEnabled: proMode
            scrimOpacity: (pictureView.currentPic.showScrim || edofBusy) ? ostrevin.busyScrimOpacity : 0.0
            Behavior on scrimOpacity {
                enabled: mainPicture.visible
                NumberAnimation { duration: pictureView.picAnimDuration / 2 }
            }
            scrimColor: ostrevin.busyScrimColor
            onResized: carousel.viewResized()
            onInfoText: function(text) { infoPanel.lambdaText = text }
            onDemodStatus: function(status) { infoPanel.demodText = status }
            Component.onCompleted: {
                setSize(imageSize, imageSize)
                carousel.linkViewerSignals(mainPicture)
            }

            StarAnimation {
                id: starAnimation
                readonly property real starScale: Math.max(0.40, Math.min(1.0, mainPicture.imageSize / 900))
                x: 10 * starScale
                y: 10 * starScale
                transformOrigin: Item.TopLeft
                scale: starScale
            }

            Item {
                anchors.fill: parent
                visible: pictureView.currentPic.broken
                Image {
                    id: brokenIcon
                    anchors { horizontalCenter: parent.horizontalCenter; verticalCenter: parent.verticalCenter
                              verticalCenterOffset: -30 }
                    source: "../images/exclamation_mark_icon.png"
                }
                Text {
                    anchors { horizontalCenter: parent.horizontalCenter; top: brokenIcon.bottom; topMargin: 20 }
                    text: "Bad news...this picture is broken."
                    textFormat: Text.PlainText
                    font { family: "Arial"; pixelSize: 20; bold: true }
                    color: "#fff"
                }
            }
        }

        // Delayed: opening the picture changes its row in the library (its
        // progress, its depth score), and the row's thumbnail then writes its
        // picture again; written at once, that would re-enter this very write.
        // Once the events of the moment are handled, the value is the final
        // one (the picture's depth included) and it is written once.
        Binding {
            target: mainPicture
            property: "picturePtr"
            value: pictureView.currentPicValid ? pictureView.currentPic.picturePtr : null
            delayed: true
        }

        Binding { target: app; property: "playerX"; value: mainPicture.x; when: mainPicture.visible && ostrevin.state === "PICVIEW"; restoreMode: Binding.RestoreNone }
        Binding { target: app; property: "playerY"; value: mainPicture.y + ostrevin.topBarHeight; when: mainPicture.visible && ostrevin.state === "PICVIEW"; restoreMode: Binding.RestoreNone }
        Binding { target: app; property: "playerWidth"; value: mainPicture.width; when: mainPicture.visible && ostrevin.state === "PICVIEW"; restoreMode: Binding.RestoreNone }
        Binding { target: app; property: "playerHeight"; value: mainPicture.height; when: mainPicture.visible && ostrevin.state === "PICVIEW"; restoreMode: Binding.RestoreNone }

        Connections {
            target: app
            ignoreUnknownSignals: true
            function onDepthToggled() { mainPicture.toggleDepth() }
            function onRefocusTypeToggled() { mainPicture.toggleRefocusType() }
            function onHighQualityRefocusToggled() { mainPicture.toggleHighQualityRefocus() }
        }
    }

    InfoPanel {
        id: infoPanel
        objectName: "infoPanel"
        width: 360
        anchors { top: parent.top; topMargin: pictureView.headerHeight - 1; bottom: parent.bottom
                  bottomMargin: pictureView.footerHeight }
        property real offset: (pictureView.infoShown || pictureView.filtersShown) ? width - 1 : 0
        Behavior on offset { NumberAnimation { id: panelSlide; duration: 350; easing.type: Easing.InCubic } }
        x: pictureView.width - offset
        parentContainer: pictureView
        filtersEnabled: !mainPicture.scrimVisible && (!pictureView.currentPic.busy || mainPicture.filterInProgress)
                        && pictureView.allowInteraction
        filtersEnabledAnimDuration: pictureView.picAnimDuration / 2
        lambdaText: mainPicture.getInfoText()
        onFilterChanged: function(hasFilter, filterName) { mainPicture.applyFilterToPicture(filterName) }
        onLambdaTextAccepted: {
            mainPicture.setLambda(parseFloat(lambdaText))
            pictureView.forceActiveFocus()
        }
        onCaptionComitted: {
            pictureView.forceActiveFocus()
            if (pictureView.currentPic !== pictureView.emptyPic) {
                pictureView.currentPic.pictureCaption = captionText
                pictureView.currentPic.updateData("caption", captionText)
            }
        }
        onCaptionInputCanceled: pictureView.forceActiveFocus()
    }

    // Takes a press only while the view lacks focus, and gives it focus.
    MouseArea {
        anchors.fill: parent
        z: 10
        enabled: !pictureView.activeFocus
        onPressed: function(mouse) {
            pictureView.forceActiveFocus()
            mouse.accepted = false
        }
    }

    Thumbnail {
        id: emptyThumbnail
        objectName: "emptyPic"
        visible: false
    }
}
