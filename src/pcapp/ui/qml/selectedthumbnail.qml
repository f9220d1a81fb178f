// One picture of the selection, as the dialogs show it: the selection's
// thumbnail at `index`, turned the way the picture is turned.
import QtQuick

Image {
    id: image
    property var selector: null
    property int index: -1

    source: selector && index >= 0 ? selector.getThumbnail(index) : ""
    transform: Rotation {
        origin.x: image.height / 2
        origin.y: image.width / 2
        angle: image.selector && image.index >= 0 ? image.selector.getTurns(image.index) * -90 : 0
    }
}
