// The sign-in and sign-up form. "LOGIN" asks for the e-mail address and the
// password; "REGISTER" adds the name, the username and the country, checked in
// order before anything is sent. The Facebook column on the left signs in
// through Facebook instead. Server messages land in the error line as plain
// text: they come from outside.
import QtQuick
import com.kelvo.qml

FocusScope {
    id: form

    property alias name: nameField.text
    property alias username: usernameField.text
    property alias emailAddress: emailField.text
    property alias password: passwordField.text
    property alias country: countryMenu.text
    property string errorText: ""
    property alias server: serverMenu.selected
    property bool pendingAction: false
    property var serverSession: null
    // The pictures site shown under the username field.
    readonly property string picturesSite: String(endpoints.picturesSite)
    readonly property var serverNames: ["Production", "Staging", "Brackwater", "Localhost"]
    // Opacity of the parts only the sign-up shows, and of the parts the
    // change of state fades out and in again.
    property real registerOpacity: 0
    property real forgotOpacity: 1
    property real commonOpacity: 1

    signal close()
    signal login()
    signal loginWithFacebook()
    signal register()

    width: 675
    height: 385
    clip: true

    function signin() {
        state = "LOGIN"
    }

    function signup() {
        if (pendingAction)
            return
        state = "REGISTER"
        countryMenu.populateDropDown()
    }

    function getCountries(list) { countryMenu.getCountries(list) }

    function toggleState() {
        errorText = ""
        if (state === "LOGIN")
            signup()
        else
            signin()
    }

    function firstField() { return state === "REGISTER" ? nameField : emailField }
    function focusFirstField() { firstField().textInput.forceActiveFocus() }

    // The sign-up's checks, in order; the first that fails names what is missing.
    function registerProblem() {
        if (name === "")
            return qsTr("Please enter your first and last name.")
        if (username === "")
            return qsTr("Please enter a username.")
        if (emailAddress === "")
            return qsTr("Please enter an email address.")
        if (password === "")
            return qsTr("Please enter a password.")
        if (country === countryMenu.initialText)
            return qsTr("Please select a country.")
        return ""
    }

    function action() {
        if (pendingAction)
            return
        errorText = ""
        if (state === "LOGIN") {
            login()
            return
        }
        var problem = registerProblem()
        if (problem !== "") {
            errorText = problem
            return
        }
        register()
    }

    function passwordResetUrl() {
        var key = String(server).toLowerCase()
        var defaults = {
            "production": picturesSite,
            "staging": "https://staging.pictures.kelvo.example/",
            "brackwater": "https://brackwater.pictures.kelvo.example/",
            "localhost": "http://localhost:3000/"
        }
        var host = String(app.getSetting("SignIn/passwordResetHost/" + key, defaults[key] || picturesSite))
        if (!host.endsWith("/"))
            host += "/"
        return host + "users/password/new"
    }

    function pointAt(item) { app.setCursorForObject(item, "PointingHandCursor") }

    onActiveFocusChanged: {
        if (activeFocus)
            focusFirstField()
    }
    onStateChanged: {
        if (activeFocus)
            focusFirstField()
    }

    Keys.onEscapePressed: {
        countryMenu.close()
        close()
    }

    state: "LOGIN"
    states: [
        State {
            name: "LOGIN"
            PropertyChanges { target: form; height: 385; registerOpacity: 0; forgotOpacity: 1 }
        },
        State {
            name: "REGISTER"
            PropertyChanges { target: form; height: 575; registerOpacity: 1; forgotOpacity: 0 }
        }
    ]
    transitions: [
        Transition {
            to: "REGISTER"
            SequentialAnimation {
                ParallelAnimation {
                    NumberAnimation { target: form; property: "forgotOpacity" }
                    NumberAnimation { target: form; property: "commonOpacity"; from: 1; to: 0 }
                }
                NumberAnimation { target: form; property: "height" }
                ParallelAnimation {
                    NumberAnimation { target: form; property: "registerOpacity" }
                    NumberAnimation { target: form; property: "commonOpacity"; to: 1 }
                }
            }
        },
        Transition {
            to: "LOGIN"
            SequentialAnimation {
                ParallelAnimation {
                    NumberAnimation { target: form; property: "registerOpacity" }
                    NumberAnimation { target: form; property: "commonOpacity"; from: 1; to: 0 }
                }
                NumberAnimation { target: form; property: "height" }
                ParallelAnimation {
                    NumberAnimation { target: form; property: "forgotOpacity" }
                    NumberAnimation { target: form; property: "commonOpacity"; to: 1 }
                }
            }
        }
    ]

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
        onAction: form.close()
        Component.onCompleted: form.pointAt(closeButton)
    }

    // Left: signing in through Facebook.
    Column {
        id: facebookColumn
        objectName: "facebookColumn"
        x: 50
        width: 180
        anchors.verticalCenter: parent.verticalCenter
        spacing: 15
        opacity: form.commonOpacity
        Text {
            width: parent.width
            text: "Login with your Facebook account"
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: "#F6F6F6"
            font.family: "Arial"
            font.pixelSize: 20
        }
        ImageButton {
            id: facebookButton
            objectName: "facebookButton"
            anchors.horizontalCenter: parent.horizontalCenter
            normalImageSource: "../images/login_with_facebook.png"
            onAction: {
                if (!form.pendingAction)
                    form.loginWithFacebook()
            }
            Component.onCompleted: form.pointAt(facebookButton)
        }
    }

    Image {
        id: divider
        x: 270
        anchors { top: parent.top; topMargin: 60; bottom: parent.bottom; bottomMargin: 60 }
        source: "../images/sign_in_divider_vertical.png"
    }
    Image {
        anchors { horizontalCenter: divider.horizontalCenter; verticalCenter: parent.verticalCenter }
        source: "../images/or.png"
    }

    DropDown {
        id: serverMenu
        objectName: "serverMenu"
        x: 40
        y: 40
        z: 2
        visible: internalMode === true
        options: form.serverNames
    }

    // Right: the form itself.
    Item {
        id: formColumn
        x: 320
        y: 50
        width: 300
        height: parent.height - y

        Text {
            id: header
            objectName: "header"
            text: form.state === "REGISTER" ? "Sign Up" : "Sign In"
            textFormat: Text.PlainText
            color: "#F6F6F6"
            font.family: "Arial"
            font.pixelSize: 26
        }
        Row {
            id: subHeader
            anchors { top: header.bottom; topMargin: 6 }
            spacing: 5
            Text {
                objectName: "subHeader"
                text: form.state === "REGISTER" ? "Already a Kelvo user?" : "Not a Kelvo user?"
                textFormat: Text.PlainText
                color: "#919191"
                font.family: "Arial"
                font.pixelSize: 13
            }
            Text {
                id: stateLink
                objectName: "stateLink"
                text: form.state === "REGISTER" ? "Login Here" : "Sign Up"
                textFormat: Text.PlainText
                color: "#4CACFF"
                font.family: "Arial"
                font.pixelSize: 13
                font.bold: true
                MouseArea {
                    id: stateLinkArea
                    anchors.fill: parent
                    onClicked: form.toggleState()
                    Component.onCompleted: form.pointAt(stateLinkArea)
                }
            }
        }

        Column {
            id: fields
            anchors { top: subHeader.bottom; topMargin: 20 }
            spacing: 10

            FormField {
                id: nameField
                objectName: "nameField"
                visible: form.registerOpacity > 0
                opacity: form.registerOpacity
                hintText: qsTr("First and Last Name")
                nextField: usernameField.textInput
                prevField: passwordField.textInput
                onCommitted: form.action()
            }
            Column {
                objectName: "usernameColumn"
                visible: form.registerOpacity > 0
                opacity: form.registerOpacity
                spacing: 3
                FormField {
                    id: usernameField
                    objectName: "usernameField"
                    hintText: qsTr("Username")
                    nextField: emailField.textInput
                    prevField: nameField.textInput
                    onCommitted: form.action()
                }
                Row {
                    objectName: "usernameAddress"
                    Text {
                        width: Math.min(implicitWidth, usernameField.width - usernameWord.implicitWidth)
                        text: form.picturesSite
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: "#919191"
                        font { family: "Arial"; pixelSize: 12 }
                    }
                    Text {
                        id: usernameWord
                        text: "username"
                        textFormat: Text.PlainText
                        color: "#919191"
                        font { family: "Arial"; pixelSize: 12; bold: true }
                    }
                }
            }
            FormField {
                id: emailField
                objectName: "emailField"
                hintText: qsTr("Email Address")
                nextField: passwordField.textInput
                prevField: form.state === "REGISTER" ? usernameField.textInput : passwordField.textInput
                onCommitted: form.action()
            }
            Column {
                spacing: 3
                FormField {
                    id: passwordField
                    objectName: "passwordField"
                    password: true
                    hintText: qsTr("Password")
                    nextField: form.state === "REGISTER" ? nameField.textInput : emailField.textInput
                    prevField: emailField.textInput
                    onCommitted: form.action()
                }
                Text {
                    id: forgotLink
                    objectName: "forgotLink"
                    opacity: form.forgotOpacity
                    visible: opacity > 0
                    text: "Forgot your password?"
                    textFormat: Text.PlainText
                    color: "#4CACFF"
                    font.family: "Arial"
                    font.pixelSize: 10
                    font.bold: true
                    MouseArea {
                        id: forgotArea
                        anchors.fill: parent
                        onClicked: Qt.openUrlExternally(form.passwordResetUrl())
                        Component.onCompleted: form.pointAt(forgotArea)
                    }
                }
            }
            CountryDropDown {
                id: countryMenu
                objectName: "countryMenu"
                z: 3
                width: 195
                visible: form.registerOpacity > 0
                opacity: form.registerOpacity
                server: form.serverSession
            }
        }

        Column {
            id: actions
            anchors { top: fields.bottom; topMargin: form.state === "REGISTER" ? 65 : 20 }
            spacing: 8

            Text {
                objectName: "termsNotice"
                visible: form.registerOpacity > 0
                opacity: form.registerOpacity
                text: "By clicking on \"Submit\" you agree to the"
                textFormat: Text.PlainText
                color: "#919191"
                font.family: "Arial"
                font.pixelSize: 10
            }
            Row {
                visible: form.registerOpacity > 0
                opacity: form.registerOpacity
                Text {
                    text: "Terms of Service"
                    textFormat: Text.PlainText
                    color: "#4CACFF"
                    font { family: "Arial"; pixelSize: 10; bold: true }
                    MouseArea {
                        id: termsArea
                        anchors.fill: parent
                        onClicked: Qt.openUrlExternally(String(app.getSetting("Support/termsPage",
                                                                              ostrevin.makerSite + "/terms")))
                        Component.onCompleted: form.pointAt(termsArea)
                    }
                }
                Text {
                    text: " and the "
                    textFormat: Text.PlainText
                    color: "#919191"
                    font { family: "Arial"; pixelSize: 10 }
                }
                Text {
                    text: "Privacy Policy"
                    textFormat: Text.PlainText
                    color: "#4CACFF"
                    font { family: "Arial"; pixelSize: 10; bold: true }
                    MouseArea {
                        id: privacyArea
                        anchors.fill: parent
                        onClicked: Qt.openUrlExternally(String(app.getSetting("Support/privacyPage",
                                                                              ostrevin.makerSite + "/privacy")))
                        Component.onCompleted: form.pointAt(privacyArea)
                    }
                }
            }

            Row {
                spacing: 10
                BorderButton {
                    id: actionButton
                    objectName: "actionButton"
                    label: form.state === "REGISTER" ? "Submit" : "OK"
                    labelMargins: 30
                    active: !form.pendingAction
                    onAction: form.action()
                    Component.onCompleted: form.pointAt(actionButton)
                }
                Item {
                    width: 100
                    height: actionButton.height
                    Spinner {
                        objectName: "spinner"
                        anchors.verticalCenter: parent.verticalCenter
                        width: sourceWidth
                        height: sourceHeight
                        visible: form.pendingAction
                        active: form.pendingAction && form.visible
                    }
                }
            }

            Text {
                objectName: "errorText"
                width: 195
                visible: form.errorText !== ""
                text: form.errorText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 6
                elide: Text.ElideRight
                color: "#CC3300"
                font.family: "Arial"
                font.pixelSize: 13
            }
        }
    }
}
