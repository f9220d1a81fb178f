// Stand-in for ProcessPicturesDialog: what the main view uses of it (its mode,
// the selection's size, show, close). Its own work replaces this file.
import QtQuick

Item {
    id: dialog
    width: 590
    height: 650
    visible: false
    property bool isFTUExperience: false
    property int numSelectedPictures: 0
    signal close()
    function show(v) { visible = v }
    Keys.onEscapePressed: close()
}
