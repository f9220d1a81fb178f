// The library model, as far as the main view asks it: an empty list of
// stories, ready.
import QtQuick

ListModel {
    property bool ready: true
    property int nonParallaxPictures: 0
    property int nonParallaxStarredPictures: 0
    property int nonParallaxGreatDepthPictures: 0
    function getNonParallaxAllPicturesCount() { return nonParallaxPictures }
    function getNonParallaxStarredPicturesCount() { return nonParallaxStarredPictures }
    function getNonParallaxGreatDepthPicturesCount() { return nonParallaxGreatDepthPictures }
    signal libraryInUse()
    property int deletedPictures: 0
    function deletePicture(picture) { deletedPictures += 1 }
}
