/*
 * Runs requests made by a RequestFactory against a session double and checks both directions of
 * IRequestSession. Replies are scripted on a loopback server, one request per table row is started
 * and waited for until it emits Complete, then the session's recorded reports and the JSON that
 * reached the server are compared with the row. The server is shared by the suite, so its log and
 * scripts are cleared for each row, while session and factory are made anew.
 */
#include "pcapp/server/request_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QPointer>
#include <QSharedPointer>

#include "json/json.h"
#include "pcapp/server/facebook_requests.h"
#include "pcapp/server/login_check_request.h"
#include "pcapp/server/login_request.h"
#include "pcapp/server/request_factory.h"
#include "pcapp/server/server_test_support.h"

namespace {

using ServerTest::Json;

// A session of the test's own in place of ServerSession: it answers with a
// token of its own and the Facebook identity it was told last, and records
// every report a request makes.
class StandInSession : public IRequestSession {
 public:
  QString GetAuthToken() const override { return QStringLiteral("stand-in-token"); }
  QString kelvoUsername() const override { return QStringLiteral("ann"); }
  QString facebookUid() const override { return m_facebookUid; }
  QString facebookAccessToken() const override { return m_facebookToken; }
  QString facebookName() const override { return m_facebookName; }
  QSharedPointer<QNetworkAccessManager> GetNetworkAccessManager() const override { return m_manager; }

  // The numeric code goes into the text: 0 is QNetworkReply::NoError and 3 is HostNotFoundError.
  void SetLastNetworkError(int code) override { reports.push_back("SetLastNetworkError(" + std::to_string(code) + ")"); }
  void AuthenticationDemanded() override { reports.push_back("AuthenticationDemanded"); }
  void SetFacebookCredentials(const QString& facebookUid, const QString& accessToken) override {
    m_facebookUid = facebookUid;
    m_facebookToken = accessToken;
    reports.push_back("SetFacebookCredentials(" + (facebookUid + "|" + accessToken).toStdString() + ")");
  }
  // Only uid and name are kept for later reads; username and email just go into the report. Empty
  // arguments leave their bars standing, as in "fb7||Zoe Lee|". The access token stays as it was.
  void SetFacebookIdentity(const QString& facebookUid, const QString& username, const QString& name,
                           const QString& email) override {
    m_facebookUid = facebookUid;
    m_facebookName = name;
    reports.push_back("SetFacebookIdentity(" + (facebookUid + "|" + username + "|" + name + "|" + email).toStdString() +
                      ")");
  }
  void UploadMetrics() override { reports.push_back("UploadMetrics"); }

  // Holds the calls in the order they came, so comparing it also checks their order and that there
  // was no extra one.
  std::vector<std::string> reports;

 private:
  QSharedPointer<QNetworkAccessManager> m_manager = QSharedPointer<ServerTest::SentinelManager>::create();
  QString m_facebookUid;
  QString m_facebookToken;
  QString m_facebookName;
};

class RequestSessionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServerTest::EnsureApplication();
    s_server = new ServerTest::LoopbackServer();
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }

  static inline ServerTest::LoopbackServer* s_server = nullptr;
};

// Requests made by a factory for the stand-in, with no ServerSession at all:
// what each reads of its session goes out on the wire, and what it reports
// comes back through the interface.
TEST_F(RequestSessionTest, RequestsReadAndReportThroughTheInterfaceAlone) {
  using Make = std::function<ServerRequest*(RequestFactory&)>;
  // One row of the table. A null sentPath skips the check of what was sent, as for the host that
  // is never reached.
  struct Case {
    const char* name;
    const char* base;  // the endpoints' base address; empty: the loopback server
    // Pairs of a server path and the JSON text of an array of replies to script there.
    std::vector<std::pair<const char*, const char*>> replies;
    Make make;
    std::vector<std::string> reports;
    const char* sentPath;
    const char* sentJson;
  };
  // In the second row, fb7 comes in with the /graph/me reply, is stored by SetFacebookIdentity,
  // and must appear again as the uid in the sign-in body.
  const Case cases[] = {
      {"sign-in with a Facebook authentication",
       "",
       {{"/users/sign_in.json",
         R"([{"body_json": {"user": {"id": 7, "authentication_token": "tok",
             "authentications": [{"provider": "facebook", "uid": "fb1", "token": "fbt"}]}}}])"}},
       [](RequestFactory& f) { return f.CreateLoginRequest("ann", "pw"); },
       {"SetLastNetworkError(0)", "SetFacebookCredentials(fb1|fbt)"},
       "/users/sign_in.json",
       R"({"user":{"login":"ann","password":"pw"}})"},
      {"Facebook sign-in, whose second step reads back the identity the first reported",
       "",
       {{"/graph/me", R"([{"body_json": {"id": "fb7", "name": "Zoe Lee"}}])"},
        {"/users/sign_in.json", R"([{"body_json": {"user": {"id": 7, "authentication_token": "tok"}}}])"}},
       [](RequestFactory& f) { return f.CreateFacebookLogin("fb-token"); },
       {"SetFacebookIdentity(fb7||Zoe Lee|)", "SetLastNetworkError(0)"},
       "/users/sign_in.json",
       R"({"authentication":{"provider":"facebook","uid":"fb7","token":"fb-token"}})"},
      {"user name refused with an authentication demand",
       "",
       {{"/stories.json", R"([{"status": 401, "body": "{}"}])"}},
       [](RequestFactory& f) { return f.CreateFacebookUsernameRequest(); },
       {"AuthenticationDemanded"},
       "/stories.json",
       R"({"auth_token":"stand-in-token"})"},
      {"token check on a host that is not found",
       "https://unreachable.kelvo.invalid/",
       {},
       [](RequestFactory& f) { return f.CreateLoginCheckRequest(); },
       {"SetLastNetworkError(3)"},
       nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerTest::ClearSettings();
    ServerTest::UseEndpoints(*c.base ? QString::fromLatin1(c.base) : s_server->BaseUrl());
    s_server->Clear();
    for (const auto& [path, replies] : c.replies) s_server->Script(path, Json(replies));

    StandInSession session;
    RequestFactory factory(&session, kServerStaging);
    // Becomes null if the request is deleted elsewhere, so the explicit delete below cannot free
    // it twice.
    const QPointer<ServerRequest> request = c.make(factory);
    bool completed = false;
    // Connected before Start, so a completion during Start itself is seen too.
    QObject::connect(request, &ServerRequest::Complete, [&] { completed = true; });
    request->Start();
    ASSERT_TRUE(ServerTest::WaitUntil([&] { return completed; }));
    delete request.data();

    EXPECT_EQ(session.reports, c.reports);
    if (c.sentPath) {
      std::vector<std::string> sent;
      // The log holds the requests to every path, so those of other steps, such as /graph/me, are
      // filtered out.
      for (const json::Value& record : s_server->Requests()) {
        if (json::AsString(record["path"]) == c.sentPath) sent.push_back(json::Write(record["json"]));
      }
      // Exactly one request must have gone to the path, and its JSON must match as text, member
      // order included.
      EXPECT_EQ(sent, std::vector<std::string>{c.sentJson});
    }
  }
}

}  // namespace
