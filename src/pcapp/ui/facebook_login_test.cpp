// The Facebook login page in its real browser against the loopback server,
// which plays Facebook's OAuth dialog, and one sign-in through the real web
// session. The browser needs a display: the test runs under xvfb-run, in one
// process (the browser's engine starts once per process).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <QElapsedTimer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QTcpServer>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include "json/json.h"
#include "pcapp/server/endpoints.h"
#include "pcapp/server/server_test_support.h"
#include "pcapp/ui/qml_module.h"
#include "pcapp/ui/web_profiles.h"

namespace {

// The application object as the views use it here; clearCookies empties the
// browser's profiles as the program's does.
class WebTestApp : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // Null until SetUpTestSuite has built the scene, because the context needs this object before
  // the root item exists.
  QObject* root = nullptr;
  Q_INVOKABLE void clearCookies() { DeleteWebProfileCookies(root); }
  Q_INVOKABLE void setCursorForObject(QObject*, const QString&) {}
  // Hands back the caller's default, so the views here run as if no setting had been stored.
  Q_INVOKABLE QVariant getSetting(const QString&, const QVariant& defaultValue) const { return defaultValue; }
};

// The scene turns each signal of the login view into a string in answers, which the tests read
// from C++. note() assigns a new array from concat, since pushing in place would not raise the
// property's change signal. The Connections block carries a failed sign-in from the session to the
// dialog: it sets the message, then ends pendingLogin.
constexpr char kScene[] = R"(
import QtQuick
import com.kelvo.qml

Item {
    id: ostrevin
    width: 720
    height: 620
    property color buttonTextNormalColor: "#A9A9A9"
    property color buttonTextHoverColor: "#CACACA"
    property color buttonTextActiveColor: "#ECECEC"
    readonly property string makerSite: "https://kelvo.example"
    property alias facebook: facebook
    property alias signin: signin
    property alias session: session
    property var answers: []
    function note(answer) { answers = answers.concat([answer]) }

    QtObject { id: fakeSession; property string facebookAppId: "app1" }
    ServerSession { id: session }
    Connections {
        target: session
        function onLoginFailure(errorMessage) {
            signin.errorText = errorMessage
            signin.pendingLogin = false
        }
    }

    Facebook {
        id: facebook
        server: fakeSession
        onAccessGranted: function(token) { ostrevin.note("granted " + token) }
        onAccessDenied: ostrevin.note("denied")
        onNetworkFailure: ostrevin.note("network")
        onClose: ostrevin.note("close")
    }
    SigninDialog { id: signin; server: session; visible: false }
}
)";

