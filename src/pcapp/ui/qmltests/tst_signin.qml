// The sign-in dialog with its form, the Facebook login's reading of the
// browser's addresses, the country list and the account menu, against the
// recording session and a fake root.
import QtQuick
import QtTest
import com.kelvo.qml

Item {
    id: ostrevin
    width: 900
    height: 700

    property bool accountMenuEnabled: true
    property color buttonTextNormalColor: "#A9A9A9"
    property color buttonTextHoverColor: "#CACACA"
    property color buttonTextActiveColor: "#ECECEC"
    readonly property string makerSite: "https://kelvo.example"
    property string activeUpload: ""
    property var rootCalls: []
    function showActiveUpload() {
        if (activeUpload === "")
            return false
        rootCalls = rootCalls.concat(["showActiveUpload"])
        return true
    }

    ServerSession { id: session }

    Component { id: signinComponent; SigninDialog { anchors.centerIn: parent; server: session } }
    Component { id: facebookComponent; Facebook { server: session } }
    Component { id: countryComponent; CountryDropDown { y: 20; server: session } }
    Component { id: accountComponent; AccountMenu { x: 600; y: 100; server: session } }
    Component { id: spyComponent; SignalSpy {} }

    KelvoTestCase {
        name: "Signin"

        function init() {
            failOnWarning(/.*/)
            app.reset()
            session.calls = []
            session.facebookUsername = ""
            session.facebookName = ""
            session.facebookEmail = ""
            session.avatarUrl = ""
            ostrevin.activeUpload = ""
            ostrevin.rootCalls = []
        }

        function spy(target, signalName) {
            return createTemporaryObject(spyComponent, null, { target: target, signalName: signalName })
        }

        function open() {
            var dialog = createTemporaryObject(signinComponent, ostrevin)
            dialog.show(true)
            dialog.forceActiveFocus()
            waitForRendering(dialog)
            return dialog
        }

        function typeText(text) {
            for (var i = 0; i < text.length; ++i)
                keyClick(text.charAt(i))
        }

        function sent(name) { return session.calls.filter(function(c) { return c.indexOf(name + "(") === 0 }) }

        function fill(form, values) {
            form.signup()
            form.name = values.name
            form.username = values.username
            form.emailAddress = values.email
            form.password = values.password
            if (values.country !== "")
                form.getCountries([values.country])
            if (values.country !== "")
                findChild(form, "countryMenu").select(values.country)
        }

        // The form ---------------------------------------------------------

        function test_signUpChecksInOrder_data() {
            var full = { name: "Ada Lovelace", username: "ada", email: "ada@example.org", password: "pw", country: "Chile" }
            function without(field) {
                var values = JSON.parse(JSON.stringify(full))
                values[field] = ""
                return values
            }
            return [
                { tag: "nothing", values: { name: "", username: "", email: "", password: "", country: "" },
                  message: "Please enter your first and last name." },
                { tag: "no name", values: without("name"), message: "Please enter your first and last name." },
                { tag: "no username", values: without("username"), message: "Please enter a username." },
                { tag: "no e-mail", values: without("email"), message: "Please enter an email address." },
                { tag: "no password", values: without("password"), message: "Please enter a password." },
                { tag: "no country", values: without("country"), message: "Please select a country." },
                { tag: "complete", values: full, message: "" }
            ]
        }

        function test_signUpChecksInOrder(data) {
            var dialog = open()
            var form = dialog.form
            fill(form, data.values)
            compare(form.state, "REGISTER")
            keyClick(Qt.Key_Return)
            compare(dialog.signupErrorText, data.message)
            compare(findChild(form, "errorText").visible, data.message !== "")
            if (data.message !== "") {
                compare(sent("registerUser").length, 0)
                compare(dialog.pendingRegisteration, false)
            } else {
                compare(sent("registerUser"), ["registerUser(Ada Lovelace,ada,ada@example.org,pw,Chile,false)"])
                compare(session.calls[0], "setServer(Production)")
                compare(dialog.pendingRegisteration, true)
                compare(findChild(form, "actionButton").active, false)
            }
        }

        function test_signInSendsTheFormAndWaits() {
            var dialog = open()
            typeText("ada@example.org")
            keyClick(Qt.Key_Tab)
            typeText("secret")
            keyClick(Qt.Key_Return)
            compare(session.calls, ["setServer(Production)", "login(ada@example.org,secret)"])
            compare(dialog.pendingLogin, true)
            verify(findChild(dialog, "spinner").visible)
            // While the answer is pending the sign-up link and the action do nothing.
            mouseClick(findChild(dialog, "stateLink"))
            compare(dialog.form.state, "LOGIN")
            mouseClick(findChild(dialog, "actionButton"))
            compare(sent("login").length, 1)
            // A new showing starts afresh.
            dialog.errorText = "Wrong password"
            dialog.show(true)
            compare(dialog.pendingLogin, false)
            compare(dialog.form.emailAddress, "")
            compare(dialog.form.password, "")
            compare(dialog.errorText, "")
        }

        function test_tabWalksTheFieldsOfEachState() {
            var dialog = open()
            var form = dialog.form
            var email = findChild(form, "emailField").textInput
            var password = findChild(form, "passwordField").textInput
            verify(email.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(password.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(email.activeFocus)
            mouseClick(findChild(form, "stateLink"))
            compare(form.state, "REGISTER")
            compare(localeHelper.requests > 0, true)
            var order = ["nameField", "usernameField", "emailField", "passwordField", "nameField"]
            verify(findChild(form, order[0]).textInput.activeFocus)
            for (var i = 1; i < order.length; ++i) {
                keyClick(Qt.Key_Tab)
                verify(findChild(form, order[i]).textInput.activeFocus, order[i])
            }
            // The link back clears the error line.
            form.errorText = "x"
            mouseClick(findChild(form, "stateLink"))
            compare(form.state, "LOGIN")
            compare(form.errorText, "")
        }

        // Each field names what it wants while it is empty, the one that has
        // the focus as the dialog opens too; typing takes the name away.
        function test_emptyFieldsShowTheirHints() {
            var dialog = open()
            var form = dialog.form
            function hint(field) {
                var texts = []
                for (var i = 0; i < field.children.length; ++i) {
                    var child = field.children[i]
                    if (child.text !== undefined && child.visible && child !== field.textInput && child.text !== "")
                        texts.push(child.text)
                }
                return texts.join("|")
            }
            var email = findChild(form, "emailField")
            var password = findChild(form, "passwordField")
            verify(email.textInput.activeFocus)
            compare(hint(email), "Email Address")
            compare(hint(password), "Password")
            typeText("a@b")
            compare(hint(email), "")
            compare(hint(password), "Password")
        }

        function test_theServerMenu() {
            var dialog = open()
            // Only internal builds offer it.
            compare(findChild(dialog, "serverMenu").visible, false)
            dialog.setServerName("staging")
            compare(dialog.form.server, "Staging")
            dialog.setServerName("nowhere")
            compare(dialog.form.server, "Staging")
            typeText("a@b.c")
            keyClick(Qt.Key_Return)
            compare(session.calls[0], "setServer(Staging)")
        }

        function test_serverMessagesShowAsTheyCame_data() {
            return [
                { tag: "markup", message: "<b>Wrong</b> password &amp; <a href='x'>more</a>" },
                { tag: "one megabyte", message: new Array(1024 * 1024 + 1).join("m") }
            ]
        }

        function test_serverMessagesShowAsTheyCame(data) {
            var dialog = open()
            dialog.form.signup()
            dialog.loginFailure(data.message)
            var line = findChild(dialog, "errorText")
            compare(line.textFormat, Text.PlainText)
            compare(line.text, data.message)
            compare(dialog.form.state, "LOGIN")
            compare(dialog.pendingLogin, false)
            waitForRendering(dialog)
        }

        // Facebook --------------------------------------------------------

        function test_anUnknownFacebookUserIsSignedUp() {
            var dialog = open()
            session.facebookUsername = "ada.l"
            session.facebookName = "Ada Lovelace"
            session.facebookEmail = "ada@example.org"
            dialog.form.password = "pw"
            dialog.facebookLoginFailure("No such uid.")
            compare(dialog.form.state, "REGISTER")
            compare(sent("registerUser"), ["registerUser(Ada Lovelace,ada.l,ada@example.org,pw,Select Country,false)"])
            compare(dialog.pendingRegisteration, true)
            verify(dialog.form.visible)
            verify(!dialog.facebook.visible)
            // Any other message is a failure of the sign-in.
            dialog.facebookLoginFailure("No such uid")
            compare(dialog.errorText, "No such uid")
            compare(dialog.form.state, "LOGIN")
            compare(dialog.pendingLogin, false)
        }

        function test_theFacebookPageAnswers_data() {
            return [
                { tag: "granted", signal: "accessGranted", error: "", pending: true, call: "loginWithFacebook(tok)" },
                { tag: "denied", signal: "accessDenied", error: "Unable to login with Facebook.", pending: false },
                { tag: "no network", signal: "networkFailure", pending: false,
                  error: "We can't connect to Facebook. Please check your internet connection and try again." },
                { tag: "closed", signal: "close", error: "", pending: false }
            ]
        }

        function test_theFacebookPageAnswers(data) {
            var dialog = open()
            // The page is shown in place of the form (without loading it).
            dialog.form.visible = false
            dialog.facebook.visible = true
            if (data.signal === "accessGranted")
                dialog.facebook.accessGranted("tok")
            else
                dialog.facebook[data.signal]()
            compare(dialog.errorText, data.error)
            compare(dialog.pendingLogin, data.pending)
            verify(dialog.form.visible)
            verify(!dialog.facebook.visible)
            if (data.call)
                compare(sent("loginWithFacebook"), [data.call])
        }

        function test_theLoginPageIsReadFromItsAddress_data() {
            var page = "https://www.facebook.com/connect/login_success.html"
            var huge = new Array(1024 * 1024 + 1).join("t")
            return [
                { tag: "token in the fragment", address: page + "#access_token=AAA&expires_in=0", kind: "granted", token: "AAA" },
                { tag: "token in the query", address: page + "?access_token=BBB", kind: "granted", token: "BBB" },
                { tag: "token twice", address: page + "#access_token=one&access_token=two", kind: "granted", token: "one" },
                { tag: "percent-encoded token", address: page + "#access_token=a%2Bb%3D", kind: "granted", token: "a+b=" },
                { tag: "malformed encoding", address: page + "#access_token=a%E0%A4%A", kind: "denied", token: "" },
                { tag: "encoded space", address: page + "#access_token=a%20b", kind: "denied", token: "" },
                { tag: "empty token", address: page + "#access_token=&expires_in=0", kind: "denied", token: "" },
                { tag: "no token", address: page, kind: "denied", token: "" },
                { tag: "a longer parameter name", address: page + "#xaccess_token=CCC", kind: "denied", token: "" },
                { tag: "huge token", address: page + "#access_token=" + huge, kind: "denied", token: "" },
                { tag: "refused", address: page + "?error_reason=user_denied&error=access_denied", kind: "close", token: "" },
                { tag: "another page", address: page + "x#access_token=DDD", kind: "none", token: "" },
                { tag: "another host", address: "https://www.facebook.com.example.org/connect/login_success.html#access_token=E",
                  kind: "none", token: "" },
                { tag: "the dialog itself", address: "https://www.facebook.com/dialog/oauth?redirect_uri=" + encodeURIComponent(page),
                  kind: "none", token: "" },
                { tag: "a bare host continued by a path", success: "https://auth.example", kind: "granted", token: "F",
                  address: "https://auth.example/done#access_token=F" },
                { tag: "a bare host continued by a name", success: "https://auth.example", kind: "none", token: "",
                  address: "https://auth.example.org/#access_token=G" }
            ]
        }

        function test_theLoginPageIsReadFromItsAddress(data) {
            var facebook = createTemporaryObject(facebookComponent, ostrevin)
            var result = facebook.readAddress(data.address, data.success || facebook.loginSuccessUrl)
            compare(result.kind, data.kind)
            compare(result.token, data.token)
        }

        function test_theLoginPageAsksForATokenForThisApplication() {
            session.facebookAppId = "12345"
            var facebook = createTemporaryObject(facebookComponent, ostrevin)
            compare(facebook.oauthAddress(),
                    "https://www.facebook.com/dialog/oauth?client_id=12345&response_type=token"
                    + "&scope=email,publish_stream,offline_access&display=popup"
                    + "&redirect_uri=https%3A%2F%2Fwww.facebook.com%2Fconnect%2Flogin_success.html")
            session.facebookAppId = ""
        }

        // Countries -------------------------------------------------------

        function test_theCountryList() {
            var menu = createTemporaryObject(countryComponent, ostrevin)
            compare(menu.text, "Select Country")
            // Without entries the button does nothing.
            var button = findChild(menu, "countryButton")
            compare(button.active, false)
            var before = localeHelper.requests
            menu.populateDropDown()
            compare(localeHelper.requests, before + 1)
            var names = []
            for (var i = 0; i < 9; ++i)
                names.push("Country " + i)
            menu.getCountries(names)
            menu.populateDropDown()
            compare(localeHelper.requests, before + 1)
            mouseClick(button)
            compare(menu.state, "EXPANDED")
            tryCompare(findChild(menu, "drawer"), "height", 250)
            compare(findChild(menu, "scrollBar").visible, false)
            var list = findChild(menu, "countryList")
            mouseClick(list, 20, 22 * 2 + 10)
            compare(menu.text, "Country 2")
            compare(menu.state, "CLOSED")
        }

        function test_aLongCountryListScrolls() {
            var menu = createTemporaryObject(countryComponent, ostrevin)
            var names = []
            for (var i = 0; i < 10000; ++i)
                names.push("Country <b>" + i + "</b>")
            menu.getCountries(names)
            compare(menu.count, 10000)
            menu.toggle()
            tryCompare(findChild(menu, "drawer"), "height", 250)
            verify(findChild(menu, "scrollBar").visible)
            var list = findChild(menu, "countryList")
            list.positionViewAtEnd()
            waitForRendering(menu)
            mouseClick(list, 20, list.height - 8)
            compare(menu.text, "Country <b>9999</b>")
        }

        // The account menu -------------------------------------------------

        function test_theAccountMenu() {
            var menu = createTemporaryObject(accountComponent, ostrevin)
            var login = spy(menu, "login")
            var logout = spy(menu, "logout")
            var button = findChild(menu, "accountButton")
            compare(findChild(menu, "accountLabel").text, "Sign In")
            mouseClick(button)
            compare(login.count, 1)
            session.avatarUrl = "image://colour/1"
            menu.loggedIn("Ada Lovelace", "fbtoken", "42")
            compare(menu.state, "LOGGEDIN")
            compare(menu.isLoggedIn, true)
            compare(findChild(menu, "accountLabel").text, "Ada Lovelace")
            verify(findChild(menu, "avatar").visible)
            mouseClick(button)
            compare(menu.state, "EXPANDED")
            tryCompare(findChild(menu, "drawer"), "height", 85)
            // Signing out during an upload shows the upload instead.
            ostrevin.activeUpload = "u1"
            mouseClick(findChild(menu, "signOutEntry"))
            compare(ostrevin.rootCalls, ["showActiveUpload"])
            compare(logout.count, 0)
            compare(menu.state, "LOGGEDIN")
            ostrevin.activeUpload = ""
            mouseClick(button)
            tryCompare(findChild(menu, "drawer"), "height", 85)
            mouseClick(findChild(menu, "signOutEntry"))
            compare(logout.count, 1)
            compare(menu.state, "LOGGEDOUT")
            compare(menu.facebookToken, "")
            verify(!findChild(menu, "avatar").visible)
        }

        function test_theAccountDrawerClosesAfterTheMouseHasLeft() {
            var menu = createTemporaryObject(accountComponent, ostrevin)
            menu.loggedIn("Ada", "", "")
            var button = findChild(menu, "accountButton")
            mouseClick(button)
            compare(menu.state, "EXPANDED")
            // Within the band around the drawer it stays open.
            mouseMove(button, button.width + 20, 10)
            wait(300)
            compare(menu.state, "EXPANDED")
            // Out, and back within 250 ms: still open.
            mouseMove(menu, -200, 10)
            wait(100)
            mouseMove(button, 10, 10)
            wait(250)
            compare(menu.state, "EXPANDED")
            mouseMove(menu, -200, 10)
            wait(150)
            compare(menu.state, "EXPANDED")
            tryCompare(menu, "state", "LOGGEDIN", 400)
        }
    }
}
