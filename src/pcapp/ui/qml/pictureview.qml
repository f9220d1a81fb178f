// Stand-in for PictureView: the interaction flag, the picture in view and the
// functions the main view calls. Its own work replaces this file.
import QtQuick
import com.kelvo.qml

FocusScope {
    id: pictureView
    property var selector: null
    property int footerHeight: 0
    property int headerHeight: 0
    property Item emptyPic: emptyThumbnail
    property Item currentPic: emptyThumbnail
    property bool currentPicValid: false
    property int numPictures: 0
    property int currPicIndex: 0
    property bool filterInProgress: false
    property bool rotateReverse: false
    property real currentPictureSize: 740
    readonly property bool allowInteraction: ostrevin.state === "PICVIEW" && !ostrevin.inThumbAnimation

    signal cancelEdof()
    signal setCurrentPicture(var curPic)

    function setPicture(pic) {
        currentPic = pic
        currentPicValid = true
    }
    function closePicture() {
        cancelEdof()
        return currentPic ? currentPic.thumbSource : ""
    }
    function deletePicture() { closePicture() }
    function goToNextPic() {}
    function goToPrevPic() {}
    function goBack(keepSelection) { ostrevin.state = "NORMAL" }
    function getPictureScenePosition() {
        return mapToItem(null, (width - currentPictureSize) / 2, (height - currentPictureSize) / 2)
    }
    function rotatePictureAction(clockwise) {}
    function setParallax(parallax) {}
    function parallaxPictureAction(hasParallax) {}
    function selectCurrentPicture() {}
    function starPictureAction() {}
    function updateThumbnailAction() {}
    function setEdofState(edof) {}
    function picDoesExist() { return currentPicValid }

    Thumbnail {
        id: emptyThumbnail
        objectName: "emptyPic"
        visible: false
    }
}