// All tests share one server, one view and one scene. SetUp resets just the server's record and
// scripts and the answers list, so a test that changes another property of the scene has to put it
// back itself.
class FacebookLoginTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_server = new ServerTest::LoopbackServer();
    s_base = s_server->BaseUrl();
    ServerTest::UseEndpoints(s_base);
    QSettings settings;
    // Written after UseEndpoints and before Endpoints::FromSettings reads the settings for the
    // view. s_base ends in a slash, so paths are appended without a leading one.
    settings.setValue("Endpoints/facebookSite", s_base);
    settings.setValue("Endpoints/facebookLoginSuccess", s_base + "connect/login_success.html");
    settings.sync();
    s_app = new WebTestApp;
    s_view = new QQuickView;
    // The scene imports com.kelvo.qml, so the engine must know the path before setData compiles
    // the text.
    AddKelvoQmlImportPath(*s_view->engine());
    QQmlContext* context = s_view->rootContext();
    // The context properties have to be in place before create(), which evaluates the bindings
    // that use them.
    context->setContextProperty("app", s_app);
    context->setContextProperty("endpoints", Endpoints::FromSettings().ViewAddresses());
    context->setContextProperty("internalMode", false);
    context->setContextProperty("localeHelper", nullptr);
    s_view->setSource(QUrl());
    auto* component = new QQmlComponent(s_view->engine(), s_view);
    // The text comes from kScene; the URL only serves as the base for relative names and as the
    // file name in error messages.
    component->setData(kScene, QUrl("qrc:/ui/facebook_login_test.qml"));
    s_root = qobject_cast<QQuickItem*>(component->create(context));
    ASSERT_NE(s_root, nullptr) << component->errorString().toStdString();
    // This sets the visual parent only, not the owner, which is why TearDownTestSuite deletes the
    // root itself.
    s_root->setParentItem(s_view->contentItem());
    s_view->resize(720, 620);
    s_view->show();
    s_app->root = s_root;
  }

  static void TearDownTestSuite() {
    // The root goes first, while the view's engine still exists; the application object outlives
    // the view because the QML context refers to it.
    delete s_root;
    delete s_view;
    delete s_app;
    delete s_server;
  }

  void SetUp() override {
    s_server->Clear();
    s_root->setProperty("answers", QVariantList());
  }

  static QObject* Facebook() { return s_root->property("facebook").value<QObject*>(); }
  static QStringList Answers() { return s_root->property("answers").toStringList(); }
  // The function is looked up by name at run time, so renaming load() in the QML still compiles
  // and shows up here as a wait that times out.
  static void Load() { QMetaObject::invokeMethod(Facebook(), "load"); }
  // Returns at the first answer or at the timeout. An answer that comes later is not waited for.
  static bool WaitForAnswer(int timeoutMs = 20000) {
    return ServerTest::WaitUntil([] { return !Answers().isEmpty(); }, timeoutMs);
  }
  // The dialog answers by sending the browser on to `target`.
  static void RedirectTo(const QString& target, const std::string& cookie = {}) {
    // Headers are an array of [name, value] pairs, so a second one such as Set-Cookie is simply
    // appended.
    json::Value headers = json::Value::array({json::Value::array({"Location", target.toStdString()})});
    if (!cookie.empty()) headers.push_back(json::Value::array({"Set-Cookie", cookie}));
    s_server->Script("/dialog/oauth", json::Value::array({{{"status", 302}, {"headers", headers}, {"body", ""}}}));
    s_server->Script("/connect/login_success.html",
                     json::Value::array({{{"status", 200},
                                          {"headers", json::Value::array({json::Value::array({"Content-Type", "text/html"})})},
                                          {"body", "<html><body>Success</body></html>"}}}));
  }
  static QString SuccessPage() { return s_base + "connect/login_success.html"; }
  // The Cookie headers of the recorded requests for that path.
  static std::string CookiesSentTo(const std::string& path) {
    // Each matching request adds its Cookie values, each followed by ";", and then a "|". One
    // request with session=abc gives "session=abc;|", one without a cookie gives "|", and no
    // request gives an empty string.
    std::string cookies;
    const json::Value requests = s_server->Requests();
    for (const json::Value& request : json::AsArray(requests)) {
      if (json::AsString(json::Member(request, "path")) != path) continue;
      for (const json::Value& header : json::AsArray(json::Member(request, "headers"))) {
        if (json::AsString(json::AsArray(header)[0]) == "Cookie") cookies += json::AsString(json::AsArray(header)[1]) + ";";
      }
      cookies += "|";
    }
    return cookies;
  }

  static inline ServerTest::LoopbackServer* s_server = nullptr;
  static inline QString s_base;
  static inline WebTestApp* s_app = nullptr;
  static inline QQuickView* s_view = nullptr;
  static inline QQuickItem* s_root = nullptr;
};

