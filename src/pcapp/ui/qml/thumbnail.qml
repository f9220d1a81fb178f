// A picture of the library: the thumbnail item with what the story grid and
// the selection need of it (its place in the story and in the grid, the
// model's data), the scrim, depth and progress fades, and the hover pan.
import QtQuick
import com.kelvo.qml

ThumbnailItem {
    id: thumbnail

    property int indexInEvent: 0
    property Item parentEvent: null
    property int parentEventIndex: -1
    property bool hasPrev: false
    property bool hasNext: false
    property var nextPic: null
    property var prevPic: null
    property int picIndex: 0
    property string thumbSource: ""
    property real defaultLambda: 0.
    property var picturePtr: null
    property bool asynchLoad: true
    property string pictureCaption: ""
    property string pictureDateString: ""
    property string pictureIso: ""
    property string pictureFNumber: ""
    property string pictureShutterSpeed: ""
    property string pictureFocalLength: ""
    property string pictureCreativeMode: ""
    property string pictureFilter: ""
    property bool pictureManualShutter: false
    property bool pictureManualIso: false
    property bool pictureNdFilter: false
    property bool parallaxDisabled: false
    property bool beingDragged: false
    property bool busyBuffer: false
    property bool hasParallaxInPicture: false
    property bool hoverEnabled: true
    property bool showFakeParallax: showParallaxIcon && !busy && !broken && hovering
    property bool showScrim: busy || broken || beingDragged

    signal updateData(string roleName, variant data)

    objectName: "ImageThumbnail"
    // Its width and height are size + 2 x borderWidth, the item's implicit
    // size; hovering and the pan under the pointer are the item's too (hover
    // tracking off): no bindings and no mouse area of its own in each of the
    // library's thumbnails.
    smooth: true
    asynchronous: asynchLoad

    // The scrim (while animateScrim), depth and progress fades and the hover
    // zoom animate in the item itself: Behaviors would be ten objects more in
    // each of a library's thousands of thumbnails.
    animateChanges: true
    scrimColor: ostrevin.busyScrimColor
    scrimOpacity: showScrim ? ostrevin.busyScrimOpacity : 0
    depthOpacity: ostrevin.showDepthIndicators ? 1 : 0
    progressCompleteOpacity: busy ? 1 : 0

    // A busy change waits while the image loads, so the spinner does not
    // come and go over a picture that is not drawn yet.
    onBusyBufferChanged: if (status !== ThumbnailItem.Loading) busy = busyBuffer
    onStatusChanged: function (status) { if (status !== ThumbnailItem.Loading) busy = busyBuffer }
    onShowFakeParallaxChanged: hoverZoom = showFakeParallax ? size * 0.05 : 1.0

    function select() {
        if (parentEvent && parentEvent.hideThumbnails)
            return false
        selected = true
        return true
    }

    function deselect() { selected = false }

    function updateLayout() {
        var grid = parent
        if (!grid || grid.getPositionedItemIndex === undefined)
            return
        var position = grid.getPositionedItemIndex(thumbnail)
        var count = grid.getPositionedItemsCount()
        // The see-all hint, while shown, is laid out after the last picture.
        var last = count - (grid.showSeeMorePics ? 2 : 1)
        hasNext = position >= 0 && position < last
        hasPrev = position > 0
        nextPic = hasNext ? grid.getPositionedItemByIndex(position + 1) : null
        prevPic = hasPrev ? grid.getPositionedItemByIndex(position - 1) : null
        picIndex = position + 1
    }

    function toggleStar() { updateData("starred", !star) }
}
