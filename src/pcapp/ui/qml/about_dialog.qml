// About the application: logo, title, platform, version, the maker's notice,
// and links to the software licence agreement and the legal notices, which
// show in a scrolling text panel over the dialog.
import QtQuick

Item {
    id: dialog

    property string appLegalText: ""
    property string appSoftwareAgreement: ""

    signal close()

    width: 570
    height: 302
    visible: false

    function show(v) {
        flick.contentY = 0
        panel.opacity = 0
        panelText.text = ""
        visible = v
    }

    function showPanel(text) {
        panelText.text = text
        flick.contentY = 0
        panelFade.to = 1
        panelFade.restart()
    }

    function platformText() {
        if (lfePosix)
            return qsTr("Mac OS X")
        return lfePlatformName === "linux" ? qsTr("Linux") : qsTr("Windows")
    }

    Keys.onEscapePressed: close()

    BorderImage {
        anchors.fill: parent
        source: "../images/popup_background.png"
        border { left: 30; top: 30; right: 30; bottom: 30 }
    }

    Image {
        x: 40
        y: 35
        source: "../images/about_kelvo_logo.png"
    }

    Image {
        id: titleImage
        x: dialog.width / 2 - 40
        y: 35
        source: "../images/about_kelvo_title.png"
    }

    Column {
        x: titleImage.x
        anchors { top: titleImage.bottom; topMargin: 8 }
        spacing: 4

        Text {
            text: qsTr("Desktop Application")
            color: "#F6F6F6"
            font.family: "Arial"
            font.pixelSize: 22
        }

        Text {
            objectName: "platform"
            text: dialog.platformText()
            color: "#F6F6F6"
            font.family: "Arial"
            font.pixelSize: 22
        }

        TextEdit {
            objectName: "version"
            readOnly: true
            selectByMouse: true
            text: "Version: " + appVersionMajor + "." + appVersionMinor + "." + appVersionRevision
                  + " (" + appVersionBuild + ")"
            color: "#919191"
            font.family: "Arial"
            font.pixelSize: 14
            font.bold: true
        }
    }

    Column {
        x: 40
        anchors { bottom: parent.bottom; bottomMargin: 30 }
        spacing: 2

        Text {
            objectName: "notice"
            textFormat: Text.RichText
            text: qsTr("Kelvo Desktop is made by ") + "<a href=\"" + ostrevin.makerSite
                  + "\" style=\"color:#4CACFF; text-decoration:none\">" + qsTr("Kelvo") + "</a>."
            color: "#B1B1B1"
            font.family: "Arial"
            font.pixelSize: 12
            onLinkActivated: function(link) { Qt.openUrlExternally(link) }
        }

        Text {
            text: qsTr("Light-field rendering by the Kelvo team. All rights reserved.")
            color: "#B1B1B1"
            font.family: "Arial"
            font.pixelSize: 12
        }

        Text {
            objectName: "legalLinks"
            textFormat: Text.RichText
            text: qsTr("See our") + " <a href=\"agreement\" style=\"color:#4CACFF; text-decoration:none\">"
                  + qsTr("Software License Agreement.") + "</a> " + qsTr("and")
                  + " <a href=\"legal\" style=\"color:#4CACFF; text-decoration:none\">"
                  + qsTr("Legal Notices.") + "</a>"
            color: "#B1B1B1"
            font.family: "Arial"
            font.pixelSize: 12
            onLinkActivated: function(link) {
                dialog.showPanel(link === "agreement" ? dialog.appSoftwareAgreement : dialog.appLegalText)
            }
        }
    }

    ImageButton {
        objectName: "closeButton"
        visible: panel.opacity === 0
        anchors { top: parent.top; topMargin: 5; right: parent.right; rightMargin: 5 }
        normalImageSource: "../images/close_button_normal.png"
        pressedImageSource: "../images/close_button_activated.png"
        hoverImageSource: "../images/close_button_hover.png"
        onAction: dialog.close()
    }

    Rectangle {
        id: panel
        objectName: "textPanel"
        anchors { fill: parent; margins: 10 }
        color: "#333333"
        opacity: 0
        visible: opacity > 0

        // Wheel turns gather here and move the text on the next timer tick.
        property real pendingWheel: 0

        Flickable {
            id: flick
            anchors { fill: parent; margins: 10; rightMargin: 24; bottomMargin: 40 }
            contentWidth: width
            contentHeight: panelText.height
            clip: true
            interactive: false

            Text {
                id: panelText
                objectName: "panelText"
                width: flick.width
                wrapMode: Text.WordWrap
                textFormat: Text.RichText
                color: "#B1B1B1"
                font.family: "Arial"
                font.pixelSize: 12
                onLinkActivated: function(link) { Qt.openUrlExternally(link) }
            }
        }

        MouseArea {
            anchors.fill: flick
            acceptedButtons: Qt.NoButton
            onWheel: function(wheel) {
                panel.pendingWheel += wheel.angleDelta.y
                wheelTimer.start()
            }
        }

        Timer {
            id: wheelTimer
            interval: 5
            onTriggered: {
                var bottom = Math.max(0, flick.contentHeight - flick.height)
                flick.contentY = Math.max(0, Math.min(bottom, flick.contentY - panel.pendingWheel * 0.40))
                panel.pendingWheel = 0
            }
        }

        ScrollBar {
            anchors { top: flick.top; bottom: flick.bottom; left: flick.right; leftMargin: 5 }
            width: 14
            flickableItem: flick
        }

        BorderButton {
            objectName: "backButton"
            anchors { right: parent.right; rightMargin: 10; bottom: parent.bottom; bottomMargin: 8 }
            label: qsTr("Back")
            onAction: {
                panelFade.to = 0
                panelFade.restart()
            }
        }

        NumberAnimation {
            id: panelFade
            target: panel
            property: "opacity"
            duration: 150
            onFinished: {
                if (panel.opacity === 0)
                    panelText.text = ""
            }
        }
    }
}
