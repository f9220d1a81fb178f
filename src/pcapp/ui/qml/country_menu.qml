// The country list of the sign-up form: a button that shows the chosen
// country (or "Select Country") and a drawer of the countries the web service
// named. The list is asked for once, when the sign-up first shows.
import QtQuick
import com.kelvo.qml

Item {
    id: dropDown

    property var server: null
    property int expandedHeight: 250
    property string text: initialText
    readonly property string initialText: "Select Country"
    readonly property alias count: countries.count
    property int entryHeight: 22

    width: 195
    height: button.height
    z: state === "EXPANDED" ? 10 : 0

    function getCountries(list) {
        if (!list)
            return
        var entries = []
        for (var i = 0; i < list.length; ++i)
            entries.push({ "value": String(list[i]) })
        countries.append(entries)
    }

    function populateDropDown() {
        if (countries.count > 0)
            return
        localeHelper.getCountriesList(server)
        app.setCursorForObject(dropDown, "ArrowCursor")
    }

    function select(value) {
        text = value
        close()
    }

    function close() { state = "CLOSED" }

    function toggle() { state = state === "EXPANDED" ? "CLOSED" : "EXPANDED" }

    ListModel { id: countries }

    state: "CLOSED"
    states: [
        State { name: "CLOSED"; PropertyChanges { target: drawer; height: button.height } },
        State { name: "EXPANDED"; PropertyChanges { target: drawer; height: dropDown.expandedHeight } }
    ]
    transitions: Transition {
        NumberAnimation { target: drawer; property: "height"; duration: 150; easing.type: Easing.InOutQuad }
    }

    BorderImage {
        id: drawer
        objectName: "drawer"
        width: parent.width
        height: button.height
        visible: height > button.height
        source: "../images/button_dropdown_menu.png"
        border { left: 10; top: 10; right: 10; bottom: 10 }

        ListView {
            id: list
            objectName: "countryList"
            anchors { fill: parent; topMargin: button.height + 4; bottomMargin: 6; leftMargin: 15; rightMargin: 18 }
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: countries
            delegate: Text {
                required property string value
                width: list.width
                height: dropDown.entryHeight
                verticalAlignment: Text.AlignVCenter
                text: value
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: entryArea.containsMouse ? ostrevin.buttonTextHoverColor : ostrevin.buttonTextNormalColor
                font { family: "Arial"; pixelSize: 12; bold: true }
                MouseArea {
                    id: entryArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: dropDown.select(parent.value)
                }
            }
        }

        MouseWheelHandler {
            id: wheelHandler
            anchors.fill: list
            enabled: dropDown.state === "EXPANDED" && list.contentHeight > list.height
            onEnabledChanged: {
                if (!enabled)
                    clear()
            }
            onWheelAction: {
                if (!wheelTimer.running)
                    wheelTimer.start()
            }
        }

        Timer {
            id: wheelTimer
            interval: 5
            onTriggered: {
                var deltas = wheelHandler.voidGetMouseWheelDeltas()
                var limit = Math.max(0, list.contentHeight - list.height)
                list.contentY = Math.max(0, Math.min(list.contentY - deltas.deltaV * 0.40, limit))
            }
        }

        ScrollBar {
            objectName: "scrollBar"
            anchors { right: parent.right; rightMargin: 3; top: list.top }
            width: 14
            height: list.height
            flickableItem: list
            visible: countries.count > 9 && drawer.height === dropDown.expandedHeight
        }
    }

    ImageButton {
        id: button
        objectName: "countryButton"
        width: parent.width
        height: 30
        normalImageSource: "../images/button_dropdown_normal.png"
        hoverImageSource: "../images/button_dropdown_active.png"
        pressedImageSource: "../images/button_dropdown_pressed.png"
        disabledImageSource: "../images/button_dropdown_normal.png"
        active: countries.count > 0
        onAction: dropDown.toggle()

        Text {
            objectName: "countryLabel"
            anchors { left: parent.left; leftMargin: 15; right: parent.right; rightMargin: 25; verticalCenter: parent.verticalCenter }
            text: dropDown.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: ostrevin.buttonTextNormalColor
            font { family: "Arial"; pixelSize: 12; bold: true }
        }
    }
}
