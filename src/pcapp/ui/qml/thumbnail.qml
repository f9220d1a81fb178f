// Stand-in for Thumbnail, the library's picture: the properties the main view
// copies into its animated thumbnail and reads from the picture in view. Its
// own work replaces this file.
import QtQuick

Item {
    id: thumbnail
    objectName: "ImageThumbnail"
    property string thumbSource: ""
    property real size: 100
    property bool hasParallaxInPicture: false
    property bool showParallaxIcon: false
    property real scrimOpacity: 0
    property bool showScrim: false
    property bool busy: false
    property bool broken: false
    property var picturePtr: null
    width: size
    height: size
}
