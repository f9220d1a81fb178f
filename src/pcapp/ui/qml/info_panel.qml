// The side panel of the picture view: either the picture's information (its
// capture values, star and perspective indicators, caption, and in internal
// builds the lambda and demodulation rows) or the creative filters, one of
// which is always chosen ("Original" for none).
import QtQuick
import com.kelvo.qml

Rectangle {
    id: infoPanel
    color: "#292929"
    border { width: 1; color: "#0F0F0F" }
    state: "FILTERS"

    property alias captionText: caption.text
    property string infoDate: "(date)"
    property string infoIso: "(iso)"
    property string infoFNumber: "(fNumber)"
    property string infoShutter: "(speed)"
    property string infoFocalLength: qsTr("(focal length)")
    property string infoCreativeMode: qsTr("(mode)")
    property bool starred: false
    property int pictureDepthType: -1
    property alias lambdaText: lambdaInput.text
    property string demodText: ""
    readonly property bool lambdaFieldFocus: lambdaInput.activeFocus
    property bool infoManualShutter: false
    property bool infoManualIso: false
    property bool infoNdFilter: false
    property bool parallaxEnabled: false
    property Item currentFilter: originalButton
    property bool filtersEnabled: true
    property int filtersEnabledAnimDuration: 200
    property real filtersOpacity: filtersEnabled ? 1.0 : 0.2
    Behavior on filtersOpacity { NumberAnimation { duration: infoPanel.filtersEnabledAnimDuration } }
    readonly property bool inEditMode: caption.inEditMode || lambdaFieldFocus
    property Item parentContainer: null
    readonly property var filterNames: ["Carnival", "Crayon", "Glass", "Line Art", "Mosaic", "Blur+", "Pop",
                                        "Film Noir", "8-Track"]
    readonly property var filterSprites: ["carnival", "crayon", "glass", "lineart", "mosaic", "blurplus", "pop",
                                          "filmnoir", "8track"]

    signal captionComitted()
    signal captionInputCanceled()
    signal lambdaTextFocusChanged()
    signal lambdaTextAccepted()
    signal filterChanged(bool hasFilter, string filterName)
    signal selectFilter(string selectedFilterName)

    function giveFocus() {
        if (parentContainer)
            parentContainer.forceActiveFocus()
    }
    // Presses the filter button, releasing the one pressed before; the
    // pressed one stays pressed.
    function choose(button, name) {
        if (button === currentFilter) {
            button.pressed = true
            return
        }
        if (currentFilter)
            currentFilter.pressed = false
        currentFilter = button
        button.pressed = true
        filterChanged(name !== "", name)
    }
    function highlightFilter(name) {
        if (currentFilter)
            currentFilter.pressed = false
        var found = originalButton
        for (var i = 0; i < filterRepeater.count; ++i) {
            var b = filterRepeater.itemAt(i)
            if (b && b.label === name)
                found = b
        }
        currentFilter = found
        found.pressed = true
    }

    states: [
        State { name: "FILTERS" },
        State { name: "INFO" }
    ]

    // --- Information --------------------------------------------------------

    Column {
        id: infoColumn
        objectName: "infoColumn"
        visible: infoPanel.state === "INFO"
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 15 }
        spacing: 12

        InfoField {
            id: fields
            width: parent.width
            dateTaken: infoPanel.infoDate
            shutterSpeed: infoPanel.infoShutter
            manualShutter: infoPanel.infoManualShutter
            iso: infoPanel.infoIso
            manualIso: infoPanel.infoManualIso
            fNumber: infoPanel.infoFNumber
            focalLength: infoPanel.infoFocalLength
            creativeMode: infoPanel.infoCreativeMode
            ndFilter: infoPanel.infoNdFilter
            depthType: infoPanel.pictureDepthType
        }
        Rectangle { width: parent.width; height: 2; color: "#1F1F1F"; visible: internalMode }
        Item {
            width: parent.width
            height: 20
            Image {
                id: starIndicator
                objectName: "starIndicator"
                source: infoPanel.starred ? "../images/infoPanel_star_filled.png" : "../images/infoPanel_star_empty.png"
            }
            Image {
                objectName: "parallaxIndicator"
                x: starIndicator.x + 30
                source: infoPanel.parallaxEnabled ? "../images/infoPanel_parallax_filled.png"
                                                  : "../images/infoPanel_parallax_empty.png"
            }
        }
        Column {
            visible: internalMode
            width: parent.width
            spacing: 6
            Row {
                spacing: 6
                Text {
                    text: "Lambda:"
                    textFormat: Text.PlainText
                    font { family: "Arial"; pixelSize: 12; bold: true }
                    color: ostrevin.textNormalColor
                }
                TextInput {
                    id: lambdaInput
                    objectName: "lambdaInput"
                    width: 80
                    font { family: "Arial"; pixelSize: 12; bold: true }
                    color: ostrevin.textNormalColor
                    validator: DoubleValidator { bottom: -100; top: 100 }
                    onActiveFocusChanged: infoPanel.lambdaTextFocusChanged()
                    onAccepted: infoPanel.lambdaTextAccepted()
                }
            }
            Row {
                spacing: 6
                Text {
                    text: "Demod. status:"
                    textFormat: Text.PlainText
                    font { family: "Arial"; pixelSize: 12; bold: true }
                    color: ostrevin.textNormalColor
                }
                Text {
                    text: infoPanel.demodText
                    textFormat: Text.PlainText
                    font { family: "Arial"; pixelSize: 12; bold: true }
                    color: ostrevin.textNormalColor
                }
            }
            BorderButton {
                label: "Show Meta Data"
                onAction: ostrevin.showMetadataDialog()
            }
        }
        Text {
            text: qsTr("Caption")
            textFormat: Text.PlainText
            font { family: "Arial"; pixelSize: 12; bold: true }
            color: ostrevin.textNormalColor
        }
        Item {
            width: parent.width
            height: caption.height
            TextField {
                id: caption
                objectName: "caption"
                width: parent.width
                multiLine: true
                maxLines: 6
                maxLength: 140
                font.pixelSize: 13
                font.bold: false
                hintText: qsTr("Click here to add a caption.")
                borderPadding: 8
                hasInactiveBorder: true
                doubleClickToEdit: false
                onTextCommitted: {
                    infoPanel.giveFocus()
                    infoPanel.captionComitted()
                }
                onInputCanceled: {
                    infoPanel.giveFocus()
                    infoPanel.captionInputCanceled()
                }
            }
            // While the view lacks focus a press only gives it focus.
            MouseArea {
                anchors.fill: parent
                enabled: infoPanel.parentContainer ? !infoPanel.parentContainer.activeFocus : false
                onPressed: function(mouse) {
                    infoPanel.giveFocus()
                    mouse.accepted = false
                }
            }
        }
    }

    // --- Filters ------------------------------------------------------------

    Item {
        id: filtersColumn
        objectName: "filtersColumn"
        visible: infoPanel.state === "FILTERS"
        anchors.fill: parent
        opacity: infoPanel.filtersOpacity
        enabled: infoPanel.filtersEnabled

        Text {
            id: filterHeader
            anchors { top: parent.top; topMargin: 15; horizontalCenter: parent.horizontalCenter }
            text: qsTr("Filters")
            textFormat: Text.PlainText
            font { family: "Arial"; pixelSize: 12; bold: true }
            color: ostrevin.textNormalColor
        }
        ImageButton {
            id: originalButton
            objectName: "filter_Original"
            anchors { top: filterHeader.bottom; topMargin: 10; horizontalCenter: parent.horizontalCenter }
            width: 80
            height: 80
            isToggleButton: true
            pressed: true
            active: infoPanel.filtersEnabled
            normalImageSource: "../images/filter_original.png"
            label: "Original"
            onAction: infoPanel.choose(originalButton, "")
        }
        Flickable {
            id: filterGrid
            objectName: "filterGrid"
            anchors { top: originalButton.bottom; topMargin: 70; left: parent.left; right: parent.right
                      bottom: parent.bottom; leftMargin: 30; rightMargin: 30 }
            interactive: false
            clip: true
            contentHeight: grid.height
            Grid {
                id: grid
                columns: 3
                Repeater {
                    id: filterRepeater
                    model: infoPanel.filterNames.length
                    delegate: Item {
                        id: cell
                        width: 100
                        height: 160
                        property alias label: filterButton.label
                        property alias pressed: filterButton.pressed
                        // Hover sprite: 12 frames out and back, then a wait.
                        property int frame: 0
                        property int step: 1
                        property int wait: 12
                        Image {
                            visible: index >= 3
                            anchors { top: parent.top; left: parent.left; right: parent.right }
                            source: "../images/filter_separator_dotted.png"
                            fillMode: Image.TileHorizontally
                        }
                        Rectangle {
                            anchors { fill: filterButton; margins: -6 }
                            visible: filterButton.pressed
                            color: "transparent"
                            border { width: 2; color: "#FFFFFF" }
                        }
                        ImageButton {
                            id: filterButton
                            objectName: "filter_" + infoPanel.filterNames[index]
                            width: 80
                            height: 80
                            anchors.centerIn: parent
                            isToggleButton: true
                            active: infoPanel.filtersEnabled
                            normalImageSource: "../images/filter_" + infoPanel.filterSprites[index] + ".png"
                            hasHoverAnimation: true
                            hoverAnimationSource: "../images/" + infoPanel.filterSprites[index] + "_80x960.png"
                            hoverAnimationFrame: cell.frame
                            label: infoPanel.filterNames[index]
                            onAction: infoPanel.choose(cell, label)
                            onHoveredChanged: {
                                if (!hovered) {
                                    cell.frame = 0
                                    cell.step = 1
                                    cell.wait = 4
                                }
                            }
                        }
                        Rectangle {
                            anchors { fill: filterButton; margins: -1 }
                            visible: filterButton.hovered
                            color: "transparent"
                            border { width: 1; color: "#7A7A7A" }
                        }
                        Text {
                            anchors { horizontalCenter: parent.horizontalCenter; verticalCenter: parent.verticalCenter
                                      verticalCenterOffset: 60 }
                            text: filterButton.label
                            textFormat: Text.PlainText
                            font { family: "Arial"; pixelSize: 12; bold: true }
                            color: filterButton.pressed || filterButton.hovered ? "#FFFFFF" : "#7A7A7A"
                        }
                        Timer {
                            interval: 100
                            repeat: true
                            running: filterButton.hovered
                            onTriggered: {
                                if (cell.step === 0) {
                                    if (--cell.wait <= 0) {
                                        cell.wait = 4
                                        cell.step = 1
                                    }
                                } else if (cell.step > 0) {
                                    if (cell.frame < 11) cell.frame += 1
                                    else cell.step = -1
                                } else {
                                    if (cell.frame > 0) cell.frame -= 1
                                    else cell.step = 0
                                }
                            }
                        }
                    }
                }
            }
        }
        // The grid scrolls by the wheel only, in batches.
        MouseWheelHandler {
            id: wheel
            anchors.fill: filterGrid
            enabled: filterGrid.contentHeight > filterGrid.height
            onEnabledChanged: {
                if (!enabled)
                    clear()
            }
            onWheelAction: wheelTimer.restart()
        }
        Timer {
            id: wheelTimer
            interval: 25
            onTriggered: {
                var d = wheel.voidGetMouseWheelDeltas()
                filterGrid.contentY = Math.max(0, Math.min(filterGrid.contentHeight - filterGrid.height,
                                                           filterGrid.contentY - d.deltaV * 0.40))
            }
        }
        ScrollBar {
            width: 14
            anchors { right: parent.right; top: filterGrid.top; bottom: filterGrid.bottom }
            flickableItem: filterGrid
        }
    }
}
