// Stand-in for ProgressManager: the functions the main view calls, over a
// plain table of the progress lines. Its own work replaces this file.
import QtQuick

Item {
    id: manager
    width: 300
    height: 0
    opacity: 0
    property bool allCompleted: true
    readonly property bool empty: Object.keys(lines).length === 0
    property bool autoVisible: true

    // uid -> {text, percentage, cancelable, infoMessage, slot}
    property var lines: ({})

    function line(uid) {
        var copy = Object.assign({}, lines)
        if (!copy[uid])
            copy[uid] = { "text": "", "percentage": 0, "cancelable": false, "infoMessage": false, "slot": null }
        return copy
    }
    function setProgress(uid, text, percentage) {
        var copy = line(uid)
        copy[uid].text = text
        copy[uid].percentage = percentage
        lines = copy
        allCompleted = false
    }
    function setInfoMessage(uid, text, slot) {
        var copy = line(uid)
        copy[uid].text = text
        copy[uid].infoMessage = true
        copy[uid].slot = slot
        lines = copy
    }
    function setCancelSlot(uid, slot) {
        var copy = line(uid)
        copy[uid].cancelable = true
        copy[uid].slot = slot
        lines = copy
    }
    function removeProgressBar(uid) {
        if (!lines[uid])
            return
        var copy = Object.assign({}, lines)
        delete copy[uid]
        lines = copy
    }
    function toggle() { opacity = opacity > 0 ? 0 : 1 }
}
