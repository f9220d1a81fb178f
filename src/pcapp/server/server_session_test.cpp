/*
 * Drives a ServerSession through its methods and slots and checks what it emits, keeps in memory,
 * saves in the settings and puts in the credential store. The fixture builds the session around an
 * in-memory store, turns chosen signals into strings in one list, so that a test compares their
 * content and their order together, and lets running requests finish before the session goes.
 * Replies come from a scripted loopback server, from a manager that fails one host name, or are
 * bypassed by calling the session's slots directly. Three plain tests at the end cover the cookie
 * jars of NetworkFactory, PostMethodCall and the reading of Endpoints.
 */
#include "pcapp/server/server_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSettings>
#include <QUrl>

#include "json/json.h"
#include "pcapp/server/endpoints.h"
#include "pcapp/server/login_request.h"
#include "pcapp/server/network_factory.h"
#include "pcapp/server/request_factory.h"
#include "pcapp/server/request_list.h"
#include "pcapp/server/server_test_support.h"
#include "platform/credential_store.h"

namespace {

using ServerTest::Json;
using ServerTest::ProbeRequest;
using ServerTest::WaitUntil;
using Events = std::vector<std::string>;

// Receives the addresses the session opens with the desktop's handler.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;

 public slots:
  // QDesktopServices calls this by its name, given as the string "Open", so it must stay a slot of
  // a Q_OBJECT class. Renaming it means changing that string too; the compiler does not check it.
  void Open(const QUrl& url) { urls << url; }
};

// A session is ready when a test body starts, but initialize() has not run, so nothing stored has
// been loaded and no version check is under way. A test that wants either calls initialize()
// itself.
class ServerSessionTest : public testing::Test {
 protected:
  // The order matters: settings are emptied and the endpoints aimed at the loopback address before
  // the session exists. A test that moves the endpoints later must call NewSession or setServer
  // afterwards for the session to use them.
  void SetUp() override {
    ServerTest::EnsureApplication();
    ServerTest::ClearSettings();
    // Port 9 of the loopback address: nothing a test forgets to aim elsewhere leaves the machine.
    ServerTest::UseEndpoints("http://127.0.0.1:9/");
    // Held by the fixture as well as the session, so a test can still read what was stored after
    // it has destroyed the session.
    m_store = std::make_shared<Platform::MemoryCredentialStore>();
    NewSession();
  }

  // Requests the session started (the version check of initialize) are let
  // finish first: Qt's network threads must not outlive the objects they serve
  // at the end of the program.
  void TearDown() override { ReleaseSession(); }

