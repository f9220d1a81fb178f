// Stand-in for Thumbnail, the library's picture: the properties the main view
// copies into its animated thumbnail and the picture view reads from the
// picture in view, and the calls it makes on it. Its own work replaces this
// file.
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
    property real progress: 0
    property bool broken: false
    property var picturePtr: null
    property int picIndex: 0
    property int indexInEvent: 0
    property var parentEvent: null
    property bool hasNext: false
    property bool hasPrev: false
    property bool star: false
    property real defaultLambda: 0
    property string pictureFilter: ""
    property string pictureCaption: ""
    property string pictureDateString: ""
    property string pictureIso: ""
    property string pictureFNumber: ""
    property string pictureShutterSpeed: ""
    property string pictureFocalLength: ""
    property string pictureCreativeMode: ""
    property int pictureDepthType: -1
    property bool pictureManualShutter: false
    property bool pictureManualIso: false
    property bool pictureNdFilter: false
    property bool selected: false
    function setSelected(on) { selected = on }
    function toggleStar() { star = !star }
    function updateData(role, value) {}
    width: size
    height: size
}
