// The library selection: the libraries the program knows, the folder of the
// one selected, and the three ways on (choose it, open another folder, make a
// new library), which the application object carries out. Names and folders
// come from the user's disk and show as plain text, elided.
import QtQuick
import com.kelvo.qml

Item {
    id: libraryMgmt

    width: 472
    height: 288

    property int buttonWidth: 110
    property int itemHeight: 35
    property int listHeight: 105
    property int libCount: 0
    property var currentSelection: 0
    property var prevItem
    property var currItem
    property var text: pathText.text
    property int scrollMargin: scrollBar.visible ? scrollBar.width : 0
    property color textNormalColor: "#A4A4A4"
    property color textEditColor: "#D0D0D0"
    property color textSelectedColor: "#FFFFFF"
    property color textSelectionColor: "#4CACFF"
    property color buttonTextNormalColor: "#A9A9A9"
    property color buttonTextHoverColor: "#CACACA"
    property color buttonTextActiveColor: "#ECECEC"
    property color normalBackgroundColor: "#252525"
    property color selectedBackgroundColor: "#0E73C2"

    // Declared for the window; the screen itself never emits it.
    signal closed()

    function select(text) { pathText.text = text }

    function drawListModel() {
        libCount = libMgmtHelper.getSize()
        for (var i = 0; i < libCount; ++i)
            rows.append({ "name": libMgmtHelper.getDisplayName(i), "path": libMgmtHelper.getPath(i), "index": i })
        var current = libMgmtHelper.getCurrentLibraryIndex()
        list.currentIndex = current
        currentSelection = current
        if (libCount > 0) {
            select(rows.get(current) ? rows.get(current).path : "")
            currItem = list.currentItem
        }
    }

    function refresh() {
        rows.clear()
        pathText.text = ""
        drawListModel()
    }

    function choose() {
        if (!app.chooseLibrary(currentSelection))
            refresh()
    }

    Component.onCompleted: {
        libMgmtHelper.getLibrariesList()
        drawListModel()
    }

    ListModel { id: rows }

    Rectangle {
        anchors.fill: parent
        color: "#333333"
    }

    Image {
        id: logo
        x: 30
        y: 20
        source: "../images/libraryMgmt_kelvo_logo.png"
    }

    Text {
        id: title
        anchors { left: logo.right; leftMargin: 25; top: logo.top }
        text: qsTr("What library do you want Kelvo to use?")
        textFormat: Text.PlainText
        font.family: "Arial"
        font.pixelSize: 20
        color: libraryMgmt.textNormalColor
    }

    BorderImage {
        id: listFrame
        anchors { left: title.left; right: buttonRow.right; top: logo.bottom }
        height: libraryMgmt.listHeight
        source: "../images/libraryMgmt_bg.png"
        border { left: 4; top: 4; right: 4; bottom: 4 }
        clip: true

        ListView {
            id: list
            objectName: "libraryList"
            width: parent.width
            height: libraryMgmt.listHeight
            interactive: false
            clip: true
            model: rows
            highlightFollowsCurrentItem: true
            highlightMoveDuration: 0
            highlightRangeMode: ListView.NoHighlightRange
            onCurrentIndexChanged: positionViewAtIndex(currentIndex, ListView.Contain)

            delegate: Rectangle {
                id: row
                required property string name
                required property string path
                required property int index
                objectName: "libraryRow"
                width: list.width - libraryMgmt.scrollMargin
                height: libraryMgmt.itemHeight
                color: ListView.isCurrentItem ? libraryMgmt.selectedBackgroundColor : libraryMgmt.normalBackgroundColor

                Text {
                    objectName: "libraryName"
                    anchors { left: parent.left; leftMargin: 10; right: parent.right; rightMargin: 10
                              verticalCenter: parent.verticalCenter }
                    text: row.name
                    textFormat: Text.PlainText
                    elide: Text.ElideLeft
                    font.family: "Arial"
                    font.pixelSize: 12
                    font.bold: true
                    color: libraryMgmt.textSelectedColor
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        libraryMgmt.prevItem = libraryMgmt.currItem
                        libraryMgmt.currItem = row
                        libraryMgmt.select(row.path)
                        libraryMgmt.currentSelection = row.index
                        list.currentIndex = row.index
                    }
                    onDoubleClicked: libraryMgmt.choose()
                }
            }
        }

        // Wheel scrolling in short batches, only while the rows overflow.
        MouseWheelHandler {
            id: wheelHandler
            anchors.fill: list
            enabled: list.contentHeight > list.height
            onWheelAction: {
                if (!enabled) {
                    clear()
                    return
                }
                if (!wheelTimer.running)
                    wheelTimer.start()
            }
        }

        Timer {
            id: wheelTimer
            interval: 5
            repeat: false
            onTriggered: {
                if (!wheelHandler.enabled) {
                    wheelHandler.clear()
                    return
                }
                var deltas = wheelHandler.voidGetMouseWheelDeltas()
                if (deltas.deltaV === 0)
                    return
                var limit = Math.max(0, list.contentHeight - list.height)
                list.contentY = Math.max(0, Math.min(list.contentY - deltas.deltaV * 0.40, limit))
            }
        }

        ScrollBar {
            id: scrollBar
            anchors { right: list.right; top: list.top }
            width: 14
            height: list.height
            flickableItem: list
            minimumHandleSize: 20
            opacity: libraryMgmt.libCount > libraryMgmt.listHeight / libraryMgmt.itemHeight ? 1 : 0
        }
    }

    Text {
        id: pathText
        objectName: "libraryPath"
        anchors { left: listFrame.left; right: listFrame.right; top: listFrame.bottom; topMargin: 10 }
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: "Arial"
        font.pixelSize: 12
        color: libraryMgmt.textNormalColor
    }

    BorderButton {
        id: otherButton
        objectName: "otherLibraryButton"
        anchors { left: logo.left; bottom: parent.bottom; bottomMargin: 20 }
        forcedWidth: libraryMgmt.buttonWidth
        labelMargins: 5
        label: qsTr("Other Library...")
        normalImageSource: "../images/button_gray_normal.png"
        hoverImageSource: "../images/button_gray_active.png"
        pressedImageSource: "../images/button_gray_pressed.png"
        labelColor: hovered || pressed ? libraryMgmt.buttonTextActiveColor : libraryMgmt.buttonTextNormalColor
        onAction: app.otherLibrary()
    }

    Row {
        id: buttonRow
        anchors { right: parent.right; rightMargin: 20; bottom: otherButton.bottom }
        spacing: 20

        BorderButton {
            id: createButton
            objectName: "createLibraryButton"
            forcedWidth: libraryMgmt.buttonWidth
            labelMargins: 5
            label: qsTr("Create New...")
            normalImageSource: "../images/button_gray_normal.png"
            hoverImageSource: "../images/button_gray_active.png"
            pressedImageSource: "../images/button_gray_pressed.png"
            labelColor: hovered || pressed ? libraryMgmt.buttonTextActiveColor : libraryMgmt.buttonTextNormalColor
            onAction: app.createNewLibrary()
        }

        BorderButton {
            id: chooseButton
            objectName: "chooseLibraryButton"
            forcedWidth: libraryMgmt.buttonWidth
            labelMargins: 5
            label: qsTr("Choose")
            active: libraryMgmt.libCount > 0
            onAction: libraryMgmt.choose()
        }
    }
}