  // Runs the event loop for up to ten seconds until no request is listed, then destroys the
  // session; a request still listed at the deadline is left to the session's destructor. Does
  // nothing when a test has already reset the session.
  void ReleaseSession() {
    if (!m_session) return;
    QDeadlineTimer deadline(10000);
    while (!m_session->RunningRequestUids().isEmpty() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    m_session.reset();
    // Finished requests are deleted with deleteLater, and processEvents called outside a running
    // event loop does not carry out such deletions. Sending these events by hand frees the
    // requests now instead of leaving them to a later test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Replaces the session and connects the recording lambdas. The new session is constructed before
  // the assignment destroys the old one, whose destructor saves its settings; a test that needs
  // empty settings must therefore call ReleaseSession and clear them first.
  void NewSession() {
    m_session = std::make_unique<ServerSession>();
    // Must come before initialize(), which reads the tokens from the store.
    m_session->UseCredentialStore(m_store);
    ServerSession* s = m_session.get();
    // Copied into each lambda below; it appends to the fixture's list, so events of successive
    // sessions end up in the same list until a test clears it. Signals not connected here, such as
    // uploadFailure, leave no trace in m_events.
    const auto note = [this](std::string event) { m_events.push_back(std::move(event)); };
    QObject::connect(s, &ServerSession::loggedInChanged, [note] { note("loggedInChanged"); });
    QObject::connect(s, &ServerSession::loginSuccessful, [note](QString n) { note("loginSuccessful(" + n.toStdString() + ")"); });
    QObject::connect(s, &ServerSession::loginFailure, [note](QString m) { note("loginFailure(" + m.toStdString() + ")"); });
    QObject::connect(s, &ServerSession::registerFailure,
                     [note](QString m) { note("registerFailure(" + m.toStdString() + ")"); });
    QObject::connect(s, &ServerSession::initComplete, [note] { note("initComplete"); });
    QObject::connect(s, &ServerSession::startUploadSelectedPictures, [note](int code, QString m) {
      note("startUploadSelectedPictures(" + std::to_string(code) + "," + m.toStdString() + ")");
    });
    QObject::connect(s, &ServerSession::uploadComplete, [note](QString u) { note("uploadComplete(" + u.toStdString() + ")"); });
    QObject::connect(s, &ServerSession::uploadCanceled, [note](QString u) { note("uploadCanceled(" + u.toStdString() + ")"); });
    QObject::connect(s, &ServerSession::facebookInfoUpdated, [note] { note("facebookInfoUpdated"); });
  }

  // Hands the session a login result directly, without a request, and then drops the events this
  // causes, so a test sees just what follows. No user name is part of the data; kelvoUsername()
  // gets its value elsewhere, for example from login().
  void SignIn(const QString& token = "tok") {
    LoginResponseData data;
    data.userId = "42";
    data.authToken = token;
    data.fullName = "Ann Lee";
    data.avatarUrl = "https://a.example/ann.png";
    m_session->LoginSuccessful(data);
    m_events.clear();
  }

  // Reads through a fresh QSettings object. A missing key and a stored empty text both come back
  // as "", so a check against "" accepts either.
  static QString Setting(const char* key) { return QSettings().value(QString("ServerSession/") + key).toString(); }

  std::shared_ptr<Platform::MemoryCredentialStore> m_store;
  // Has to be gone before the fixture's members are destroyed: its signals write to m_events,
  // which is declared later and so is destroyed earlier. TearDown takes care of that.
  std::unique_ptr<ServerSession> m_session;
  Events m_events;
};

TEST_F(ServerSessionTest, IsAnItemThatDrawsNothing) {
  // Qt Quick asks an item for scene graph content only when this flag is set.
  EXPECT_FALSE(m_session->flags() & QQuickItem::ItemHasContents);
  EXPECT_FALSE(m_session->loggedIn());
}

TEST_F(ServerSessionTest, InitializeWithStoredCredentialsSignsInThenCompletes) {
  {
    // Written after SetUp has built the session, which works because the session reads its stored
    // sign-in in initialize(), not in its constructor.
    QSettings settings;
    settings.beginGroup("ServerSession");
    settings.setValue("fullname", "Ann Lee");
    settings.setValue("userId", "42");
    settings.setValue("username", "ann");
    settings.setValue("server", "staging");
  }
  m_store->Write("ServerSession", "authToken", "tok");
  m_session->initialize();
  // Compared without running the event loop: the three signals are emitted inside initialize(),
  // with initComplete last.
  EXPECT_EQ(m_events, Events({"loggedInChanged", "loginSuccessful(Ann Lee)", "initComplete"}));
  EXPECT_TRUE(m_session->loggedIn());
  EXPECT_EQ(m_session->kelvoUsername(), "ann");
  EXPECT_EQ(m_session->server(), "staging");
  EXPECT_EQ(m_session->GetAuthToken(), "tok");
}

// A stored sign-in counts only when user id, token and full name are all there. Each case leaves
// one of them out and expects the rest to be wiped, Facebook data included.
TEST_F(ServerSessionTest, InitializeWithoutUserIdTokenOrNameSignsOutAndClearsFacebook) {
  struct Case {
    const char* missing;
    Events expected;
  };
  // None of the cases expects loginSuccessful. With a token in the store loggedInChanged comes
  // twice, without one it comes once, and initComplete ends the list either way.
  const Case cases[] = {
      {"userId", {"loggedInChanged", "loggedInChanged", "initComplete"}},
      {"authToken", {"loggedInChanged", "initComplete"}},
      {"fullname", {"loggedInChanged", "loggedInChanged", "initComplete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    // The old session must go before the settings are cleared, since its destructor saves them and
    // would put values back into the emptied group.
    ReleaseSession();
    ServerTest::ClearSettings();
    m_store = std::make_shared<Platform::MemoryCredentialStore>();
    NewSession();
    m_events.clear();
    {
      QSettings settings;
      settings.beginGroup("ServerSession");
      // When authToken is the missing one, no key here matches it and all four are written; the
      // token is then left out of the store below. fbUid and fbName are present in each case, so
      // that their removal can be seen.
      for (const char* key : {"fullname", "userId", "fbUid", "fbName"}) {
        if (std::string(key) != c.missing) settings.setValue(key, std::string(key) == "userId" ? "42" : "x");
      }
    }
    if (std::string(c.missing) != "authToken") m_store->Write("ServerSession", "authToken", "tok");
    m_store->Write("ServerSession", "fbAccessToken", "fbtok");
    m_events.clear();
    m_session->initialize();
    EXPECT_EQ(m_events, c.expected);
    EXPECT_FALSE(m_session->loggedIn());
    EXPECT_EQ(Setting("fbUid"), "");
    EXPECT_EQ(Setting("fbName"), "");
    EXPECT_EQ(m_store->Read("ServerSession", "fbAccessToken"), std::nullopt);
    EXPECT_EQ(m_store->Read("ServerSession", "authToken"), std::nullopt);
  }
}

TEST_F(ServerSessionTest, SetServerStoresTheNameAndPicksTheFacebookIdButNotTheEndpoints) {
  {
    QSettings settings;
    settings.beginGroup("Endpoints");
    settings.setValue("mainService", "http://127.0.0.1:9/api");
    settings.setValue("facebookAppIdQuintarn", "id-quintarn");
    settings.setValue("facebookAppIdStaging", "id-staging");
    settings.setValue("facebookAppIdProduction", "id-production");
  }
  NewSession();
  struct Case {
    const char* name;
    const char* stored;
    const char* appId;
    bool newFactory;
  };
  // The cases run on one session, each starting from the state the previous one left. The name is
  // stored in lower case whatever it is, but "moon" and the empty name keep the factory that
  // "Production" made. localhost shares the Facebook id of quintarn; names without an id of their
  // own get the production one.
  const Case cases[] = {
      {"Staging", "staging", "id-staging", true},       {"QUINTARN", "quintarn", "id-quintarn", true},
      {"localhost", "localhost", "id-quintarn", true},  {"qa", "qa", "id-production", true},
      {"Production", "production", "id-production", true}, {"moon", "moon", "id-production", false},
      {"", "", "id-production", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept for comparing addresses only. setServer may destroy this factory, so the pointer must
    // not be dereferenced afterwards.
    const RequestFactory* before = m_session->WithFactory([](RequestFactory& f) { return &f; });
    m_session->setServer(c.name);
    EXPECT_EQ(m_session->server(), c.stored);
    EXPECT_EQ(m_session->facebookAppId(), c.appId);
    const auto [factory, address, kind] = m_session->WithFactory([](RequestFactory& f) {
      // Made just to read its address. It is never passed to StartRequest, so the session does not
      // own it and the unique_ptr has to delete it.
      const std::unique_ptr<LoginRequest> request(f.CreateLoginRequest("a", "b"));
      return std::tuple(&f, request->BaseAddress(), f.ServerKindNumber());
    });
    EXPECT_EQ(factory != before, c.newFactory);
    // The configured address has no trailing slash; one is added when it is read. The server name
    // has no influence on it.
    EXPECT_EQ(address, "http://127.0.0.1:9/api/");
    EXPECT_EQ(kind, kServerProduction);
  }
  // setServer leaves the update server alone, whichever names it was given above; that choice
  // belongs to setUpdateServer.
  EXPECT_EQ(m_session->WithFactory([](RequestFactory& f) { return f.UpdateServerKindNumber(); }), kServerProduction);
}

TEST_F(ServerSessionTest, LogoutClearsTheSignInButKeepsTheFullNameAndServer) {
  m_session->setServer("staging");
  SignIn();
  m_session->SetFacebookIdentity("fb1", "annfb", "Ann F", "ann@fb.example");
  m_events.clear();
  m_session->logout();
  EXPECT_EQ(m_events, Events({"loggedInChanged"}));
  EXPECT_FALSE(m_session->loggedIn());
  EXPECT_EQ(m_session->kelvoUsername(), "");
  EXPECT_EQ(m_session->avatarUrl(), "");
  EXPECT_EQ(m_session->facebookUid(), "");
  EXPECT_EQ(m_session->facebookEmail(), "");
  EXPECT_EQ(Setting("fullname"), "Ann Lee");
  EXPECT_EQ(Setting("server"), "staging");
  EXPECT_EQ(Setting("userId"), "");
}

// A sign-out right after a host-not-found error is treated as being offline: token, user name and
// avatar stay and loggedInChanged is not emitted, while the Facebook data is dropped as usual. The
// previous test shows the same call with no network error on record.
TEST_F(ServerSessionTest, LogoutAfterHostNotFoundKeepsTheSignInAndStillClearsFacebookAndCookies) {
  SignIn("tok-kept");
  m_session->SetFacebookCredentials("fb1", "fbtok");
  auto manager = QSharedPointer<ServerTest::SentinelManager>::create();
  // Comes before the cookie is inserted, because this call gives the manager a new jar from the
  // session's factory; a cookie put in the manager's earlier jar would not be in the one the
  // session clears.
  m_session->UseNetworkAccessManager(manager);
  manager->cookieJar()->insertCookie(QNetworkCookie("session", "abc"));
  ServerTest::UseEndpoints(QStringLiteral("https://%1/").arg(ServerTest::SentinelManager::kSentinelHost));
  // Called for its side effect: a known name such as "production" makes the session build a new
  // factory, which takes up the endpoints set on the line before.
  m_session->setServer("production");
  m_session->login("ann.offline", "pw");
  ASSERT_TRUE(WaitUntil([&] { return !m_events.empty(); }));
  EXPECT_EQ(m_events, Events({"loginFailure(Host not found)"}));
  // 3 is QNetworkReply::HostNotFoundError, the value that makes the logout below keep the sign-in.
  EXPECT_EQ(m_session->LastNetworkError(), 3);
  m_events.clear();
  m_session->logout();
  EXPECT_EQ(m_events, Events{});
  EXPECT_TRUE(m_session->loggedIn());
  EXPECT_EQ(m_session->GetAuthToken(), "tok-kept");
  // login() records the user name even though the attempt failed, and the offline logout leaves it
  // in place.
  EXPECT_EQ(m_session->kelvoUsername(), "ann.offline");
  EXPECT_EQ(m_session->avatarUrl(), "https://a.example/ann.png");
  EXPECT_EQ(m_session->facebookUid(), "");
  EXPECT_EQ(m_session->facebookAccessToken(), "");
  EXPECT_TRUE(manager->cookieJar()->cookiesForUrl(QUrl("https://x/")).isEmpty());
  EXPECT_EQ(m_store->Read("ServerSession", "authToken"), "tok-kept");
}

// Each case scripts the reply of the access check and compares the code and message of
// startUploadSelectedPictures, then which credentials survived.
TEST_F(ServerSessionTest, UploadCheckGivesTheVerdictOfTheAccessCheck) {
  ServerTest::LoopbackServer server;
  ServerTest::UseEndpoints(server.BaseUrl());
  NewSession();
  const std::string verify = "Your Facebook account needs to be verified. Please log in with Facebook again.";
  struct Case {
    const char* name;
    bool postToFacebook;
    const char* fbUid;
    int lastError;
    const char* reply;
    std::string verdict;
    bool tokenKept;
    bool facebookKept;
  };
  // The first two cases get the same 500 reply and the same verdict 1; only the last network error
  // differs. With 0 the token is dropped, with 3 it is kept. If posting was asked for and the
  // reply lists no Facebook account, the stored uid decides: "fb1" gives 3, an empty one gives 0,
  // and the Facebook data is cleared in both.
  const Case cases[] = {
      {"refused token", false, "fb1", 0, R"({"status": 500, "body": "{}"})", "1,", false, true},
      {"offline", false, "fb1", 3, R"({"status": 500, "body": "{}"})", "1,", true, true},
      {"no post", false, "fb1", 0, R"({"body_json": {"authentications": []}})", "0,", true, true},
      {"facebook not valid", true, "", 0,
       R"({"body_json": {"authentications": [{"provider": "facebook", "valid": false}]}})", "2," + verify, true, false},
      {"facebook gone", true, "fb1", 0, R"({"body_json": {"authentications": []}})", "3,", true, false},
      {"no facebook at all", true, "", 0, R"({"body_json": {"authentications": []}})", "0,", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Signs in again each round, since an earlier case may have dropped the token. It also empties
    // the event list, which the wait below relies on.
    SignIn("tok");
    m_session->SetFacebookCredentials(c.fbUid, "fbtok");
    m_session->SetLastNetworkError(c.lastError);
    server.Script("/users/validate_access.json", json::Value::array({Json(c.reply)}));
    m_session->checkLoginStatusForUpload(c.postToFacebook);
    ASSERT_TRUE(WaitUntil([&] { return !m_events.empty(); }));
    EXPECT_EQ(m_events, Events({"startUploadSelectedPictures(" + c.verdict + ")"}));
    EXPECT_EQ(m_session->GetAuthToken(), c.tokenKept ? "tok" : "");
    EXPECT_EQ(m_store->Read("ServerSession", "authToken").value_or(""), c.tokenKept ? "tok" : "");
    EXPECT_EQ(m_session->facebookAccessToken(), c.facebookKept ? "fbtok" : "");
    EXPECT_EQ(m_session->facebookUid(), c.facebookKept ? c.fbUid : "");
    // The verdict can arrive while the check is still listed. Waiting for it to leave keeps one
    // round's request out of the next.
    ASSERT_TRUE(WaitUntil([&] { return m_session->RunningRequestUids().isEmpty(); }));
  }
}

TEST_F(ServerSessionTest, PermissionVerdictAllowsOrAsksForFacebookAgain) {
  for (const bool valid : {true, false}) {
    SignIn();
    m_session->SetFacebookCredentials("fb1", "fbtok");
    // The slot is private, so it is reached by name through the meta-object, which also spares the
    // test a real permission request. Name and argument type must match the declaration, otherwise
    // invokeMethod returns false. The call is direct, as both sides are in one thread.
    ASSERT_TRUE(QMetaObject::invokeMethod(m_session.get(), "onCheckLoginStatusForUpload3", Q_ARG(bool, valid)));
    EXPECT_EQ(m_events, Events({valid ? "startUploadSelectedPictures(0,)"
                                      : "startUploadSelectedPictures(2,We don't have permission to post to your "
                                        "Facebook wall. Please log in with Facebook again and allow us to post on "
                                        "your behalf.)"}));
    EXPECT_EQ(m_session->facebookUid(), valid ? "fb1" : "");
    EXPECT_EQ(m_session->facebookAccessToken(), valid ? "fbtok" : "");
  }
}

// Covers a request that emits Complete, and so leaves the list, while cancelRequest is still going
// through that list.
TEST_F(ServerSessionTest, ARequestCompletingInsideCancelLeavesTheWalkIntact) {
  std::vector<QPointer<ProbeRequest>> probes;
  for (int i = 0; i < 3; ++i) {
    auto* probe = new ProbeRequest(m_session.get(), QString());
    // Probes 0 and 2 complete inside their Cancel; probe 1 just counts the call and stays listed,
    // so both outcomes are seen in one run.
    probe->completeOnCancel = i != 1;
    probes.emplace_back(probe);
  }
  for (const auto& probe : probes) m_session->StartRequest(probe);
  m_session->cancelRequest(probes[0]->uid());
  m_session->cancelRequest(probes[1]->uid());
  m_session->cancelRequest(probes[2]->uid());
  // A uid that is not listed is ignored by both calls; the counts below stay at 1.
  m_session->cancelRequest("request-none");
  m_session->RequestComplete("request-none");
  EXPECT_EQ(probes[0]->cancels, 1);
  EXPECT_EQ(probes[1]->cancels, 1);
  EXPECT_EQ(probes[2]->cancels, 1);
  // Deletion is deferred, so the QPointers turn null only once the event loop has run.
  ASSERT_TRUE(WaitUntil([&] { return !probes[0] && !probes[2]; }));
  EXPECT_TRUE(probes[1]);
  EXPECT_EQ(m_session->RunningRequestUids(), QStringList{probes[1]->uid()});
  // The destructor deletes a request of its own thread at once, which is why probe 1 can be
  // checked without running the event loop.
  m_session.reset();
  EXPECT_FALSE(probes[1]);
}

TEST_F(ServerSessionTest, KeepsEveryUploadOutcomeByUid) {
  m_session->UploadComplete({"request-7", "Trip", "https://p.example/s/1", true});
  m_session->UploadCanceled({"request-8", "Walk", "", false});
  // A second outcome for the same uid replaces the first: request-8 goes from cancelled "Walk" to
  // completed "Walk again". A uid without an outcome gives empty texts and false.
  m_session->UploadComplete({"request-8", "Walk again", "https://p.example/s/2", false});
  EXPECT_EQ(m_events, Events({"uploadComplete(request-7)", "uploadCanceled(request-8)", "uploadComplete(request-8)"}));
  EXPECT_EQ(m_session->getUploadName("request-7"), "Trip");
  EXPECT_EQ(m_session->getUploadUrl("request-7"), "https://p.example/s/1");
  EXPECT_TRUE(m_session->uploadPostedToFacebook("request-7"));
  EXPECT_EQ(m_session->getUploadName("request-8"), "Walk again");
  EXPECT_EQ(m_session->getUploadName("request-9"), "");
  EXPECT_EQ(m_session->getUploadUrl("request-9"), "");
  EXPECT_FALSE(m_session->uploadPostedToFacebook("request-9"));
}

TEST_F(ServerSessionTest, OpensThePicturesSiteSignedInByTheTokenWithoutLoggingIt) {
  ServerTest::UseEndpoints("http://127.0.0.1:9/");
  NewSession();
  // Plus, slash and space all need percent-encoding in a query value: they must come out as %2B,
  // %2F and %20. A plus left as it is could be read as a space by the server.
  SignIn("t+k/n 1");
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("http", &catcher, "Open");
  m_session->openKelvoPicturesUrl();
  // Unset before the first assertion, which may end the test, and before catcher is destroyed, so
  // the handler never points at a dead object.
  QDesktopServices::unsetUrlHandler("http");
  ASSERT_EQ(catcher.urls.size(), 1);
  EXPECT_EQ(catcher.urls[0].toString(QUrl::FullyEncoded), "http://127.0.0.1:9/pictures/?auth_token=t%2Bk%2Fn%201");
  EXPECT_EQ(ServerTest::LogText().find("t+k/n"), std::string::npos);
}

TEST_F(ServerSessionTest, TokensReachOnlyTheCredentialStore) {
  SignIn("tok-secret-1");
  m_session->SetFacebookCredentials("fb1", "fb-secret-2");
  m_session->SetFacebookIdentity("fb1", "u", "n", "e");
  // The destructor saves the settings, so the checks below see what a finished run leaves behind.
  m_session.reset();
  EXPECT_EQ(m_store->Read("ServerSession", "authToken"), "tok-secret-1");
  EXPECT_EQ(m_store->Read("ServerSession", "fbAccessToken"), "fb-secret-2");
  QSettings settings;
  settings.beginGroup("ServerSession");
  // Fixes the number of saved keys: a setting added to the group changes this count and calls for
  // a look at whether it belongs in the file.
  EXPECT_EQ(settings.childKeys().size(), 9);
  EXPECT_FALSE(settings.contains("authToken"));
  // Searches the raw file, whatever key a token might be under. Both tokens contain "secret", so
  // one search covers them. This needs settings that are kept in a file.
  QFile file(settings.fileName());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_FALSE(text.contains("secret")) << text.constData();
}

TEST_F(ServerSessionTest, SignOutEmptiesTheCookieJarsOfTheSharedManager) {
  ServerTest::LoopbackServer server;
  ServerTest::UseEndpoints(server.BaseUrl());
  NewSession();
  server.Script("/users/sign_in.json",
                Json(R"([{"headers": [["Set-Cookie", "visit=v1; Path=/"]], "body_json": {"error": "no"}}])"));
  // Gives the Cookie header of the latest request the server received, or "(none)". The requests
  // are held in a local variable because the loop refers into them, and there must be at least
  // one.
  const auto cookieOfLast = [&] {
    const json::Value requests = server.Requests();
    for (const json::Value& header : requests.back()["headers"]) {
      if (header[0] == "Cookie") return json::AsString(header[1]);
    }
    return std::string("(none)");
  };
  // Round one sends no cookie and its reply sets visit=v1; round two sends it back and then signs
  // out; round three sends none again. The logins fail by design, as the scripted reply carries an
  // error, but the cookie is kept all the same.
  for (const char* expected : {"(none)", "visit=v1", "(none)"}) {
    SCOPED_TRACE(expected);
    m_events.clear();
    m_session->login("ann", "pw");
    ASSERT_TRUE(WaitUntil([&] { return !m_events.empty(); }));
    EXPECT_EQ(cookieOfLast(), expected);
    if (std::string(expected) == "visit=v1") m_session->logout();
    ServerTest::Spin(20);
  }
}

TEST(NetworkFactoryTest, ClearsTheLiveJarsAndForgetsTheDeletedOnes) {
  ServerTest::EnsureApplication();
  NetworkFactory factory;
  factory.ClearCookies();
  EXPECT_EQ(factory.JarCount(), 0);
  std::vector<QNetworkAccessManager*> managers;
  for (int i = 0; i < 4; ++i) {
    // Created without a parent, so the test itself deletes the managers; each deletion takes the
    // manager's jar with it.
    managers.push_back(factory.create(nullptr));
    managers.back()->cookieJar()->insertCookie(QNetworkCookie("c" + QByteArray::number(i), "v"));
  }
  EXPECT_EQ(factory.JarCount(), 4);
  QPointer<QNetworkCookieJar> first = managers[0]->cookieJar();
  delete managers[1];
  delete managers[3];
  // Jars 1 and 3 are dead by now, so the count goes from 4 to 2, and clearing must not touch them.
  // The live jars are emptied, not replaced: `first` still points to the same object.
  factory.ClearCookies();
  EXPECT_EQ(factory.JarCount(), 2);
  EXPECT_TRUE(first);
  EXPECT_TRUE(managers[0]->cookieJar()->cookiesForUrl(QUrl("http://x/")).isEmpty());
  EXPECT_TRUE(managers[2]->cookieJar()->cookiesForUrl(QUrl("http://x/")).isEmpty());
  delete managers[0];
  delete managers[2];
  // No ClearCookies in between: JarCount leaves out deleted jars by itself.
  EXPECT_EQ(factory.JarCount(), 0);
}

TEST(PostMethodCallTest, AMethodThatIsNotThereFailsLoudly) {
  ServerTest::EnsureApplication();
  // Makes the death test start the program anew for its child process instead of just forking,
  // which is unreliable once other threads, such as Qt's, are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QObject target;
  // Earlier tests may have logged as well, so the search below starts at what is added from here
  // on.
  const std::size_t logStart = ServerTest::LogText().size();
  // An assertion in builds that keep them, an error line in the others.
  EXPECT_DEBUG_DEATH(PostMethodCall(&target, ServerRequest::staticMetaObject, "Cancel"), "no such method");
#ifdef NDEBUG
  // With NDEBUG the statement above runs in this process and must return, leaving its error line
  // in the log. "Cancel" without parentheses is not a full method signature, so the lookup finds
  // nothing.
  EXPECT_NE(ServerTest::LogText().find("PostMethodCall: ServerRequest has no method Cancel", logStart),
            std::string::npos);
#else
  (void)logStart;
#endif
}

TEST(EndpointsTest, DefaultsStayUnderTheReservedDomainAndSettingsOverrideThem) {
  ServerTest::EnsureApplication();
  ServerTest::ClearSettings();
  const Endpoints defaults = Endpoints::FromSettings();
  EXPECT_EQ(defaults.mainService, "https://services.kelvo.example/");
  EXPECT_EQ(defaults.picturesSite, "https://pictures.kelvo.example/");
  EXPECT_EQ(defaults.CameraUpdate(), "https://services.kelvo.example/camera-update");
  EXPECT_EQ(defaults.Analytics(), "https://analytics.kelvo.example/analytics/desktop");
  EXPECT_EQ(defaults.graphBase, "https://graph.facebook.com/");
  EXPECT_EQ(defaults.makerSite, "https://kelvo.example");
  EXPECT_EQ(defaults.logUpload, "");
  // The joined text is empty only if each of the three ids is.
  EXPECT_EQ(defaults.facebookAppIdProduction + defaults.facebookAppIdStaging + defaults.facebookAppIdQuintarn, "");
  EXPECT_EQ(defaults.inactivityTimeoutMs, 30000);
  EXPECT_EQ(defaults.deadlineMs, 120000);
  EXPECT_EQ(defaults.jsonReplyCapBytes, 8 << 20);
  {
    QSettings settings;
    settings.beginGroup("Endpoints");
    // The values mix good and bad ones. A missing trailing slash is added to mainService, while
    // makerSite loses both of its own. The ftp address, the negative deadline and the text "lots"
    // are refused and the defaults stay: 120000 ms and 8 << 20, which is 8388608 bytes. The text
    // "250" is accepted as a number.
    settings.setValue("mainService", "http://127.0.0.1:8080/api");
    settings.setValue("picturesSite", "ftp://pictures.example/");
    settings.setValue("analyticsHost", "https://stats.example/");
    settings.setValue("makerSite", "https://maker.example//");
    settings.setValue("logUpload", "https://logs.example/upload");
    settings.setValue("inactivityTimeoutMs", "250");
    settings.setValue("deadlineMs", "-1");
    settings.setValue("jsonReplyCapBytes", "lots");
  }
  const Endpoints read = Endpoints::FromSettings();
  EXPECT_EQ(read.mainService, "http://127.0.0.1:8080/api/");
  EXPECT_EQ(read.picturesSite, defaults.picturesSite);
  EXPECT_EQ(read.Analytics(), "https://stats.example/analytics/desktop");
  EXPECT_EQ(read.makerSite, "https://maker.example");
  EXPECT_EQ(read.logUpload, "https://logs.example/upload");
  EXPECT_EQ(read.inactivityTimeoutMs, 250);
  EXPECT_EQ(read.deadlineMs, 120000);
  EXPECT_EQ(read.jsonReplyCapBytes, 8 << 20);
  EXPECT_NE(ServerTest::LogText().find("Endpoints/picturesSite is not an http or https address"), std::string::npos);
}

}  // namespace

#include "server_session_test.moc"
