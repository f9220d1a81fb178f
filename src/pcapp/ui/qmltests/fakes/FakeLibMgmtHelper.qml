// The library list as the selection screen sees it: `libraries` holds
// {name, path} entries; getLibrariesList() is counted.
import QtQuick

QtObject {
    property var libraries: []
    property int currentIndex: 0
    property int reads: 0

    function getLibrariesList() { reads += 1 }
    function getSize() { return libraries.length }
    function getDisplayName(i) { return libraries[i].name }
    function getPath(i) { return libraries[i].path }
    function getCurrentLibraryIndex() { return currentIndex }
}
