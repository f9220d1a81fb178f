// Stand-in for FtuParallaxDialog, the welcome tutorial: what the main view uses
// of it (its mode, show, close). Its own work replaces this file.
import QtQuick

Item {
    id: dialog
    width: 594
    height: 653
    visible: false
    property bool isFTUExperience: false
    signal close()
    function show(v) { visible = v }
}
