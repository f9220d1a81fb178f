// An in-place text editor: it shows its text until a double-click (or a
// click, without doubleClickToEdit) starts editing; Return or losing the focus
// commits, Escape restores the text it had. Everything typed or pasted goes
// through the text validator, so no control character is stored and the text
// stays within maxLength (none when negative; and maxLines, when set).
import QtQuick

Item {
    id: field

    property alias text: editor.text
    property alias font: editor.font
    property string hintText: ""
    property int hintYOffset: 0
    property int borderPadding: 4
    property color normalColor: ostrevin.textNormalColor
    property color editColor: ostrevin.textEditColor
    property color selectedTextColor: ostrevin.textSelectedColor
    property color selectionColor: ostrevin.textSelectionColor
    property bool editable: true
    property bool showEditBorder: true
    property bool hasInactiveBorder: false
    property bool multiLine: false
    property bool doubleClickToEdit: true
    property int maxLines: 0
    property int maxLength: multiLine ? 250 : 80
    property int maxHeight: 0
    property int fontLeadingSize: 2
    property bool dragEnabled: false
    property bool animateTextColor: true
    readonly property bool inEditMode: editing
    readonly property int numTextLines: multiLine
        ? Math.max(1, Math.floor(editor.paintedHeight / (editor.font.pixelSize + fontLeadingSize)))
        : 1

    property bool editing: false
    property string previousText: ""
    property bool validating: false

    signal textCommitted()
    signal inputCanceled()
    signal dragStart(var mouseArea)

    implicitWidth: 200
    implicitHeight: editor.contentHeight + 2 * borderPadding
    height: maxHeight > 0 ? Math.min(implicitHeight, maxHeight) : implicitHeight
    smooth: false

    function enterEditMode() {
        if (!editable)
            return
        previousText = editor.text
        editing = true
        editor.forceActiveFocus()
        editor.cursorPosition = editor.length
    }

    function finishEditing() {
        if (!editing)
            return
        editing = false
        editor.deselect()
        if (editor.text !== previousText) {
            editor.text = editor.text.trim()
            textCommitted()
        } else {
            inputCanceled()
        }
    }

    function cancelEditing() {
        editor.text = previousText
        editing = false
        editor.focus = false
        inputCanceled()
    }

    function keyAccepted(text) {
        return multiLine ? textValidator.validateKeyForMultiLine(text) : textValidator.validateKeyForSingleLine(text)
    }

    function passesAtMaxLength(key) {
        switch (key) {
        case Qt.Key_Backspace: case Qt.Key_Delete: case Qt.Key_Home: case Qt.Key_End:
        case Qt.Key_Left: case Qt.Key_Right: case Qt.Key_Up: case Qt.Key_Down:
        case Qt.Key_Return: case Qt.Key_Enter:
            return true
        }
        return false
    }

    // Validates the edited text, then drops characters from its end until it
    // fits maxLines; the cursor keeps its distance from the end.
    function validate() {
        if (validating)
            return
        validating = true
        var fromEnd = editor.length - editor.cursorPosition
        var valid = multiLine ? textValidator.validateMultiLine(editor.text, maxLength)
                              : textValidator.validateSingleLine(editor.text, maxLength)
        if (valid !== editor.text)
            editor.text = valid
        while (maxLines > 0 && editor.lineCount > maxLines && editor.length > 0)
            editor.remove(editor.length - 1, editor.length)
        editor.cursorPosition = Math.max(0, editor.length - fromEnd)
        validating = false
    }

    BorderImage {
        id: activeBorder
        anchors.fill: parent
        source: "../images/edit_background_active.png"
        border { left: 8; top: 8; right: 8; bottom: 8 }
        opacity: field.editing && field.showEditBorder ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    BorderImage {
        anchors.fill: parent
        source: "../images/edit_background_inactive.png"
        border { left: 8; top: 8; right: 8; bottom: 8 }
        visible: field.hasInactiveBorder && !field.editing
    }

    TextEdit {
        id: editor
        anchors.fill: parent
        anchors.margins: field.borderPadding
        textFormat: TextEdit.PlainText
        wrapMode: field.multiLine ? TextEdit.Wrap : TextEdit.NoWrap
        readOnly: !field.editing
        selectByMouse: field.editing
        selectedTextColor: field.selectedTextColor
        selectionColor: field.selectionColor
        color: field.editing ? field.editColor : field.normalColor
        clip: true
        Behavior on color {
            enabled: field.animateTextColor
            ColorAnimation { duration: 150 }
        }

        onTextChanged: field.validate()
        onActiveFocusChanged: {
            if (activeFocus)
                selectAll()
            else
                field.finishEditing()
        }

        Keys.onPressed: function(event) {
            if (!field.editing)
                return
            if (event.key === Qt.Key_Escape) {
                field.cancelEditing()
                event.accepted = true
                return
            }
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                if (field.multiLine && (event.modifiers & Qt.ShiftModifier)) {
                    if (field.maxLines === 0 || editor.lineCount < field.maxLines)
                        editor.insert(editor.cursorPosition, "\n")
                } else {
                    editor.focus = false
                }
                event.accepted = true
                return
            }
            if (!field.multiLine && (event.key === Qt.Key_Up || event.key === Qt.Key_Down)) {
                event.accepted = true
                return
            }
            if (field.maxLength >= 0 && editor.length >= field.maxLength) {
                if (!field.passesAtMaxLength(event.key))
                    event.accepted = true
                return
            }
            if (event.text.length > 0 && !field.keyAccepted(event.text))
                event.accepted = true
        }
    }

    Text {
        x: field.borderPadding
        y: field.borderPadding + field.hintYOffset
        width: editor.width
        text: field.hintText
        textFormat: Text.PlainText
        font.family: editor.font.family
        font.pixelSize: editor.font.pixelSize
        font.italic: true
        font.bold: true
        color: field.normalColor
        opacity: 0.6
        elide: Text.ElideRight
        visible: editor.length === 0 && !field.editing
    }

    MouseArea {
        id: startArea
        anchors.fill: parent
        enabled: field.editable && !field.editing
        property point pressPoint
        property bool dragging: false
        onPressed: function(mouse) {
            pressPoint = Qt.point(mouse.x, mouse.y)
            dragging = false
        }
        onPositionChanged: function(mouse) {
            if (!field.dragEnabled || dragging)
                return
            var dx = mouse.x - pressPoint.x
            var dy = mouse.y - pressPoint.y
            if (Math.sqrt(dx * dx + dy * dy) > 20) {
                dragging = true
                field.dragStart(startArea)
            }
        }
        onClicked: {
            if (!field.doubleClickToEdit && !dragging)
                field.enterEditMode()
        }
        onDoubleClicked: {
            if (field.doubleClickToEdit)
                field.enterEditMode()
        }
    }
}
