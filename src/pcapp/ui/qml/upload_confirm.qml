// The first page of an upload: the selected pictures one at a time, the
// story's title and description, and where to share it.
import QtQuick
import com.kelvo.qml

FocusScope {
    id: confirm

    property var selector: null
    property alias name: titleInput.text
    property alias description: descriptionEdit.text
    property alias publicStory: publicCheck.checked
    property alias postToFacebook: facebookCheck.checked
    property bool facebookEnabled: false
    readonly property alias facebookMessage: titleInput.text
    property int index: -1
    readonly property int count: selector ? selector.size : 0
    readonly property int maxTitleLength: 140
    readonly property int maxDescriptionLength: 255
    readonly property string serviceName: String(app.getSetting("Sharing/serviceName", "Kelvo"))
    readonly property alias titleField: titleInput
    readonly property alias descriptionField: descriptionEdit

    signal cancel()
    signal start()
    signal facebookLogin()

    width: 620
    height: 440

    onActiveFocusChanged: {
        if (activeFocus && !titleInput.activeFocus && !descriptionEdit.activeFocus)
            titleInput.forceActiveFocus()
    }

    // A sharing row: its tile and its checkbox (or what stands for it);
    // a click anywhere on it toggles the checkbox. As high as its tile, so
    // the story, both rows, the divider and the "Share" line fit the panel.
    component ShareRow: BorderImage {
        id: row
        property string tile: ""
        property Item check: null
        default property alias content: place.data
        width: 307
        height: 50
        source: "../images/share_container_background.png"
        border { left: 10; top: 10; right: 10; bottom: 10 }
        Image {
            anchors.verticalCenter: parent.verticalCenter
            source: row.tile
        }
        MouseArea {
            anchors.fill: parent
            onClicked: {
                if (row.check && row.check.visible)
                    row.check.toggle()
            }
        }
        Item {
            id: place
            anchors { fill: parent; leftMargin: 60 }
        }
    }

    BorderImage {
        anchors.fill: parent
        source: "../images/popup_background.png"
        border { left: 30; top: 30; right: 30; bottom: 30 }
    }

    ImageButton {
        id: closeButton
        objectName: "closeButton"
        anchors { top: parent.top; topMargin: 25; right: parent.right; rightMargin: 25 }
        normalImageSource: "../images/close_button_normal.png"
        pressedImageSource: "../images/close_button_activated.png"
        hoverImageSource: "../images/close_button_hover.png"
        onAction: confirm.cancel()
        Component.onCompleted: app.setCursorForObject(closeButton, "PointingHandCursor")
    }

    // Left: the pictures.
    Column {
        x: 50
        y: 70
        spacing: 10
        BorderImage {
            width: 142 + 16
            height: 142 + 16
            source: "../images/share_image_shadow.png"
            border { left: 9; top: 9; right: 9; bottom: 9 }
            SelectedThumbnail {
                objectName: "thumbnail"
                x: 8
                y: 8
                width: 142
                height: 142
                fillMode: Image.PreserveAspectFit
                selector: confirm.selector
                index: confirm.index
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
            visible: confirm.count > 1
            ImageButton {
                objectName: "previousPicture"
                anchors.verticalCenter: parent.verticalCenter
                normalImageSource: "../images/arrow_event.png"
                active: confirm.index > 0
                rotation: 90
                onAction: confirm.index -= 1
            }
            Text {
                objectName: "pictureCount"
                text: (confirm.index + 1) + " of " + confirm.count
                textFormat: Text.PlainText
                color: "#A4A4A4"
                font { family: "Arial"; pixelSize: 12; bold: true }
            }
            ImageButton {
                objectName: "nextPicture"
                anchors.verticalCenter: parent.verticalCenter
                normalImageSource: "../images/arrow_event.png"
                active: confirm.index + 1 < confirm.count
                rotation: -90
                onAction: confirm.index += 1
            }
        }
    }

    // Right: the story and the sharing choices.
    Column {
        id: right
        x: 235
        y: 35
        width: 340
        spacing: 6

        Text {
            text: qsTr("Share the fun")
            textFormat: Text.PlainText
            color: "#D0D0D0"
            font { family: "Arial"; pixelSize: 26 }
        }

        Item {
            width: 340
            height: 30
            BorderImage {
                anchors.fill: parent
                source: "../images/form_field_background.png"
                border { left: 10; top: 10; right: 10; bottom: 10 }
            }
            TextInput {
                id: titleInput
                objectName: "titleField"
                anchors { fill: parent; leftMargin: 8; rightMargin: 8; topMargin: 7 }
                maximumLength: confirm.maxTitleLength
                clip: true
                selectByMouse: true
                color: "#D0D0D0"
                font { family: "Arial"; pixelSize: 13 }
                Keys.onReturnPressed: confirm.start()
                Keys.onEnterPressed: confirm.start()
                Keys.onTabPressed: function(event) {
                    descriptionEdit.forceActiveFocus()
                    event.accepted = true
                }
                Keys.onBacktabPressed: function(event) {
                    descriptionEdit.forceActiveFocus()
                    event.accepted = true
                }
            }
            Text {
                anchors.fill: titleInput
                visible: titleInput.text === "" && !titleInput.activeFocus
                text: qsTr("Enter a title like ") + "\"" + qsTr("The never ending hike") + "\""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: "#707070"
                font { family: "Arial"; pixelSize: 13; italic: true }
            }
        }

        Item {
            width: 340
            height: 110
            BorderImage {
                anchors.fill: parent
                source: "../images/form_field_background.png"
                border { left: 10; top: 10; right: 10; bottom: 10 }
            }
            Flickable {
                id: descriptionView
                anchors { fill: parent; margins: 8 }
                contentWidth: width
                contentHeight: descriptionEdit.contentHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                // Keeps the cursor in sight as the text grows.
                function ensureVisible(r) {
                    if (contentY >= r.y)
                        contentY = r.y
                    else if (contentY + height <= r.y + r.height)
                        contentY = r.y + r.height - height
                }
                TextEdit {
                    id: descriptionEdit
                    objectName: "descriptionField"
                    width: descriptionView.width
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                    color: "#D0D0D0"
                    font { family: "Arial"; pixelSize: 13 }
                    property string accepted: ""
                    // TextEdit has no length limit: an edit that passes it
                    // is taken back and the cursor steps back one place.
                    onTextChanged: {
                        if (length > confirm.maxDescriptionLength) {
                            var cursor = cursorPosition
                            text = accepted
                            cursorPosition = Math.max(0, Math.min(cursor - 1, length))
                        } else {
                            accepted = text
                        }
                    }
                    onCursorRectangleChanged: descriptionView.ensureVisible(cursorRectangle)
                    Keys.onTabPressed: function(event) {
                        titleInput.forceActiveFocus()
                        event.accepted = true
                    }
                    Keys.onBacktabPressed: function(event) {
                        titleInput.forceActiveFocus()
                        event.accepted = true
                    }
                }
            }
            Text {
                anchors { fill: parent; margins: 8 }
                visible: descriptionEdit.text === "" && !descriptionEdit.activeFocus
                text: qsTr("Enter a description like ") + "\"" + qsTr("Me against the mountain.") + "\n"
                      + qsTr("Mountain won.") + "\""
                textFormat: Text.PlainText
                color: "#707070"
                font { family: "Arial"; pixelSize: 13; italic: true }
            }
        }

        ShareRow {
            objectName: "publicRow"
            tile: "../images/share_tile_kelvo.png"
            check: publicCheck
            CheckBox {
                id: publicCheck
                objectName: "publicCheck"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Post on your public ") + confirm.serviceName + qsTr(" page")
                color: "#A4A4A4"
            }
        }

        ShareRow {
            objectName: "facebookRow"
            tile: "../images/share_tile_facebook.png"
            check: facebookCheck
            CheckBox {
                id: facebookCheck
                objectName: "facebookCheck"
                anchors.verticalCenter: parent.verticalCenter
                visible: confirm.facebookEnabled
                text: qsTr("Post on your Facebook wall")
                color: "#A4A4A4"
            }
            ImageButton {
                id: facebookLoginButton
                objectName: "facebookLogin"
                anchors.verticalCenter: parent.verticalCenter
                visible: !confirm.facebookEnabled
                normalImageSource: "../images/login_with_facebook.png"
                onAction: confirm.facebookLogin()
                Component.onCompleted: app.setCursorForObject(facebookLoginButton, "PointingHandCursor")
            }
        }
    }

    Image {
        id: divider
        objectName: "divider"
        anchors { left: parent.left; leftMargin: 40; right: parent.right; rightMargin: 40; top: right.bottom; topMargin: 35 }
        source: "../images/divider.png"
    }

    Row {
        objectName: "sharingNote"
        anchors { left: parent.left; leftMargin: 50; verticalCenter: shareButton.verticalCenter }
        Text {
            text: qsTr("All pictures shared are uploaded to ") + confirm.serviceName
                  + qsTr(", but you control what's public.   ")
            textFormat: Text.PlainText
            color: "#919191"
            font { family: "Arial"; pixelSize: 10; bold: true }
        }
        Text {
            text: qsTr("Learn more")
            textFormat: Text.PlainText
            color: "#4CACFF"
            font { family: "Arial"; pixelSize: 10; bold: true }
            MouseArea {
                id: learnMoreArea
                anchors.fill: parent
                onClicked: Qt.openUrlExternally(String(app.getSetting("Support/sharingVisibilityPage",
                                                                      ostrevin.makerSite + "/support/sharing-visibility")))
                Component.onCompleted: app.setCursorForObject(learnMoreArea, "PointingHandCursor")
            }
        }
    }

    BorderButton {
        id: shareButton
        objectName: "shareButton"
        anchors { right: parent.right; rightMargin: 45; top: divider.bottom; topMargin: 12 }
        label: qsTr("Share")
        labelMargins: 30
        onAction: confirm.start()
        Component.onCompleted: app.setCursorForObject(shareButton, "PointingHandCursor")
    }
}
