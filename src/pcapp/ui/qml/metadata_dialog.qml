// Stand-in for MetadataDialog: what the main view uses of it (metadata, file,
// show, close). Its own work replaces this file.
import QtQuick

Item {
    id: dialog
    width: 830
    height: 630
    visible: false
    property string metadata: ""
    property string file: ""
    signal close()
    function show(v) { visible = v }
    Keys.onEscapePressed: close()
}
