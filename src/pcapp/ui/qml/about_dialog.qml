// Stand-in for AboutDialog: what the main view uses of it (the two texts, show
// and close). Its own work replaces this file.
import QtQuick

Item {
    id: dialog
    width: 570
    height: 302
    visible: false
    property string appLegalText: ""
    property string appSoftwareAgreement: ""
    signal close()
    function show(v) { visible = v }
    Keys.onEscapePressed: close()
}
