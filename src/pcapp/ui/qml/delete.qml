// Stand-in for DeleteDialog: what the main view uses of it (the selection,
// show, its answers). Its own work replaces this file.
import QtQuick

Item {
    id: dialog
    width: 395 + 60
    height: 340 + 60
    visible: false
    property var selector: null
    property int index: -1
    property int total: 0
    signal canceled()
    signal confirmed()
    function show(v) {
        if (v) {
            index = 0
            total = selector ? selector.size : 0
        } else {
            focus = false
            index = -1
            total = 0
        }
        visible = v
    }
    Keys.onReturnPressed: confirmed()
    Keys.onEnterPressed: confirmed()
    Keys.onEscapePressed: canceled()
}