TEST_F(FacebookLoginTest, TheOAuthDialogsAnswersReachTheView) {
  struct Case {
    const char* name;
    QString target;
    QString expected;
  };
  // The grant carries its token in the fragment, which a browser never sends to a server, so the
  // view must read it from the address. The escape %2B decodes to "+", hence "T0k+en". A refusal
  // in the query counts as "close", while a fragment without a token counts as "denied".
  const Case cases[] = {
      {"a grant", SuccessPage() + "#access_token=T0k%2Ben&expires_in=0", "granted T0k+en"},
      {"a refusal", SuccessPage() + "?error_reason=user_denied&error=access_denied", "close"},
      {"no token", SuccessPage() + "#expires_in=0", "denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_server->Clear();
    s_root->setProperty("answers", QVariantList());
    RedirectTo(c.target);
    Load();
    ASSERT_TRUE(WaitForAnswer());
    EXPECT_EQ(Answers(), QStringList{c.expected});
    const json::Value requests = s_server->Requests();
    // Clear() ran at the start of this case, so the first recorded request is the dialog's own.
    // The search text stops at redirect_uri=, leaving its value unchecked.
    const std::string dialog = json::Write(json::AsArray(requests)[0]);
    EXPECT_NE(dialog.find("\"query\":\"client_id=app1&response_type=token&scope=email,publish_stream,offline_access"
                          "&display=popup&redirect_uri="),
              std::string::npos)
        << dialog;
  }
}

TEST_F(FacebookLoginTest, TheSuccessPageOnAnotherHostIsNotTaken) {
  // "localhost" is another host than 127.0.0.1 in the address, though the same server.
  QString elsewhere = SuccessPage();
  elsewhere.replace("127.0.0.1", "localhost");
  RedirectTo(elsewhere + "#access_token=stolen");
  Load();
  // Waits for the request itself: a "|" appears once the page has been asked for, with or without
  // a cookie.
  ASSERT_TRUE(ServerTest::WaitUntil(
      [] { return CookiesSentTo("/connect/login_success.html").find('|') != std::string::npos; }, 20000));
  // An answer that must not come cannot be waited for, so the view gets half a second after the
  // request to give one.
  ServerTest::Spin(500);
  EXPECT_TRUE(Answers().isEmpty());
  EXPECT_FALSE(Facebook()->property("urlParsed").toBool());
}

TEST_F(FacebookLoginTest, ClearingTheCookiesForgetsThePagesSignIn) {
  RedirectTo(SuccessPage() + "#access_token=first", "session=abc; Path=/");
  Load();
  ASSERT_TRUE(WaitForAnswer());
  // The page's cookie went with the next request of the same load.
  EXPECT_EQ(CookiesSentTo("/connect/login_success.html"), "session=abc;|");
  // The same browser, after the application has cleared the cookies.
  s_server->Clear();
  s_root->setProperty("answers", QVariantList());
  RedirectTo(SuccessPage() + "#access_token=second");
  // The browser deletes cookies asynchronously, so the event loop runs for a moment before the
  // next navigation.
  s_app->clearCookies();
  ServerTest::Spin(200);
  QObject* browser = Facebook()->property("webView").value<QObject*>();
  ASSERT_NE(browser, nullptr);
  // Reset by hand, because setting the browser's address directly bypasses load().
  Facebook()->setProperty("urlParsed", false);
  browser->setProperty("url", QUrl(s_base + "dialog/oauth"));
  ASSERT_TRUE(WaitForAnswer());
  EXPECT_EQ(Answers(), QStringList{"granted second"});
  // Exactly one dialog request, without a cookie; a surviving one would read "session=abc;|".
  EXPECT_EQ(CookiesSentTo("/dialog/oauth"), "|");
}

TEST_F(FacebookLoginTest, AClosedPortIsANetworkFailureAfterFiveSeconds) {
  QTcpServer probe;
  // Listening lets the system pick a free port; closing the probe again leaves a port that refuses
  // connections.
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const quint16 port = probe.serverPort();
  probe.close();
  Facebook()->setProperty("oauthDialogUrl", QStringLiteral("http://127.0.0.1:%1/dialog/oauth").arg(port));
  QElapsedTimer clock;
  clock.start();
  Load();
  const bool answered = WaitForAnswer(15000);
  const qint64 elapsed = clock.elapsed();
  // Restored before the assertion, since a failed ASSERT_TRUE returns at once and would leave the
  // shared view pointing at the closed port.
  Facebook()->setProperty("oauthDialogUrl", s_base + "dialog/oauth");
  ASSERT_TRUE(answered);
  EXPECT_EQ(Answers(), QStringList{"network"});
  // A closed loopback port refuses immediately, so the five seconds come from the view's own wait.
  EXPECT_GE(elapsed, 5000);
}

TEST_F(FacebookLoginTest, AWrongPasswordsMessageShowsAsTheServiceWroteIt) {
  const std::string message = "<b>Invalid</b> email or password.";
  s_server->Script("/users/sign_in.json",
                   json::Value::array({{{"status", 401}, {"body_json", {{"error", message}}}}}));
  QObject* signin = s_root->property("signin").value<QObject*>();
  // An untyped QML parameter is a QVariant to the meta-object system, so the argument must be
  // passed as one to match.
  QMetaObject::invokeMethod(signin, "show", Q_ARG(QVariant, true));
  QObject* form = signin->property("form").value<QObject*>();
  form->setProperty("emailAddress", "ann@example.com");
  form->setProperty("password", "wrong");
  QMetaObject::invokeMethod(form, "action");
  // Checked before the event loop runs again, as the reply that ends pendingLogin is handled
  // there.
  EXPECT_TRUE(signin->property("pendingLogin").toBool());
  ASSERT_TRUE(ServerTest::WaitUntil([&] { return !signin->property("pendingLogin").toBool(); }));
  auto* line = form->findChild<QObject*>("errorText");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->property("text").toString().toStdString(), message);
  // As plain text the <b> tags are displayed literally; a rich format would swallow them and show
  // bold type.
  EXPECT_EQ(line->property("textFormat").toInt(), 0);  // Text.PlainText
  EXPECT_TRUE(line->property("visible").toBool());
}

}  // namespace

int main(int argc, char** argv) {
  // Chromium's sandbox refuses to run as root.
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  // The final 0 keeps a platform the caller has already chosen.
  setenv("QT_QPA_PLATFORM", "xcb", 0);
  // This attribute and the engine's initialize() both have to come before the application object
  // is created.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QtWebEngineQuick::initialize();
  ServerTest::EnsureApplication();
  // The types must be registered before RUN_ALL_TESTS, whose suite set-up creates the scene that
  // uses them.
  RegisterKelvoQmlModule();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "facebook_login_test.moc"
