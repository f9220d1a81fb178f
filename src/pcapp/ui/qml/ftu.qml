// Stand-in for FtuDialog, the camera's first backup: what the main view uses
// of it (colour, progress, errors, show, close). Its own work replaces this
// file.
import QtQuick

Item {
    id: dialog
    width: 630
    height: 500
    visible: false
    property string cameraColor: "red"
    property real percentage: 0
    property bool error: false
    property bool spaceError: false
    signal close()
    function show(v) {
        if (v) {
            percentage = 0
            error = false
            spaceError = false
        }
        visible = v
    }
}
