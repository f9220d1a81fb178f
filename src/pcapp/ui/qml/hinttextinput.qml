// A text input over a background image, with an italic hint while it is empty
// and unfocused; Tab moves to the next input.
import QtQuick

Item {
    id: hintInput

    property alias image: background.source
    property alias textInput: input
    property alias text: input.text
    property string hintText: ""
    property alias echoMode: input.echoMode
    property Item next: null

    implicitWidth: background.implicitWidth
    implicitHeight: background.implicitHeight

    Image {
        id: background
        anchors.fill: parent
    }

    TextInput {
        id: input
        anchors { fill: parent; topMargin: 4; leftMargin: 5; rightMargin: 5 }
        clip: true
        selectByMouse: true
        Keys.onTabPressed: function(event) {
            if (hintInput.next)
                hintInput.next.forceActiveFocus()
            event.accepted = true
        }
    }

    Text {
        anchors.fill: input
        text: hintInput.hintText
        textFormat: Text.PlainText
        font.italic: true
        font.pixelSize: 12
        color: "#505050"
        elide: Text.ElideRight
        visible: input.text.length === 0 && !input.activeFocus
    }
}
