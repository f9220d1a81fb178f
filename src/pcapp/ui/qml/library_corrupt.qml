// Stand-in for LibraryCorrupt: what the main view uses of it (show, complete,
// closed). Its own work replaces this file.
import QtQuick

Item {
    id: dialog
    width: 530 + 40
    height: 175 + 40
    visible: false
    property bool done: false
    property int restoredCount: 0
    signal closed()
    function show(v) {
        if (v)
            done = false
        visible = v
    }
    function complete(count) {
        done = true
        restoredCount = count
    }
}
