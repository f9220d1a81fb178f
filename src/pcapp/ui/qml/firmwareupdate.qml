// Stand-in for FirmwareUpdateDialog: what the main view uses of it (progress,
// message, cancelable, show, its answers). Its own work replaces this file.
import QtQuick

Item {
    id: dialog
    width: 630
    height: 270
    visible: false
    property int percentage: 0
    property string longMessage: ""
    property bool cancelable: true
    signal canceled()
    signal confirmed()
    function show(v) {
        percentage = 0
        visible = v
    }
}
