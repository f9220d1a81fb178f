// The welcome tutorial: three pages around the player, which shows the
// tutorial's picture inside the dialog and plays each page's demonstration.
// The player's geometry before the dialog opened comes back when it closes.
import QtQuick
import com.kelvo.qml

Item {
    id: dialog
    width: 594
    height: 653
    visible: false
    state: "STARTUP"
    property bool isFTUExperience: false
    property bool isRunning: false
    readonly property bool firstTimeUser: app.IsFirstTimeUse()
    property real savedPlayerX: 0
    property real savedPlayerY: 0
    property real savedPlayerWidth: 0
    property real savedPlayerHeight: 0
    readonly property bool playerFollows: visible && ostrevin.state === "FTU_PARALLAX"

    signal close()

    function show(v) {
        if (v) {
            // Saved before the player starts to follow the dialog.
            savedPlayerX = app.playerX
            savedPlayerY = app.playerY
            savedPlayerWidth = app.playerWidth
            savedPlayerHeight = app.playerHeight
            visible = true
            isRunning = true
            app.LoadPlayerFtu(-1)
            state = "WELCOME"
            app.ShowPlayer()
        } else {
            if (isRunning) {
                isRunning = false
                state = "CLEANUP"
                app.HidePlayer()
                // The player stops following the dialog before it goes back.
                visible = false
                app.playerX = savedPlayerX
                app.playerY = savedPlayerY
                app.playerWidth = savedPlayerWidth
                app.playerHeight = savedPlayerHeight
            }
            visible = false
        }
    }
    function pageOf(name) {
        return { "STARTUP": -1, "WELCOME": 0, "REFOCUS": 1, "PERSPECTIVE_SHIFT": 2, "CLEANUP": 3 }[name]
    }
    onStateChanged: {
        if (state !== "STARTUP")
            app.LoadPlayerFtu(pageOf(state))
    }

    states: [
        State { name: "STARTUP" },
        State { name: "WELCOME" },
        State { name: "REFOCUS" },
        State { name: "PERSPECTIVE_SHIFT" },
        State { name: "CLEANUP" }
    ]

    BorderImage {
        anchors.fill: parent
        source: "../images/parallaxFTU_main_bg.png"
        border { left: 30; top: 30; right: 30; bottom: 30 }
    }

    Item {
        id: playerArea
        objectName: "playerArea"
        x: 7
        y: 7
        width: dialog.width - 14
        height: width
    }
    Binding { target: app; property: "playerX"; value: dialog.x + playerArea.x; when: dialog.playerFollows; restoreMode: Binding.RestoreNone }
    Binding { target: app; property: "playerY"; value: dialog.y + playerArea.y; when: dialog.playerFollows; restoreMode: Binding.RestoreNone }
    Binding { target: app; property: "playerWidth"; value: playerArea.width; when: dialog.playerFollows; restoreMode: Binding.RestoreNone }
    Binding { target: app; property: "playerHeight"; value: playerArea.height; when: dialog.playerFollows; restoreMode: Binding.RestoreNone }

    ImageButton {
        id: previousArrow
        objectName: "previousArrow"
        anchors { left: parent.left; leftMargin: 20; bottom: parent.bottom; bottomMargin: 25 }
        width: 20
        height: 20
        visible: dialog.state === "REFOCUS" || dialog.state === "PERSPECTIVE_SHIFT"
        normalImageSource: "../images/parallaxFTU_arrow_previous.png"
        onAction: dialog.state = dialog.state === "PERSPECTIVE_SHIFT" ? "REFOCUS" : "WELCOME"
    }
    ImageButton {
        id: nextArrow
        objectName: "nextArrow"
        anchors { right: parent.right; rightMargin: 20; bottom: parent.bottom; bottomMargin: 25 }
        width: 20
        height: 20
        visible: (dialog.state === "WELCOME" && dialog.firstTimeUser) || dialog.state === "REFOCUS"
        normalImageSource: "../images/parallaxFTU_arrow_next.png"
        onAction: dialog.state = dialog.state === "WELCOME" ? "REFOCUS" : "PERSPECTIVE_SHIFT"
    }
    Row {
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 30 }
        spacing: 8
        visible: dialog.firstTimeUser
        Repeater {
            model: 3
            delegate: Image {
                source: dialog.pageOf(dialog.state) === index ? "../images/parallaxFTU_dot_on.png"
                                                               : "../images/parallaxFTU_dot_off.png"
            }
        }
    }
    BorderButton {
        id: button
        objectName: "tutorialButton"
        anchors { right: nextArrow.left; rightMargin: 15; verticalCenter: nextArrow.verticalCenter }
        label: dialog.isFTUExperience ? qsTr("Next") : qsTr("Done")
        labelFontSize: 13
        visible: (dialog.state === "WELCOME" && !dialog.firstTimeUser) || dialog.state === "PERSPECTIVE_SHIFT"
        onAction: {
            if (dialog.isFTUExperience)
                app.SetFtuUsage(ftuSections.welcomeTutorial, true)
            if (ostrevin.shouldShowProcessPicturesDialog()
                    && (!dialog.firstTimeUser || ostrevin.cameraIntf.isCameraWorkCompleted())) {
                app.SetFtuUsage(ftuSections.batchProcessDialog, false)
                ostrevin.showProcessPicturesDialog(true, 0)
                return
            }
            dialog.close()
        }
    }
}
