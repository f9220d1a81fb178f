// One notification of the panel: an icon on its well, the title and, beside
// it, the body (rich text: links in it open in the system browser), an
// optional second part of the body and an optional link line. The kinds of
// notification build on it.
import QtQuick

Item {
    id: message

    property string uid: ""
    property string icon: ""
    property string title: ""
    property string body: ""
    property string bodyMore: ""
    property string linkText: ""
    property string linkLink: ""
    property string fontFamily: "Arial"
    property int titleFontSize: 18
    property bool titleFontBold: true
    property color titleFontColor: "#AFAFAF"
    property int bodyFontSize: 12
    property color bodyFontColor: "#B1B1B1"
    property var userData: null

    signal closed()

    width: 530
    height: 175

    Image {
        id: well
        objectName: "iconWell"
        x: 30
        y: 30
        source: "../images/notification_well.png"
        visible: message.icon !== ""

        Image {
            objectName: "icon"
            anchors.centerIn: parent
            source: message.icon !== "" ? "../images/" + message.icon : ""
        }
    }

    Column {
        id: texts
        x: well.x + well.width + 30
        y: 30
        width: message.width - x - 30
        spacing: 20

        Text {
            objectName: "title"
            width: parent.width
            text: message.title
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            visible: text !== ""
            color: message.titleFontColor
            font.family: message.fontFamily
            font.pixelSize: message.titleFontSize
            font.bold: message.titleFontBold
        }

        Flow {
            width: parent.width
            spacing: 4
            visible: message.body !== "" || message.bodyMore !== "" || message.linkText !== ""

            Text {
                id: bodyText
                objectName: "body"
                // Beside a second part the body keeps to one line.
                width: message.bodyMore === "" ? parent.width : implicitWidth
                text: message.body
                textFormat: Text.RichText
                wrapMode: message.bodyMore === "" ? Text.WordWrap : Text.NoWrap
                color: message.bodyFontColor
                font.family: message.fontFamily
                font.pixelSize: message.bodyFontSize
                onLinkActivated: function(link) { Qt.openUrlExternally(link) }
            }

            Text {
                objectName: "bodyMore"
                visible: message.bodyMore !== ""
                text: message.bodyMore
                textFormat: Text.PlainText
                color: message.bodyFontColor
                font.family: message.fontFamily
                font.pixelSize: message.bodyFontSize
            }

            Text {
                objectName: "link"
                visible: message.linkText !== ""
                text: message.linkText
                textFormat: Text.PlainText
                color: "#4CACFF"
                font.family: message.fontFamily
                font.pixelSize: message.bodyFontSize
                font.bold: true

                MouseArea {
                    id: linkArea
                    anchors.fill: parent
                    onClicked: Qt.openUrlExternally(message.linkLink)
                    Component.onCompleted: app.setCursorForObject(linkArea, "PointingHandCursor")
                }
            }
        }
    }
}
