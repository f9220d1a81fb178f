// Stand-in for SelectionArea, the library's selection: its size and the
// operations the main view and the program call. Its own work replaces this
// file.
import QtQuick

Item {
    id: selection
    property int size: 0
    property bool hasDisabledPic: false
    function clearSelection() { size = 0 }
    function clear() { size = 0 }
    function getMetadata() { return "" }
    function getFilePath() { return "" }
    function getNumberOfSelectedItems() { return size }
    function getThumbnail(index) { return "" }
    function getTurns(index) { return 0 }
}
