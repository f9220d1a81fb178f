// A single-line form input on its nine-slice background, with a hint while it
// is empty; Tab and Backtab walk the form.
import QtQuick

Item {
    id: formField

    width: 195
    height: 35

    property bool password: false
    property Item nextField: null
    property Item prevField: null
    property alias text: input.text
    property alias textInput: input
    property color textColor: "#919191"
    property string textFont: "Arial"
    property int textFontSize: 12
    property bool textBold: true
    property string hintText: ""
    property color hintTextColor: "#919191"
    property string hintTextFont: "Arial"
    property int hintTextFontSize: 12
    property bool hintTextBold: true

    signal committed()

    BorderImage {
        anchors.fill: parent
        source: "../images/form_field_background.png"
        border { left: 10; top: 10; right: 10; bottom: 10 }
    }

    TextInput {
        id: input
        anchors { fill: parent; leftMargin: 10; rightMargin: 10; topMargin: 10 }
        echoMode: formField.password ? TextInput.Password : TextInput.Normal
        color: formField.textColor
        font.family: formField.textFont
        font.pixelSize: formField.textFontSize
        font.bold: formField.textBold
        clip: true
        selectByMouse: true
        focus: true
        onAccepted: formField.committed()
        Keys.onTabPressed: function(event) {
            if (formField.nextField)
                formField.nextField.forceActiveFocus()
            event.accepted = true
        }
        Keys.onBacktabPressed: function(event) {
            if (formField.prevField)
                formField.prevField.forceActiveFocus()
            event.accepted = true
        }
    }

    Text {
        anchors { fill: input }
        text: formField.hintText
        textFormat: Text.PlainText
        color: formField.hintTextColor
        font.family: formField.hintTextFont
        font.pixelSize: formField.hintTextFontSize
        font.bold: formField.hintTextBold
        elide: Text.ElideRight
        // Shown until something is typed, focused or not: the field that
        // takes the focus when its form opens would otherwise open unnamed.
        visible: input.text.length === 0
    }
}
