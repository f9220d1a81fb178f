// Stand-in for SelectedThumbnail, a view built on its own: the selection and
// the index the dialogs show it with. Its own work replaces this file.
import QtQuick

Item {
    property var selector: null
    property int index: -1
}
