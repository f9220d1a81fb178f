// Stand-in for ParallaxGenericHelpDialog: its image, set by the main view, and
// show and close. Its own work replaces this file.
import QtQuick

Item {
    id: dialog
    width: 590
    height: 650
    visible: false
    property alias mainImageObject: mainImage
    signal close()
    function show(v) { visible = v }
    Keys.onEscapePressed: close()
    Image {
        id: mainImage
        y: 40
    }
}
