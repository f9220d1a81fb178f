// Stand-in for FirmwareUpdateErrorDialog: show and its answer. Its own work
// replaces this file.
import QtQuick

Item {
    id: dialog
    width: 630
    height: 250
    visible: false
    signal confirmed()
    function show(v) { visible = v }
}
