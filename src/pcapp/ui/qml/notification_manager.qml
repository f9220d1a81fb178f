// Stand-in for NotificationManager: the notification ids and the functions the
// main view calls, over a plain list of the notifications shown. Its own work
// replaces this file.
import QtQuick

Item {
    id: manager
    width: 530 + 40
    height: 175 + 40
    opacity: 0
    visible: !ostrevin.playerVisible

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
    property int notificationWidth: 530
    property int index: 0

    // The notifications in order: {id, data}.
    property var notifications: []

    function find(id) {
        for (var i = 0; i < notifications.length; ++i) {
            if (notifications[i].id == id)
                return i
        }
        return -1
    }
    function showNotification(id) { showCustomNotification(id, false, null) }
    function showCustomNotification(id, allowDuplicates, data) {
        var list = notifications.slice()
        var existing = find(id)
        if (!allowDuplicates && existing >= 0 && existing === index && opacity > 0)
            return
        if (!allowDuplicates && existing >= 0)
            list.splice(existing, 1)
        list.push({ "id": id, "data": data })
        notifications = list
        index = list.length - 1
        showManager()
    }
    function hideNotification(id) {
        var existing = find(id)
        if (existing < 0)
            return
        var list = notifications.slice()
        list.splice(existing, 1)
        notifications = list
        index = Math.max(0, Math.min(index, list.length - 1))
        if (list.length === 0)
            hideManager()
    }
    function notificationResponded(id) {}
    function notificationExists(id) { return find(id) >= 0 }
    function getNotificationData(id) {
        var existing = find(id)
        return existing >= 0 ? notifications[existing].data : null
    }
    function updateNotificationData(id, data) {
        var list = notifications.slice()
        for (var i = 0; i < list.length; ++i) {
            if (list[i].id == id)
                list[i] = { "id": id, "data": data }
        }
        notifications = list
    }
    function showManager() {
        if (notifications.length > 0)
            opacity = 1
    }
    function hideManager() { opacity = 0 }
    function previous() {}
    function next() {}
    function close() {}
}
