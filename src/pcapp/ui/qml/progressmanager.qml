// The progress panel under the top bar: one line per running job (export,
// import, upload, firmware update), right-aligned on the panel's background.
// It fades in when a line comes while it is hidden, out when the last line
// goes, and slowly when the mouse leaves it while it showed by itself; the
// completion check sets allCompleted a moment after every line reached 100.
import QtQuick

Item {
    id: manager

    property bool allCompleted: true
    readonly property bool empty: list.children.length === 0
    property bool autoVisible: true
    readonly property int count: list.children.length

    width: Math.max(300, list.width + 10)
    height: list.y + list.height + 15
    opacity: 0
    // A fully transparent panel must not swallow clicks meant for the views
    // under it.
    enabled: opacity > 0

    // uid -> line, so that an update finds its line at once.
    property var lines: ({})

    function line(uid) { return lines[uid] || null }

    function lineFor(uid) {
        var existing = lines[uid]
        if (existing)
            return existing
        var made = lineComponent.createObject(list, { "uid": uid })
        made.canceled.connect(manager.removeProgressBar)
        lines[uid] = made
        return made
    }

    function forget(bar) {
        if (lines[bar.uid] === bar)
            delete lines[bar.uid]
    }

    // Called for every step of every job: it does no more than it must.
    function setProgress(uid, text, percentage) {
        var bar = lines[uid] || lineFor(uid)
        if (bar.text !== text)
            bar.text = text
        bar.percentage = percentage
        if (percentage >= 100) {
            completionCheck.restart()
        } else {
            if (completionCheck.running)
                completionCheck.stop()
            if (allCompleted)
                allCompleted = false
        }
    }

    function setInfoMessage(uid, text, slot) {
        var bar = lineFor(uid)
        bar.text = text
        bar.infoMessage = true
        bar.showInfo.connect(slot)
        completionCheck.restart()
    }

    function setCancelSlot(uid, slot) {
        var bar = lineFor(uid)
        bar.cancelable = true
        bar.canceled.connect(slot)
    }

    function removeProgressBar(uid) {
        var bar = line(uid)
        if (!bar)
            return
        forget(bar)
        // Out of the column at once, so that the panel counts right.
        bar.parent = holder
        bar.destroy()
    }

    function stopFadeOuts() {
        fadeOutAnimation.stop()
        slowFadeOutAnimation.stop()
    }

    function toggle() {
        if (opacity < 1) {
            stopFadeOuts()
            fadeInAnimation.start()
            autoVisible = false
        } else {
            fadeInAnimation.stop()
            fadeOutAnimation.start()
        }
    }

    function lineCountChanged() {
        // Read the column itself: `empty` may not have seen this change yet.
        if (list.children.length === 0) {
            fadeInAnimation.stop()
            slowFadeOutAnimation.stop()
            if (opacity > 0)
                fadeOutAnimation.start()
        } else if (opacity === 0) {
            autoVisible = true
            stopFadeOuts()
            fadeInAnimation.start()
        }
        completionCheck.restart()
    }

    BorderImage {
        anchors.fill: parent
        source: "../images/progress_panel_background.png"
        border { left: 10; top: 10; right: 10; bottom: 10 }
    }

    MouseArea {
        objectName: "MouseArea"
        x: list.x
        y: list.y
        width: list.width + 30
        height: list.height + 30
        hoverEnabled: true
        onExited: {
            if (manager.autoVisible && manager.opacity > 0) {
                fadeInAnimation.stop()
                slowFadeOutAnimation.start()
            }
        }
    }

    Column {
        id: list
        objectName: "progressLines"
        x: 5
        y: 15
        spacing: 0
        onChildrenChanged: manager.lineCountChanged()
    }

    Item {
        id: holder
        visible: false
    }

    Component {
        id: lineComponent
        ProgressBar {
            id: bar
            lozengeBackground: "transparent"
            // A finished line may close itself.
            Component.onDestruction: manager.forget(bar)
            // Right-aligned in the column.
            x: parent ? parent.width - width : 0
        }
    }

    Timer {
        id: completionCheck
        interval: 250
        onTriggered: {
            if (manager.allCompleted)
                return
            for (var i = 0; i < list.children.length; ++i) {
                var bar = list.children[i]
                if (bar.percentage < 100 && !bar.infoMessage)
                    return
            }
            manager.allCompleted = true
        }
    }

    NumberAnimation { id: fadeInAnimation; target: manager; property: "opacity"; to: 1; duration: 150 }
    NumberAnimation { id: fadeOutAnimation; target: manager; property: "opacity"; to: 0; duration: 150 }
    NumberAnimation { id: slowFadeOutAnimation; target: manager; property: "opacity"; to: 0; duration: 1000 }
}
