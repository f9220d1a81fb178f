// The library's filter: all pictures, starred ones, or those with
// perspective views. Exactly one is selected; the selected button is
// inactive.
import QtQuick
import com.kelvo.qml

Item {
    id: viewToggle
    width: 325
    height: background.implicitHeight > 0 ? background.implicitHeight : 30
    state: "ALLPICTURES"
    property bool allPicturesSelected: true
    property bool starredPicturesSelected: false
    property bool parallaxPicturesSelected: false

    function setStarMode(on) {
        if (on && (state === "ALLPICTURES" || state === "PARALLAXPICTURES"))
            state = "STARRED"
        else if (!on && state === "STARRED")
            state = "ALLPICTURES"
    }
    function setParallaxMode(on) {
        if (on && (state === "ALLPICTURES" || state === "STARRED"))
            state = "PARALLAXPICTURES"
        else if (!on && state === "PARALLAXPICTURES")
            state = "ALLPICTURES"
    }

    states: [
        State {
            name: "ALLPICTURES"
            PropertyChanges { target: viewToggle; allPicturesSelected: true; starredPicturesSelected: false; parallaxPicturesSelected: false }
        },
        State {
            name: "STARRED"
            PropertyChanges { target: viewToggle; allPicturesSelected: false; starredPicturesSelected: true; parallaxPicturesSelected: false }
        },
        State {
            name: "PARALLAXPICTURES"
            PropertyChanges { target: viewToggle; allPicturesSelected: false; starredPicturesSelected: false; parallaxPicturesSelected: true }
        }
    ]

    component ToggleButton: Item {
        id: toggleButton
        property bool selected: false
        property string iconSource: ""
        property alias text: label.text
        signal clicked()
        width: 325 / 3
        height: viewToggle.height
        ImageButton {
            id: button
            anchors.fill: parent
            active: !toggleButton.selected
            normalImageSource: toggleButton.selected ? "../images/view_toggle_selected.png" : ""
            onAction: toggleButton.clicked()
        }
        Row {
            anchors.centerIn: parent
            spacing: 4
            Image {
                source: toggleButton.iconSource
                visible: toggleButton.iconSource !== ""
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: label
                textFormat: Text.PlainText
                font { family: "Arial"; pixelSize: 12; bold: true }
                color: button.hovered || button.pressed || toggleButton.selected ? ostrevin.buttonTextActiveColor
                                                                                   : ostrevin.buttonTextNormalColor
            }
        }
    }

    Image {
        id: background
        anchors.fill: parent
        source: "../images/view_toggle_bg.png"
    }
    Row {
        anchors.fill: parent
        ToggleButton {
            objectName: "allPicturesButton"
            text: "All Pictures"
            selected: viewToggle.allPicturesSelected
            onClicked: viewToggle.state = "ALLPICTURES"
        }
        ToggleButton {
            objectName: "starredPicturesButton"
            text: "Pictures"
            iconSource: "../images/view_toggle_star.png"
            selected: viewToggle.starredPicturesSelected
            onClicked: viewToggle.state = "STARRED"
        }
        ToggleButton {
            objectName: "parallaxPicturesButton"
            text: "Pictures"
            iconSource: "../images/view_toggle_stacks.png"
            selected: viewToggle.parallaxPicturesSelected
            onClicked: viewToggle.state = "PARALLAXPICTURES"
        }
    }
}
