// The notice that a story has been uploaded, with the way to it on the web
// and, when it was posted there, to the user's Facebook wall. The manager's
// user data {name, url, facebookUid} fills it.
import QtQuick
import com.kelvo.qml

NotificationMessage {
    id: notification

    property string facebookUrl: ""
    property string storyName: ""
    property string storyUrl: ""
    readonly property string facebookProfileUrl: String(endpoints.facebookProfile)

    icon: "notification_upload.png"
    title: qsTr("Your story has been uploaded!")

    function copyUserData() {
        var data = userData || {}
        storyUrl = data.url ? String(data.url) : ""
        storyName = data.name ? String(data.name) : qsTr("View Your Pictures")
        facebookUrl = data.facebookUid ? facebookProfileUrl + encodeURIComponent(String(data.facebookUid)) : ""
    }

    onUserDataChanged: copyUserData()
    Component.onCompleted: copyUserData()

    // A row of a link: its tile and its text; a click opens the address.
    component LinkRow: Item {
        id: row
        property string tile: ""
        property string text: ""
        property string url: ""
        width: 307
        height: 50
        Image {
            anchors.fill: parent
            source: row.tile
        }
        Text {
            anchors { left: parent.left; leftMargin: 60; right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
            text: row.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "#D0D0D0"
            font { family: "Arial"; pixelSize: 12; bold: true }
        }
        MouseArea {
            id: rowArea
            anchors.fill: parent
            onClicked: {
                if (row.url !== "")
                    Qt.openUrlExternally(row.url)
            }
            Component.onCompleted: app.setCursorForObject(rowArea, "PointingHandCursor")
        }
    }

    Column {
        x: 150
        y: notification.facebookUrl !== "" ? 60 : 70
        spacing: 8
        LinkRow {
            objectName: "storyLink"
            tile: "../images/share_tile_kelvo.png"
            text: notification.storyName
            url: notification.storyUrl
        }
        LinkRow {
            objectName: "facebookLink"
            visible: notification.facebookUrl !== ""
            tile: "../images/share_tile_facebook.png"
            text: qsTr("View Your Pictures on Your Facebook Wall")
            url: notification.facebookUrl
        }
    }
}
