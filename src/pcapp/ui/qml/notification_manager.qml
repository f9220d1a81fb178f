// The notification panel at the top right: notifications side by side in a
// row that scrolls one page (530 px) at a time, a close button, and paging
// arrows with "n of count" while there are two or more. The main view raises
// notifications by id; each id has one standard notification (the factory
// table below), and an id is shown once unless duplicates are asked for.
import QtQuick

Item {
    id: manager

    readonly property int idNoImportedStars: 0
    readonly property int idNoNewPix: 1
    readonly property int idNoPics: 2
    readonly property int idNoStars: 3
    readonly property int idCorruptLibrary: 4
    readonly property int idImportFail: 5
    readonly property int idDeleteFail: 6
    readonly property int idFirmwareUpdate: 7
    readonly property int idDeletePictures: 8
    readonly property int idUploadComplete: 9
    readonly property int idBadCamera: 10
    readonly property int idInsufficientImportDiskSpace: 11
    readonly property int idLibraryReprocess: 12
    readonly property int idAppUpdateRequired: 13
    readonly property int idNewerLibrary: 14
    readonly property int idTryBatchProcess: 15
    readonly property int idNoParallax: 16
    readonly property int idTryFiltersPanel: 17
    readonly property int idDiskWriteError: 18
    readonly property int idLibraryInUse: 19

    property int notificationWidth: 530
    property int index: 0
    property int indexToDelete: -1
    property bool isHidingNotification: false

    readonly property int count: row.children.length
    // Set while a closed notification waits for its page scroll to end.
    property bool deleteAfterScroll: false

    width: 530 + 40
    height: 175 + 40
    opacity: 0
    visible: !ostrevin.playerVisible
    // A fully transparent panel must not swallow clicks meant for the
    // thumbnails under it.
    enabled: opacity > 0

    // The factory: id -> function(data) answering the new item (or null).
    readonly property var factory: ({
        0: function(data) { return message(data, "notification_starred.png",
            qsTr("Did you know that you can star pictures on the camera?"),
            qsTr("Don't forget your favorites. Next time star pictures on the camera and these will import first.")) },
        1: function(data) { return message(data, "notification_usb.png",
            qsTr("Your camera is connected, but there are no new pictures to import."),
            qsTr("What to do? Disconnect that camera from your computer and get out there, in the wide world, and take new pictures!")) },
        2: function(data) { return message(data, "notification_about.png",
            qsTr("There are no pictures to display."),
            qsTr("No pictures yet? Time to start exploring with the Kelvo camera. See you back here soon.")) },
        3: function(data) { return message(data, "notification_starred.png",
            qsTr("You haven't starred any pictures."),
            qsTr("Star the pictures you like best: starred pictures are quick and easy to share on the Kelvo web site.")) },
        4: function(data) { return message(data, "notification_alert.png",
            qsTr("Uh oh. Your picture library is corrupted."),
            qsTr("Please contact our friendly Kelvo Support team ") + link(qsTr("here"), "/r/mac/support-home")) },
        5: function(data) { return message(data, "notification_alert.png",
            qsTr("Uh oh. Your import failed."),
            qsTr("Try unplugging and re-plugging in your camera at both ends. If this doesn't work, ")
                + link(qsTr("check here"), "/r/mac/import-failed")) },
        6: function(data) { return message(data, "notification_alert.png",
            qsTr("Uh oh. The delete request failed. "),
            qsTr("You can delete the pictures directly on the camera. If you have questions, ")
                + link(qsTr("check here"), "/r/mac/delete-failed")) },
        7: function(data) { return create(fwUpdateComponent, data) },
        8: function(data) { return create(deletePicsComponent, data) },
        9: function(data) { return create(uploadComponent, data) },
        10: function(data) { return message(data, "notification_alert.png",
            qsTr("Uh oh. We're unable to connect to your camera."),
            qsTr("Please try one of the following: reconnecting your camera, restarting your computer, or reinstalling the Kelvo Desktop Application.")) },
        11: function(data) { return message(data, "notification_usb.png",
            data ? String(data.title) : "", data ? String(data.body) : "") },
        12: function(data) { return message(data, "notification_alert.png",
            qsTr("We need to reprocess your pictures."),
            qsTr("To improve your pictures, we need to reprocess all of your pictures.  This may take a while, but it's worth the wait.")) },
        13: function(data) { return create(appUpdateComponent, data) },
        14: function(data) { return message(data, "notification_alert.png",
            qsTr("Kelvo Desktop is out of date"),
            qsTr("Your library was created from a newer version of Kelvo Desktop and can not be opened.") + "<br>"
                + qsTr("Please click ") + "\"" + qsTr("Check for Update...") + "\""
                + qsTr(" in the Kelvo application menu to update your software.")) },
        15: function(data) { return create(tryBatchProcessComponent, data) },
        16: function(data) { return message(data, "notification_parallaxed.png",
            qsTr("You need to process pictures for Perspective Shift"),
            qsTr("To unlock Perspective Shift in your living pictures, you will need to re-process existing pictures and process new ones after they import.")) },
        17: function(data) { return create(tryFiltersPanelComponent, data) },
        18: function(data) { return message(data, "notification_alert.png",
            qsTr("Cannot write to the device on which the Kelvo library is located."),
            qsTr("Please contact our friendly Kelvo Support team ") + link(qsTr("here"), "/r/mac/support-home")) },
        19: function(data) { return message(data, "notification_alert.png",
            qsTr("Another program is using your library."),
            qsTr("Nothing in it was changed. Close the other program, then restart the Kelvo Desktop Application to open your library.")) }
    })

    function link(text, path) {
        return "<a href=\"" + ostrevin.makerSite + path + "\" style=\"color:#4CACFF; text-decoration:none\">"
               + text + "</a>"
    }

    function message(data, icon, title, body) {
        return create(messageComponent, data, { "icon": icon, "title": title, "body": body })
    }

    function create(component, data, extra) {
        var properties = extra || {}
        properties.userData = data === undefined ? null : data
        properties.width = notificationWidth
        if (component.status !== Component.Ready) {
            console.warn("notification not made: " + component.errorString())
            return null
        }
        return component.createObject(row, properties)
    }

    function itemAt(i) { return row.children[i] }

    function find(id) {
        for (var i = 0; i < row.children.length; ++i) {
            if (row.children[i].uid == id)
                return i
        }
        return -1
    }

    // Takes the item out of the row at once (the count is right) and destroys
    // it shortly after: an immediate destroy did not take effect for items
    // made from camera events.
    function removeAt(i) {
        var item = row.children[i]
        if (i === indexToDelete) {
            closeAnimation.stop()
            deleteAfterScroll = false
            indexToDelete = -1
        } else if (indexToDelete > i) {
            --indexToDelete
        }
        item.parent = holder
        item.destroy(1)
    }

    function showNotification(id) { showCustomNotification(id, false, null) }

    function showCustomNotification(id, allowDuplicates, data) {
        finishScroll()
        var existing = find(id)
        // One shown again while it fades out is replaced, not lost.
        if (!allowDuplicates && existing >= 0 && existing === index && existing !== indexToDelete)
            return
        if (!allowDuplicates && existing >= 0) {
            removeAt(existing)
            if (existing < index)
                --index
        }
        var make = factory[id]
        if (make) {
            var item = make(data)
            if (item)
                item.uid = String(id)
        }
        if (count === 0)
            return
        if (opacity === 0)
            fadeIn()
        index = count - 1
        scrollTo(index * notificationWidth)
    }

    function close() {
        if (closeAnimation.running || indexToDelete >= 0 || count === 0)
            return
        finishScroll()
        indexToDelete = index
        var item = itemAt(index)
        item.closed()
        if (indexToDelete < 0)
            return // the answer to closed removed it already
        if (count === 1) {
            deleteClosed()
            return
        }
        itemFade.target = item
        closeAnimation.start()
    }

    // After the closed item faded: page to a neighbour, deleting it when the
    // scroll ends.
    function pageAfterClose() {
        if (indexToDelete < 0)
            return
        index = indexToDelete === count - 1 ? indexToDelete - 1 : indexToDelete + 1
        deleteAfterScroll = true
        scrollTo(index * notificationWidth)
    }

    function deleteClosed() {
        var gone = indexToDelete
        if (gone < 0 || gone >= count)
            return
        removeAt(gone)
        if (count === 0) {
            index = 0
            hideManager()
        } else if (gone > count - 1) {
            index = count - 1
        } else {
            if (gone === 0)
                flick.contentX = 0
            if (index > gone)
                --index
        }
        indexToDelete = -1
        showIndex()
    }

    // After a removal the panel shows the item at index.
    function showIndex() {
        index = Math.max(0, Math.min(index, count - 1))
        flick.contentX = index * notificationWidth
    }

    function hideNotification(id) {
        if (isHidingNotification)
            return
        isHidingNotification = true
        finishScroll()
        var existing = find(id)
        if (existing >= 0 && existing === index) {
            close()
        } else if (existing >= 0) {
            itemAt(existing).closed()
            // The answer to closed may have removed it already.
            existing = find(id)
            if (existing >= 0) {
                removeAt(existing)
                if (existing < index)
                    --index
                if (count === 0)
                    hideManager()
                showIndex()
            }
        }
        isHidingNotification = false
    }

    function notificationResponded(id) {
        for (var i = 0; i < row.children.length; ++i) {
            var item = row.children[i]
            if (item.uid == id && "responded" in item)
                item.responded = true
        }
    }

    function notificationExists(id) { return find(id) >= 0 }

    function getNotificationData(id) {
        var existing = find(id)
        return existing >= 0 ? itemAt(existing).userData : null
    }

    function updateNotificationData(id, data) {
        for (var i = 0; i < row.children.length; ++i) {
            if (row.children[i].uid == id)
                row.children[i].userData = data
        }
    }

    function fadeIn() {
        fadeOutAnimation.stop()
        fadeInAnimation.start()
    }

    function showManager() {
        if (count > 0 && opacity < 1 && !fadeInAnimation.running)
            fadeIn()
    }

    function hideManager() {
        if (opacity > 0 && !fadeOutAnimation.running) {
            fadeInAnimation.stop()
            fadeOutAnimation.start()
        }
    }

    function previous() {
        if (index > 0 && !scrollAnimation.running) {
            --index
            scrollTo(Math.max(0, flick.contentX - notificationWidth))
        }
    }

    function next() {
        if (index + 1 < count && !scrollAnimation.running) {
            ++index
            scrollTo(Math.min((count - 1) * notificationWidth, flick.contentX + notificationWidth))
        }
    }

    function scrollTo(x) {
        scrollAnimation.stop()
        scrollAnimation.from = flick.contentX
        scrollAnimation.to = x
        scrollAnimation.start()
    }

    // Ends a running scroll where it was going (and a pending delete with
    // it), so that a change of the row starts from a settled panel.
    function finishScroll() {
        if (!scrollAnimation.running)
            return
        scrollAnimation.stop()
        flick.contentX = scrollAnimation.to
        if (deleteAfterScroll) {
            deleteAfterScroll = false
            deleteClosed()
        }
    }

    BorderImage {
        anchors.fill: parent
        source: "../images/popup_background.png"
        border { left: 30; top: 30; right: 30; bottom: 30 }
    }

    Item {
        id: area
        x: 20
        y: 20
        width: manager.notificationWidth
        height: 175
        clip: true

        // Keeps clicks and the context menu from the views under the panel.
        MouseArea {
            objectName: "MouseArea"
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
        }

        Flickable {
            id: flick
            objectName: "notificationRow"
            anchors.fill: parent
            interactive: false
            contentWidth: Math.max(width, row.width)
            contentHeight: height

            Row {
                id: row
                height: 175
                // The row shrinks: keep the content within it.
                onWidthChanged: {
                    var last = Math.max(0, (manager.count - 1) * manager.notificationWidth)
                    if (flick.contentX > last)
                        flick.contentX = last
                }
            }
        }

        Item {
            id: holder
            visible: false
        }

        ImageButton {
            objectName: "closeButton"
            anchors { top: parent.top; topMargin: 5; right: parent.right; rightMargin: 5 }
            normalImageSource: "../images/close_button_normal.png"
            pressedImageSource: "../images/close_button_activated.png"
            hoverImageSource: "../images/close_button_hover.png"
            onAction: manager.close()
        }

        Row {
            objectName: "pagingRow"
            anchors { right: parent.right; rightMargin: 30; bottom: parent.bottom; bottomMargin: 20 }
            spacing: 10
            visible: manager.count >= 2

            ImageButton {
                objectName: "previousButton"
                anchors.verticalCenter: parent.verticalCenter
                active: manager.index > 0
                opacity: active ? 1 : 0.3
                normalImageSource: "../images/notification_arrow_left.png"
                onAction: manager.previous()
            }

            Text {
                objectName: "pageText"
                anchors.verticalCenter: parent.verticalCenter
                text: (manager.index + 1) + " of " + manager.count
                color: "#606060"
                font.family: "Arial"
                font.pixelSize: 12
                font.bold: true
            }

            ImageButton {
                objectName: "nextButton"
                anchors.verticalCenter: parent.verticalCenter
                active: manager.index + 1 < manager.count
                opacity: active ? 1 : 0.3
                normalImageSource: "../images/notification_arrow_right.png"
                onAction: manager.next()
            }
        }
    }

    NumberAnimation {
        id: fadeInAnimation
        target: manager
        property: "opacity"
        to: 1
        duration: 150
    }

    NumberAnimation {
        id: fadeOutAnimation
        target: manager
        property: "opacity"
        to: 0
        duration: 150
    }

    NumberAnimation {
        id: scrollAnimation
        target: flick
        property: "contentX"
        duration: 150
        onFinished: {
            if (manager.deleteAfterScroll) {
                manager.deleteAfterScroll = false
                manager.deleteClosed()
            }
        }
    }

    SequentialAnimation {
        id: closeAnimation
        NumberAnimation { id: itemFade; property: "opacity"; from: 1.0; to: 0.1; duration: 150 }
        ScriptAction { script: manager.pageAfterClose() }
    }

    Component { id: messageComponent; NotificationMessage {} }
    Component {
        id: deletePicsComponent
        NotificationDeletePics {}
    }
    Component { id: fwUpdateComponent; NotificationFwUpdate {} }
    Component { id: uploadComponent; NotificationUpload {} }
    property Component appUpdateComponent: Qt.createComponent("notification_app_update_required.qml")
    property Component tryBatchProcessComponent: Qt.createComponent("notification_try_batch_process.qml")
    property Component tryFiltersPanelComponent: Qt.createComponent("notification_try_filters_panel.qml")
}
