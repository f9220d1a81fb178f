// Shown while the library restores its pictures after damage: a spinner
// until the restore completes, then the outcome and a "Done" button. It
// cannot be closed before the restore is complete.
import QtQuick
import com.kelvo.qml

Item {
    id: dialog

    property bool done: false
    property string icon: "corrupt_library_icon.png"
    property string title: ""
    property string body: ""

    signal closed()

    objectName: "libraryCorruptDialog"
    width: 530 + 40
    height: 175 + 40
    visible: false

    function show(v) {
        if (v) {
            done = false
            icon = "corrupt_library_icon.png"
            title = qsTr("Your library has been corrupted.")
            body = qsTr("Unfortunately, your library has been corrupted. Don't worry, we are working on restoring it.")
        }
        visible = v
    }

    function complete(count) {
        done = true
        icon = "corrupt_library_icon_done.png"
        title = qsTr("Your library has been restored!")
        if (count === 0)
            body = qsTr("We have successfully repaired your library.")
        else
            body = qsTr("We have successfully repaired your library. %1 pictures were added to the \"Restored Pictures\" story, but you can re-organize them.").arg(count)
    }

    function finish() {
        if (done)
            closed()
    }

    BorderImage {
        anchors.fill: parent
        source: "../images/popup_background.png"
        border { left: 30; top: 30; right: 30; bottom: 30 }
    }

    NotificationMessage {
        objectName: "message"
        x: 20
        y: 20
        icon: dialog.icon
        title: dialog.title
        body: dialog.body
    }

    Spinner {
        objectName: "spinner"
        anchors { right: doneButton.left; rightMargin: 10; verticalCenter: doneButton.verticalCenter }
        width: sourceWidth
        height: sourceHeight
        visible: !dialog.done
        active: !dialog.done && dialog.visible
    }

    BorderButton {
        id: doneButton
        objectName: "doneButton"
        anchors { right: parent.right; rightMargin: 40; bottom: parent.bottom; bottomMargin: 35 }
        label: qsTr("Done")
        active: dialog.done
        disabledImageSource: "../images/button_gray_inactive.png"
        onAction: dialog.finish()
        Component.onCompleted: doneCursor()
        onActiveChanged: doneCursor()
        function doneCursor() { app.setCursorForObject(doneButton, active ? "PointingHandCursor" : "ArrowCursor") }
    }

    ImageButton {
        objectName: "closeButton"
        anchors { top: parent.top; topMargin: 25; right: parent.right; rightMargin: 25 }
        active: dialog.done
        normalImageSource: "../images/close_button_normal.png"
        pressedImageSource: "../images/close_button_activated.png"
        hoverImageSource: "../images/close_button_hover.png"
        onAction: dialog.finish()
    }
}
