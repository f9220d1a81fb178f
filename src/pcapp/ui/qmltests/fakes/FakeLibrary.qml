// The library model, as far as the main view asks it.
import QtQuick

QtObject {
    property int nonParallaxPictures: 0
    function getNonParallaxAllPicturesCount() { return nonParallaxPictures }
}
