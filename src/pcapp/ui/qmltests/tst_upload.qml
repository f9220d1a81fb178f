// The upload dialog and its pages, and the upload notification, against a
// fake root and selection; then the main view driving them from the
// session's answers.
import QtQuick
import QtTest
import com.kelvo.qml

Item {
    id: ostrevin
    width: 900
    height: 700

    readonly property string makerSite: "https://kelvo.example"
    property color buttonTextNormalColor: "#A9A9A9"
    property color buttonTextHoverColor: "#CACACA"
    property color buttonTextActiveColor: "#ECECEC"
    property var rootCalls: []
    function showFacebookSignIn() { rootCalls = rootCalls.concat(["showFacebookSignIn"]) }

    QtObject {
        id: selection
        property int size: 3
        function getThumbnail(i) { return "image://colour/" + i }
        function getTurns(i) { return 0 }
    }

    ServerSession { id: session; kelvoUsername: "ada" }

    Component { id: uploadComponent; UploadDialog { anchors.centerIn: parent; selector: selection; server: session } }
    Component { id: progressComponent; UploadProgress {} }
    Component { id: notificationComponent; NotificationUpload {} }
    Component { id: spyComponent; SignalSpy {} }

    Loader {
        id: mainLoader
        anchors.fill: parent
        active: false
        source: "qrc:/ui/main.qml"
    }

    KelvoTestCase {
        name: "Upload"

        function init() {
            failOnWarning(/.*/)
            app.reset()
            session.calls = []
            ostrevin.rootCalls = []
        }

        function cleanup() { mainLoader.active = false }

        function spy(target, signalName) {
            return createTemporaryObject(spyComponent, null, { target: target, signalName: signalName })
        }

        function open() {
            var dialog = createTemporaryObject(uploadComponent, ostrevin)
            dialog.show(true)
            dialog.forceActiveFocus()
            waitForRendering(dialog)
            return dialog
        }

        function typeText(text) {
            for (var i = 0; i < text.length; ++i)
                keyClick(text.charAt(i))
        }

        // The pages -------------------------------------------------------

        function test_theRemainingTime_data() {
            return [
                { tag: "unknown", seconds: -1, text: "Uploading..." },
                { tag: "0 s", seconds: 0, text: "Your upload will be done in less than 1 minute" },
                { tag: "60 s", seconds: 60, text: "Your upload will be done in less than 1 minute" },
                { tag: "61 s", seconds: 61, text: "Your upload will be done in 1 minute" },
                { tag: "89 s", seconds: 89, text: "Your upload will be done in 1 minute" },
                { tag: "90 s", seconds: 90, text: "Your upload will be done in 2 minutes" },
                { tag: "149 s", seconds: 149, text: "Your upload will be done in 2 minutes" },
                { tag: "150 s", seconds: 150, text: "Your upload will be done in 3 minutes" }
            ]
        }

        function test_theRemainingTime(data) {
            var view = createTemporaryObject(progressComponent, ostrevin, { secondsRemaining: data.seconds })
            compare(findChild(view, "remainingText").text, data.text)
        }

        function test_theTitleAndTheDescriptionKeepTheirLimits() {
            var dialog = open()
            var title = findChild(dialog, "titleField")
            verify(title.activeFocus)
            typeText(new Array(146).join("t"))
            compare(dialog.name.length, 140)
            // Tab goes to the description, which refuses its 256th character.
            keyClick(Qt.Key_Tab)
            var description = findChild(dialog, "descriptionField")
            verify(description.activeFocus)
            description.text = new Array(255).join("d") + "e"
            description.cursorPosition = 100
            keyClick("x")
            compare(description.length, 255)
            compare(description.text.indexOf("x"), -1)
            compare(description.cursorPosition, 100)
            keyClick(Qt.Key_Backspace)
            keyClick("y")
            compare(description.length, 255)
            compare(description.text.charAt(99), "y")
            // The Facebook message is the title.
            compare(dialog.facebookMessage, dialog.name)
        }

        function test_theSharingChoicesAreRemembered() {
            app.settings = { "Preferences/Sharing/PostToFacebook": false }
            var dialog = open()
            compare(dialog.postToFacebook, false)
            compare(dialog.publicStory, true)
            compare(findChild(dialog, "pictureCount").text, "1 of 3")
            mouseClick(findChild(dialog, "nextPicture"))
            compare(findChild(dialog, "pictureCount").text, "2 of 3")
            // A click anywhere on the row toggles its box.
            mouseClick(findChild(dialog, "publicRow"), 300, 30)
            compare(dialog.publicStory, false)
            // Without a linked account the Facebook row offers the login.
            verify(!findChild(dialog, "facebookCheck").visible)
            verify(findChild(dialog, "facebookLogin").visible)
            var start = spy(dialog, "start")
            mouseClick(findChild(dialog, "shareButton"))
            compare(start.count, 1)
            compare(dialog.state, "PROGRESS")
            compare(app.calls.filter(function(c) { return c.indexOf("setSetting") === 0 }),
                    ["setSetting(Preferences/Sharing/PostToFacebook,false)",
                     "setSetting(Preferences/Sharing/PublicStory,false)"])
        }

        // Every part of the confirmation lies on the panel, clear of its
        // rounded corners (the background's outer 2 pixels are shadow), and
        // the note ends before the button beside it.
        function test_theConfirmationFitsItsPanel() {
            var page = findChild(open(), "confirmation")
            var inset = 2 + 8
            var names = ["thumbnail", "titleField", "descriptionField", "publicRow", "facebookRow",
                         "divider", "sharingNote", "shareButton"]
            var at = {}
            for (var i = 0; i < names.length; ++i) {
                var item = findChild(page, names[i])
                var r = item.mapToItem(page, 0, 0, item.width, item.height)
                at[names[i]] = r
                verify(r.x >= inset && r.y >= inset && r.x + r.width <= page.width - inset
                       && r.y + r.height <= page.height - inset,
                       names[i] + " at " + r.x + "," + r.y + " " + r.width + "x" + r.height
                       + " in " + page.width + "x" + page.height)
            }
            verify(at.sharingNote.x + at.sharingNote.width < at.shareButton.x)
        }

        function test_theEndOfAnUpload() {
            var dialog = open()
            var close = spy(dialog, "close")
            dialog.setComplete("<i>Hike</i>", "https://pictures.example/a/1", false, "")
            compare(dialog.state, "COMPLETE")
            compare(dialog.visible, false)
            compare(close.count, 1)
            var complete = findChild(dialog, "complete")
            compare(findChild(complete, "headline").text, "Success! Your upload is done.")
            compare(findChild(complete, "storyName").text, "<i>Hike</i>")
            compare(findChild(complete, "storyName").textFormat, Text.PlainText)
            compare(findChild(complete, "albumText").text, "View your pictures on Kelvo and share with friends.")
            compare(findChild(complete, "completeButton").label, "View Your Pictures")
            dialog.setCanceled("")
            compare(findChild(complete, "headline").text, "Your upload has been canceled.")
            verify(!findChild(complete, "storyName").visible)
            verify(!findChild(complete, "albumText").visible)
            compare(findChild(complete, "completeButton").label, "OK")
            dialog.visible = true
            mouseClick(findChild(complete, "completeButton"))
            compare(close.count, 2)
        }

        function test_aMessageLeadsToTheStateItNames() {
            var dialog = open()
            dialog.showError("The upload was unsuccessful.", "<b>Refused</b>", "CONFIRM")
            compare(dialog.state, "LOGIN_ERROR")
            var message = findChild(dialog, "message")
            compare(findChild(message, "bodyText").text, "<b>Refused</b>")
            compare(findChild(message, "bodyText").textFormat, Text.PlainText)
            compare(dialog.width, 630)
            mouseClick(findChild(message, "okButton"))
            compare(dialog.state, "CONFIRM")
            compare(dialog.width, 620)
            dialog.showError("The upload was unsuccessful.", "x", "FACEBOOK_SIGNIN")
            mouseClick(findChild(message, "okButton"))
            compare(ostrevin.rootCalls, ["showFacebookSignIn"])
        }

        function test_tyingAFacebookAccount_data() {
            return [
                { tag: "tied", code: 0, state: "CONFIRM", body: "" },
                { tag: "taken", code: 2, state: "LOGIN_ERROR",
                  body: "You are logged in as ada, but the Facebook account you're trying to use is associated with another account already.  Please log out and either login with the right Kelvo account or you can login using Facebook." },
                { tag: "no permission", code: 3, state: "LOGIN_ERROR",
                  body: "We don't have permission to post to your Facebook wall. Please log in with Facebook again and allow us to post on your behalf." },
                { tag: "anything else", code: 7, state: "LOGIN_ERROR", body: "Please check your internet connection and try again." }
            ]
        }

        function test_tyingAFacebookAccount(data) {
            var dialog = open()
            dialog.postToFacebook = false
            dialog.associateWithFacebookContinue(data.code)
            compare(dialog.state, data.state)
            compare(dialog.facebookEnabled, data.code === 0)
            if (data.code === 0) {
                compare(dialog.postToFacebook, true)
                verify(findChild(dialog, "facebookCheck").visible)
                return
            }
            var message = findChild(dialog, "message")
            compare(findChild(message, "titleText").text, "Unable to sign in using this Facebook account.")
            compare(findChild(message, "bodyText").text, data.body)
            mouseClick(findChild(message, "okButton"))
            compare(dialog.state, "CONFIRM")
        }

        function test_theUploadNotification_data() {
            return [
                { tag: "named, on Facebook", data: { name: "<b>Hike</b>", url: "https://p.example/1", facebookUid: "42" },
                  story: "<b>Hike</b>", facebook: "https://www.facebook.com/profile.php?id=42", rowsAt: 60 },
                { tag: "unnamed", data: { name: "", url: "https://p.example/2", facebookUid: "" },
                  story: "View Your Pictures", facebook: "", rowsAt: 70 }
            ]
        }

        function test_theUploadNotification(data) {
            var note = createTemporaryObject(notificationComponent, ostrevin, { userData: data.data })
            compare(note.title, "Your story has been uploaded!")
            compare(note.storyName, data.story)
            compare(note.storyUrl, data.data.url)
            compare(note.facebookUrl, data.facebook)
            compare(findChild(note, "facebookLink").visible, data.facebook !== "")
            compare(findChild(note, "storyLink").parent.y, data.rowsAt)
        }

        // Through the main view ---------------------------------------------

        function loadMain() {
            mainLoader.active = false
            app.reset()
            mainLoader.active = true
            var root = mainLoader.item
            tryVerify(function() { return root.ftuInitialized })
            var server = app.lastServer
            server.loggedIn = true
            return root
        }

        function test_theSessionsVerdictOnAnUpload() {
            var root = loadMain()
            var server = app.lastServer
            var upload = findChild(root, "uploadDialog")
            var cases = [
                { code: 0, state: "PROGRESS", modal: "UPLOAD", call: "upload(Hike,,true,true,Hike)", uid: "upload-1" },
                { code: 1, state: "PROGRESS", modal: "SIGNIN_PENDINGUPLOAD", call: "", uid: "" },
                { code: 2, state: "LOGIN_ERROR", modal: "UPLOAD", call: "", uid: "", body: "<b>Refused</b>",
                  next: "FACEBOOK_SIGNIN" },
                { code: 3, state: "LOGIN_ERROR", modal: "UPLOAD", call: "", uid: "", next: "CONFIRM",
                  body: "The Facebook account you were using has been disconnected. Please log in with Facebook again to post to your wall, or you can upload without sharing to Facebook." }
            ]
            for (var i = 0; i < cases.length; ++i) {
                var c = cases[i]
                root.uploadSelectedPictures()
                compare(root.state, "UPLOAD", "case " + c.code)
                upload.name = "Hike"
                mouseClick(findChild(upload, "shareButton"))
                compare(server.calls[server.calls.length - 1], "checkLoginStatusForUpload(true)")
                server.calls = []
                server.startUploadSelectedPictures(c.code, "<b>Refused</b>")
                compare(root.state, c.modal, "case " + c.code)
                compare(upload.state, c.state, "case " + c.code)
                compare(upload.uid, c.uid, "case " + c.code)
                compare(server.calls, c.call ? [c.call] : [], "case " + c.code)
                if (c.body) {
                    compare(findChild(findChild(upload, "message"), "bodyText").text, c.body)
                    compare(upload.stateToUseAfterShowingError, c.next)
                }
                root.state = "NORMAL"
            }
        }

        function test_anUploadFinishedOutOfSightStillNotifies() {
            var root = loadMain()
            var server = app.lastServer
            server.uploadNames = { "u7": "Hike" }
            server.uploadUrls = { "u7": "https://p.example/7" }
            var upload = findChild(root, "uploadDialog")
            upload.uid = "u7"
            compare(upload.visible, false)
            server.uploadComplete("u7")
            var note = root.notificationMgr.getNotificationData(9)
            compare(note.name, "Hike")
            compare(note.url, "https://p.example/7")
            compare(upload.state, "CONFIRM")
        }

        function test_signingOutDuringAnUploadShowsIt() {
            var root = loadMain()
            var server = app.lastServer
            var menu = findChild(root, "accountMenu")
            server.loginSuccessful("Ada Lovelace")
            compare(menu.state, "LOGGEDIN")
            server.activeUploadUid = "u9"
            menu.doLogout()
            compare(root.state, "UPLOAD_PROGRESS")
            compare(findChild(root, "uploadDialog").uid, "u9")
            compare(server.calls.indexOf("logout()"), -1)
            compare(menu.state, "LOGGEDIN")
            server.activeUploadUid = ""
            menu.doLogout()
            verify(server.calls.indexOf("logout()") >= 0)
            compare(menu.state, "LOGGEDOUT")
        }

        function test_anUnknownFacebookUserSignsUpThroughTheMainView() {
            var root = loadMain()
            var server = app.lastServer
            root.showModalDialog("SIGNIN")
            var signin = findChild(root, "signinDialog")
            server.facebookUsername = "ada.l"
            server.facebookLoginFailure("No such uid.")
            compare(signin.pendingRegisteration, true)
            compare(signin.form.state, "REGISTER")
            server.registerFailure("<b>Taken</b>")
            compare(signin.signupErrorText, "<b>Taken</b>")
            compare(signin.pendingRegisteration, false)
        }
    }
}
