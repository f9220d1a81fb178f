// Processing pictures for perspective shift: one row per kind (try one or
// the selection, then starred, great depth and all pictures) with its count
// and estimated time; a row's button starts that kind. In tutorial mode it
// is a step of the welcome tutorial, which leads on to the depth help.
import QtQuick

Item {
    id: dialog

    property int numStarredPictures: 0
    property int numDepthPictures: 0
    property int numAllPictures: 0
    property int numSelectedPictures: 0
    property bool isFTUExperience: false
    // Seconds, read once: the estimate does not change within a session.
    property int numDurationToProcessSinglePicture: 0
    readonly property var enumProcessingType: ({ "tryOne": 0, "selected": 1, "starred": 2, "greatDepth": 3, "all": 4 })

    signal close()

    width: 590
    height: 650
    visible: false

    Component.onCompleted: numDurationToProcessSinglePicture = app.getDurationToProcessSinglePictureForParallax()

    function libraryCount(name) {
        return library && typeof library[name] === "function" ? library[name]() : 0
    }

    function show(v) {
        if (v) {
            numStarredPictures = libraryCount("getNonParallaxStarredPicturesCount")
            numDepthPictures = libraryCount("getNonParallaxGreatDepthPicturesCount")
            numAllPictures = libraryCount("getNonParallaxAllPicturesCount")
        }
        visible = v
    }

    function durationText(pictures) {
        var seconds = pictures * numDurationToProcessSinglePicture
        if (seconds <= 0)
            return qsTr("0 mins")
        var value
        var label
        if (seconds >= 3600) {
            value = Math.round(seconds / 3600)
            label = "hour"
        } else if (seconds >= 60) {
            value = Math.round(seconds / 60)
            label = "min"
        } else {
            return qsTr("< 1 min")
        }
        if (value > 1)
            label += "s"
        return value + " " + label
    }

    function rowBackground(position) {
        return ["process_dialog_row_single_bg_normal.png", "process_dialog_row_top_bg_normal.png",
                "process_dialog_row_middle_bg_normal.png", "process_dialog_row_bottom_bg_normal.png"][position]
    }

    // The tutorial's batch-process step is done (tutorial mode only).
    function markTutorialStep() {
        if (isFTUExperience)
            app.SetFtuUsage(1, true)
    }

    function process(kind) {
        var requiredMB = app.ProcessForParallax(kind)
        if (requiredMB > 0) {
            close()
            ostrevin.handleInsufficientParallaxProcessingDiskSpace(requiredMB)
            return
        }
        if (!ostrevin.inPicView) {
            if ("fadeTime" in thumbnailView)
                thumbnailView.fadeTime = 400
            ostrevin.setStarMode(false)
            ostrevin.setParallaxMode(true)
        }
        markTutorialStep()
        if (isFTUExperience)
            ostrevin.showDepthIndicatorEducationDialog()
        else
            close()
    }

    Keys.onEscapePressed: close()

    BorderImage {
        anchors.fill: parent
        source: "../images/popup_background.png"
        border { left: 30; top: 30; right: 30; bottom: 30 }
    }

    Image {
        objectName: "header"
        x: 20
        y: 20
        source: dialog.isFTUExperience ? "../images/process_dialog_header_ftu.png"
                                       : "../images/process_dialog_header_revisit.png"
    }

    Column {
        x: (dialog.width - 490) / 2
        y: 125

        ProcessPicturesRowElement {
            objectName: "tryOneRow"
            visible: dialog.isFTUExperience
            active: dialog.numAllPictures > 0
            backgroundImageName: dialog.rowBackground(0)
            foregroundImageName: "process_dialog_try_one.png"
            processingDuration: dialog.durationText(1)
            onBatchProcessButtonClick: dialog.process(dialog.enumProcessingType.tryOne)
        }

        ProcessPicturesRowElement {
            objectName: "selectedRow"
            visible: !dialog.isFTUExperience
            active: dialog.numSelectedPictures > 0
            numPictures: dialog.numSelectedPictures
            backgroundImageName: dialog.rowBackground(0)
            foregroundImageName: "process_dialog_selected_pictures.png"
            processingDuration: dialog.durationText(dialog.numSelectedPictures)
            onBatchProcessButtonClick: dialog.process(dialog.enumProcessingType.selected)
        }

        Item { width: 1; height: 17 }

        ProcessPicturesRowElement {
            objectName: "starredRow"
            active: dialog.numStarredPictures > 0
            numPictures: dialog.numStarredPictures
            backgroundImageName: dialog.rowBackground(1)
            foregroundImageName: "process_dialog_starred.png"
            processingDuration: dialog.durationText(dialog.numStarredPictures)
            onBatchProcessButtonClick: dialog.process(dialog.enumProcessingType.starred)
        }

        ProcessPicturesRowElement {
            objectName: "greatDepthRow"
            active: dialog.numDepthPictures > 0
            numPictures: dialog.numDepthPictures
            backgroundImageName: dialog.rowBackground(2)
            foregroundImageName: "process_dialog_great_depth.png"
            processingDuration: dialog.durationText(dialog.numDepthPictures)
            onBatchProcessButtonClick: dialog.process(dialog.enumProcessingType.greatDepth)
        }

        ProcessPicturesRowElement {
            objectName: "allRow"
            active: dialog.numAllPictures > 0
            numPictures: dialog.numAllPictures
            backgroundImageName: dialog.rowBackground(3)
            foregroundImageName: "process_dialog_all_pictures.png"
            processingDuration: dialog.durationText(dialog.numAllPictures)
            onBatchProcessButtonClick: dialog.process(dialog.enumProcessingType.all)
        }
    }

    Image {
        anchors { left: parent.left; bottom: parent.bottom }
        source: "../images/process_dialog_footer.png"
    }

    BorderButton {
        objectName: "nextButton"
        visible: dialog.isFTUExperience
        anchors { right: parent.right; rightMargin: 15; bottom: parent.bottom; bottomMargin: 12 }
        label: qsTr("Next")
        onAction: {
            dialog.markTutorialStep()
            ostrevin.showDepthIndicatorEducationDialog()
        }
    }

    ImageButton {
        objectName: "closeButton"
        anchors { top: parent.top; topMargin: 5; right: parent.right; rightMargin: 5 }
        normalImageSource: "../images/close_button_normal.png"
        pressedImageSource: "../images/close_button_activated.png"
        hoverImageSource: "../images/close_button_hover.png"
        onAction: {
            dialog.markTutorialStep()
            dialog.close()
        }
    }
}
