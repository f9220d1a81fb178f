/*
 * Runs sign-in, registration, the access check and the token check through a session against a
 * scripted local server. A test scripts the reply for a path, starts a request, and compares the
 * signals in the order they arrived, often with the JSON body the server recorded. The helpers
 * clear the shared signal list, create the request through the session's factory, connect its
 * signals and only then start it, so a reply cannot come before its listeners. Server, session and
 * signal list are shared with the fixture, so loops over cases clear or script the server anew
 * before each request.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "pcapp/server/login_check_request.h"
#include "pcapp/server/login_request.h"
#include "pcapp/server/register_request.h"
#include "pcapp/server/reply_readers.h"
#include "pcapp/server/request_factory.h"
#include "pcapp/server/server_session.h"
#include "pcapp/server/server_test_fixture.h"
#include "pcapp/server/server_test_support.h"
#include "pcapp/server/validate_access_request.h"
#include "platform/credential_store.h"

namespace {

using ServerTest::Json;
using ServerTest::WaitUntil;

using ServerTest::Signals;
using ServerTest::Text;

// Flattens an account to user id, token, full name, avatar address and network error joined by
// bars, so that one string comparison covers them. An account without an avatar reads "7|tok|Ann
// Lee||0": the empty field keeps its place.
std::string Data(const LoginResponseData& data) {
  return Text(data.userId + "|" + data.authToken + "|" + data.fullName + "|" + data.avatarUrl) + "|" +
         std::to_string(data.networkError);
}

// Turns a request's signals into text and returns them as one list. A test can then check in a
// single comparison which signals came, with what values, in what order, and that none came twice.
class AccountRequestsTest : public ServerTest::RequestsFixture {
 protected:
  // Starts the request through the session and waits for its Complete.
  void Run(ServerRequest* request) {
    // Callers clear m_signals and connect the request's own signals before calling Run; starting
    // the request comes last.
    QObject::connect(request, &ServerRequest::Complete, [this](QString) { m_signals.push_back("Complete"); });
    m_session->StartRequest(request);
    // The wait looks at the last entry only, so Complete has to be the final signal. A failed
    // ASSERT leaves just this function: the calling helper goes on and returns whatever was
    // recorded until then.
    ASSERT_TRUE(WaitUntil([&] { return !m_signals.empty() && m_signals.back() == "Complete"; }));
    // A late or repeated signal that arrives during this extra time still lands in m_signals and
    // makes the caller's exact comparison fail.
    ServerTest::Spin(20);
  }

  Signals SignIn(const QString& login, const QString& password) {
    m_signals.clear();
    // The session's factory makes the request, and a QPointer holds it because it turns null if
    // the request is deleted, while a plain pointer would dangle.
    const QPointer<LoginRequest> request =
        m_session->WithFactory([&](RequestFactory& f) { return f.CreateLoginRequest(login, password); });
    QObject::connect(request, &LoginRequest::LoginCompleted,
                     [this](bool ok) { m_signals.push_back(ok ? "LoginCompleted(true)" : "LoginCompleted(false)"); });
    QObject::connect(request, &LoginRequest::LoginFailure,
                     [this](QString message) { m_signals.push_back("LoginFailure(" + Text(message) + ")"); });
    // The uid is copied when the handler is connected, so the handler need not touch the request
    // itself. The account data must name the request it came from.
    QObject::connect(request, &LoginRequest::LoginSuccessful, [this, uid = request->uid()](const LoginResponseData& d) {
      EXPECT_EQ(d.requestUid, uid);
      m_signals.push_back("LoginSuccessful(" + Data(d) + ")");
    });
    Run(request);
    return m_signals;
  }

  // Only the two outcome signals are connected, so a normal run returns exactly two entries: the
  // success or the failure, then Complete.
  Signals Register(const QString& fullName, const QString& username, const QString& email, const QString& password,
                   const QString& country, bool subscribe) {
    m_signals.clear();
    const QPointer<RegisterRequest> request = m_session->WithFactory([&](RequestFactory& f) {
      return f.CreateRegisterRequest(fullName, username, email, password, country, subscribe);
    });
    QObject::connect(request, &RegisterRequest::RegisterFailure,
                     [this](QString message) { m_signals.push_back("RegisterFailure(" + Text(message) + ")"); });
    QObject::connect(request, &RegisterRequest::RegisterSuccessful,
                     [this](const LoginResponseData& d) { m_signals.push_back("RegisterSuccessful(" + Data(d) + ")"); });
    Run(request);
    return m_signals;
  }

  Signals Validate() {
    m_signals.clear();
    const QPointer<ValidateAccessRequest> request =
        m_session->WithFactory([](RequestFactory& f) { return f.CreateValidateAccessRequest(); });
    // The three flags are written as digits in argument order. Judging by the replies in the
    // access test, they tell that the reply could be read, that it lists a Facebook
    // authentication, and that this one is valid; "110" is a listed but not valid one.
    QObject::connect(request, &ValidateAccessRequest::AccessValidated, [this](bool a, bool b, bool c) {
      m_signals.push_back(std::string("AccessValidated(") + (a ? "1" : "0") + (b ? "1" : "0") + (c ? "1" : "0") + ")");
    });
    Run(request);
    return m_signals;
  }

  // The JSON body of the only request recorded since the last Clear, as text.
  static std::string SentBody() {
    // The count check does not stop the test, so an empty list is caught below before back() is
    // called on it. With several requests the check fails and the last body is returned.
    const json::Value requests = s_server->Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? std::string() : json::Write(requests.back()["json"]);
  }

  // Hands the session an account directly, without a request to the server, so the server's record
  // stays empty. Requests started afterwards send this token as "auth_token".
  void SignedInWithToken(const QString& token) {
    LoginResponseData data;
    data.userId = "5";
    data.authToken = token;
    data.fullName = "Ann Lee";
    m_session->LoginSuccessful(data);
  }

};

TEST_F(AccountRequestsTest, SignInReadsTheAccountAndFailsWithTheServersText) {
  // Holds a precomposed a-umlaut, an o followed by a combining diaeresis, and the euro sign. The
  // body is compared byte for byte, so composing or decomposing the characters on the way would
  // fail the test.
  const QString password = QString::fromUtf8("p\xc3\xa4sswo\xcc\x88rd \xe2\x82\xac");
  struct Case {
    const char* name;
    const char* reply;
    Signals expected;
    // Left empty where the case does not check the credentials.
    std::optional<std::string> facebook;  // uid|token the session holds afterwards
  };
  // The opening of the expected success signal; a case appends the id and the rest of the text
  // that Data builds.
  const std::string uid = "LoginSuccessful(";
  // What the user reads of a failure whose reply names no reason.
  const std::string unreadable = std::string("LoginFailure(") + kUnreadableSignInText + ")";
  // The full name is first and last name joined by a blank, so "Ann" alone gives "Ann " with the
  // blank kept; without either name, the login as typed stands in. The id 9007199254740993 is 2^53
  // + 1, which a double cannot hold: read through one it would end in 992. In a refused sign-in
  // LoginCompleted(false) comes before LoginFailure, and the message is the reply's "error" unless
  // that is missing or blank.
  const Case cases[] = {
      {"whole account",
       R"({"status": 200, "body_json": {"user": {"id": 7, "authentication_token": "tok", "first_name": "Zo\u00eb",
           "last_name": "\u00c5ngstr\u00f6m", "avatar_url": "https://a.example/x.png",
           "authentications": [{"provider": "facebook", "uid": "fb1", "token": "fbt"}]}}})",
       {"LoginCompleted(true)", uid + "7|tok|Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m|https://a.example/x.png|0)", "Complete"},
       "fb1|fbt"},
      {"no names",
       R"({"body_json": {"user": {"id": 7, "authentication_token": "t", "first_name": "", "last_name": ""}}})",
       {"LoginCompleted(true)", uid + "7|t|Ann.Lee@example.com||0)", "Complete"}, "keep|kept"},
      {"first name only", R"({"body_json": {"user": {"id": 8, "authentication_token": "t", "first_name": "Ann"}}})",
       {"LoginCompleted(true)", uid + "8|t|Ann ||0)", "Complete"}, "keep|kept"},
      {"null names and avatar",
       R"({"body_json": {"user": {"id": 8, "authentication_token": "t", "first_name": null, "last_name": null,
           "avatar_url": null}}})",
       {"LoginCompleted(true)", uid + "8|t|Ann.Lee@example.com||0)", "Complete"}, "keep|kept"},
      {"other provider",
       R"({"body_json": {"user": {"id": 9, "authentication_token": "t",
           "authentications": [{"provider": "twitter", "uid": "t", "token": "x"}]}}})",
       {"LoginCompleted(true)", uid + "9|t|Ann.Lee@example.com||0)", "Complete"}, "keep|kept"},
      {"exact large id", R"({"body_json": {"user": {"id": 1234567, "authentication_token": "t"}}})",
       {"LoginCompleted(true)", uid + "1234567|t|Ann.Lee@example.com||0)", "Complete"}, std::nullopt},
      {"id beyond 32 bits", R"({"body_json": {"user": {"id": 9007199254740993, "authentication_token": "t"}}})",
       {"LoginCompleted(true)", uid + "9007199254740993|t|Ann.Lee@example.com||0)", "Complete"}, std::nullopt},
      {"an id as text", R"({"body_json": {"user": {"id": "u-7", "authentication_token": "t"}}})",
       {"LoginCompleted(true)", uid + "u-7|t|Ann.Lee@example.com||0)", "Complete"}, std::nullopt},
      // An account without a token or an id signs nobody in: the reply fails
      // as one without "user" does, a value of the wrong kind reading as none.
      {"values of the wrong kinds",
       R"({"body_json": {"user": {"authentication_token": ["t"], "id": {}, "first_name": 5}, "error": "odd"}})",
       {"LoginCompleted(false)", "LoginFailure(odd)", "Complete"}, "keep|kept"},
      {"an empty token", R"({"body_json": {"user": {"id": 7, "authentication_token": ""}}})",
       {"LoginCompleted(false)", unreadable, "Complete"}, std::nullopt},
      {"no token", R"({"body_json": {"user": {"id": 7, "first_name": "Ann"}, "error": "No token"}})",
       {"LoginCompleted(false)", "LoginFailure(No token)", "Complete"}, std::nullopt},
      {"no id", R"({"body_json": {"user": {"authentication_token": "t"}, "error": "No id"}})",
       {"LoginCompleted(false)", "LoginFailure(No id)", "Complete"}, std::nullopt},
      {"a null id", R"({"body_json": {"user": {"id": null, "authentication_token": "t"}}})",
       {"LoginCompleted(false)", unreadable, "Complete"}, std::nullopt},
      {"a refused Facebook account",
       R"({"body_json": {"user": {"id": 7, "authentications": [{"provider": "facebook", "uid": "fb2", "token": "x"}]}}})",
       {"LoginCompleted(false)", unreadable, "Complete"}, "keep|kept"},
      {"refused with 401", R"({"status": 401, "body_json": {"error": "Invalid email or password."}})",
       {"LoginCompleted(false)", "LoginFailure(Invalid email or password.)", "Complete"}, std::nullopt},
      {"401 without body", R"({"status": 401})",
       {"LoginCompleted(false)", std::string("LoginFailure(") + kNoResponseText + ")", "Complete"}, std::nullopt},
      {"no user", R"({"body_json": {"error": "Account locked"}})",
       {"LoginCompleted(false)", "LoginFailure(Account locked)", "Complete"}, std::nullopt},
      {"user is no object", R"({"body_json": {"user": "admin", "error": "odd"}})",
       {"LoginCompleted(false)", "LoginFailure(odd)", "Complete"}, std::nullopt},
      {"no user, no error", R"({"body_json": {"status": "failed"}})",
       {"LoginCompleted(false)", unreadable, "Complete"}, std::nullopt},
      {"an error of blanks", R"({"body_json": {"error": "  "}})",
       {"LoginCompleted(false)", unreadable, "Complete"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_server->Clear();
    s_server->Script("/users/sign_in.json", json::Value::array({Json(c.reply)}));
    // Set anew for each case, so the check below can tell a replaced identity from an untouched
    // one. Only an accepted account that lists a Facebook authentication replaces it: "fb1|fbt" in
    // the first case, while the refused account with "fb2" leaves "keep|kept".
    m_session->SetFacebookCredentials("keep", "kept");
    EXPECT_EQ(SignIn("Ann.Lee@example.com", password), c.expected);
    EXPECT_EQ(SentBody(), R"({"user":{"login":"Ann.Lee@example.com","password":")" + password.toStdString() + "\"}}");
    if (c.facebook) {
      EXPECT_EQ(Text(m_session->facebookUid() + "|" + m_session->facebookAccessToken()), *c.facebook);
    }
    // 204 is Qt's AuthenticationRequiredError, which it reports for HTTP 401; refusals sent with
    // status 200 count as no network error. The status is found by searching the reply's text, so
    // a new case must not contain the digits 401 for another reason.
    EXPECT_EQ(m_session->LastNetworkError(), std::string(c.reply).find("401") == std::string::npos ? 0 : 204);
  }
}

// On a network error LoginFailure comes before LoginCompleted(false), the reverse of the order for
// a refusal that the server answered.
TEST_F(AccountRequestsTest, SignInReportsHostNotFoundAndOtherNetworkErrors) {
  s_server->Script("/users/sign_in.json", Json(R"([{"status": 500, "body": "{}"}])"));
  const Signals failed = SignIn("ann", "pw");
  ASSERT_EQ(failed.size(), 3u);
  // Only the start of Qt's message is compared, because the rest names the requested address,
  // which depends on the test server.
  EXPECT_TRUE(failed[0].starts_with("LoginFailure(Error transferring ")) << failed[0];
  EXPECT_EQ(failed[1], "LoginCompleted(false)");
  // Qt's code InternalServerError, given for HTTP 500, not the HTTP status 401.
  EXPECT_EQ(m_session->LastNetworkError(), 401);

  // From here the sign-in goes through another network manager to the sentinel host. It ends in
  // Qt's HostNotFoundError, code 3, and a short text in place of Qt's longer message.
  m_session->UseNetworkAccessManager(QSharedPointer<ServerTest::SentinelManager>::create());
  ServerTest::UseEndpoints(QStringLiteral("https://%1/").arg(ServerTest::SentinelManager::kSentinelHost));
  m_session->setServer("production");
  EXPECT_EQ(SignIn("ann", "pw"), Signals({"LoginFailure(Host not found)", "LoginCompleted(false)", "Complete"}));
  EXPECT_EQ(m_session->LastNetworkError(), 3);
}

// A redirect of the sign-in is followed on its own origin only: one to
// another server fails the sign-in before the login, the password or any
// header reaches that server, and its planted token never becomes the
// session's.
TEST_F(AccountRequestsTest, SignInFollowsRedirectsOnlyOnItsOwnOrigin) {
  // A second server that would accept the sign-in. Were a redirect to it followed, the result
  // would be a visible success for user 9 and not merely a missing failure.
  ServerTest::LoopbackServer elsewhere;
  const char* planted = R"([{"body_json": {"user": {"id": 9, "authentication_token": "planted", "first_name": "X",
      "last_name": "Y"}}}])";
  struct Case {
    int status;
    QString location;
    bool followed;
  };
  // A client that follows 307 or 308 must repeat the POST with its body, so these would carry the
  // password along; 302 is commonly followed as a GET. The last case stays on the first server and
  // proves that redirects are not simply refused.
  const Case cases[] = {
      {302, elsewhere.BaseUrl() + "users/sign_in.json", false},
      {307, elsewhere.BaseUrl() + "users/sign_in.json", false},
      {308, elsewhere.BaseUrl() + "users/sign_in.json", false},
      // The same host under another port is another origin too.
      {307, QStringLiteral("http://localhost:%1/users/sign_in.json").arg(elsewhere.Port()), false},
      {307, s_server->BaseUrl() + "moved/sign_in.json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " to " << c.location.toStdString());
    // Both records are emptied each round, because the checks below count the requests of the
    // second server and take the last one of the first.
    s_server->Clear();
    elsewhere.Clear();
    elsewhere.Script("/users/sign_in.json", Json(planted));
    s_server->Script("/moved/sign_in.json", Json(R"([{"body_json": {"user": {"id": 7, "authentication_token": "tok",
        "first_name": "Ann", "last_name": "Lee"}}}])"));
    s_server->Script("/users/sign_in.json",
                     json::Value::array({json::Value{
                         {"status", c.status},
                         {"headers", json::Value::array({json::Value::array({"Location", c.location.toStdString()})})},
                         {"body", "{}"}}}));
    const Signals got = SignIn("ann", "secret");
    // Checked for the followed redirect as well: no case may send the second server a request.
    EXPECT_EQ(elsewhere.Requests().size(), 0u);
    if (c.followed) {
      EXPECT_EQ(got, Signals({"LoginCompleted(true)", "LoginSuccessful(7|tok|Ann Lee||0)", "Complete"}));
      // The last request recorded is the redirected one. It must carry the same login and password
      // as the first, so the POST was repeated in full.
      const json::Value moved = s_server->Requests().back();
      EXPECT_EQ(json::AsString(moved["path"]), "/moved/sign_in.json");
      EXPECT_EQ(json::Write(moved["json"]), R"({"user":{"login":"ann","password":"secret"}})");
      continue;
    }
    // Stops the test before the entries are read by index. A refused redirect gives the order of a
    // network error: failure first, then LoginCompleted(false).
    ASSERT_EQ(got.size(), 3u) << testing::PrintToString(got);
    EXPECT_TRUE(got[0].starts_with("LoginFailure(")) << got[0];
    EXPECT_EQ(got[1], "LoginCompleted(false)");
    EXPECT_NE(m_session->GetAuthToken(), "planted");
  }
}

TEST_F(AccountRequestsTest, RegistrationSendsTheAccountAndNamesTheFirstFieldError) {
  struct Case {
    const char* name;
    const char* reply;
    const char* expected;
  };
  // The order of the fields in the reply does not matter: username is named although email stands
  // before it, and a field error wins over "error". The message is the field's label and the first
  // entry of its array, so an empty array or a plain text leaves "Password " or "Last name " with
  // its blank. Name and country are labelled "Error:". Without a usable account, a field error or
  // an "error", the message is empty, except that a missing body gets a text of its own.
  const Case cases[] = {
      {"created", R"({"status": 201, "body_json": {"user": {"id": 1234567, "authentication_token": "new"}}})",
       "RegisterSuccessful(1234567|new|Ann  Marie Lee||0)"},
      {"username and email", R"({"status": 422, "body_json": {"email": ["is taken"], "username": ["is taken", "x"]}})",
       "RegisterFailure(Username is taken)"},
      {"email", R"({"status": 422, "body_json": {"email": ["is invalid"], "error": "e"}})",
       "RegisterFailure(Email is invalid)"},
      {"password empty array", R"({"status": 422, "body_json": {"password": [], "name": ["x"]}})",
       "RegisterFailure(Password )"},
      {"last name no array", R"({"status": 422, "body_json": {"last_name": "too long"}})",
       "RegisterFailure(Last name )"},
      {"name", R"({"status": 422, "body_json": {"name": ["is reserved"]}})", "RegisterFailure(Error: is reserved)"},
      {"country", R"({"status": 422, "body_json": {"country": ["unknown"]}})", "RegisterFailure(Error: unknown)"},
      {"error only", R"({"status": 422, "body_json": {"error": "Closed"}})", "RegisterFailure(Closed)"},
      {"empty", R"({"status": 200})", "RegisterFailure(No response from server. Please try again.\n)"},
      {"user is no object", R"({"status": 200, "body_json": {"user": 3}})", "RegisterFailure()"},
      // An account the later requests could not name is no account.
      {"user without a token", R"({"status": 201, "body_json": {"user": {"id": 5}, "error": "Try later"}})",
       "RegisterFailure(Try later)"},
      {"user with an empty token", R"({"status": 201, "body_json": {"user": {"id": 5, "authentication_token": ""}}})",
       "RegisterFailure()"},
      {"user without an id", R"({"status": 201, "body_json": {"user": {"authentication_token": "t"}}})",
       "RegisterFailure()"},
      {"text id", R"({"status": 201, "body_json": {"user": {"id": "u-5", "authentication_token": "t"}}})",
       "RegisterSuccessful(u-5|t|Ann  Marie Lee||0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_server->Clear();
    s_server->Script("/users.json", json::Value::array({Json(c.reply)}));
    // The replies carry no name, so the success reports the full name as typed, with both blanks.
    // The body splits the same name at its first run of blanks into "Ann" and "Marie Lee".
    EXPECT_EQ(Register("Ann  Marie Lee", "annlee", "ann@example.com", QString::fromUtf8("s\xc3\xa9same"), "FR", true),
              Signals({c.expected, "Complete"}));
    const std::string sesame = "s\xc3\xa9same";
    // Compared as text, so the order of the members counts too. The password is sent twice, the
    // second time as its confirmation.
    EXPECT_EQ(SentBody(), R"({"user":{"email":"ann@example.com","first_name":"Ann","last_name":"Marie Lee",)"
                          R"("subscribe":true,"username":"annlee","password":")" + sesame +
                              R"(","password_confirmation":")" + sesame + R"(","country":"FR"}})");
  }
}

// A Facebook identity held by the session takes the place of username, password and country: all
// three are passed to Register, yet none is in the body. A one-word name sends an empty last_name
// instead of leaving the member out.
TEST_F(AccountRequestsTest, RegistrationWithAFacebookIdentitySendsNoPasswordOrUsername) {
  s_server->Script("/users.json", Json(R"([{"body_json": {"user": {"id": 3, "authentication_token": "t"}}}])"));
  m_session->SetFacebookCredentials("fb-77", "fb-token");
  EXPECT_EQ(Register("Ann", "annlee", "ann@example.com", "pw", "FR", false),
            Signals({"RegisterSuccessful(3|t|Ann||0)", "Complete"}));
  EXPECT_EQ(SentBody(), R"({"user":{"email":"ann@example.com","first_name":"Ann","last_name":"","subscribe":false,)"
                        R"("authentications_attributes":{"0":{"provider":"facebook","uid":"fb-77","token":"fb-token"}}}})");
}

// Unlike a sign-in, which takes a 401 as a refusal, a registration answered with 401 is held: it
// emits neither a failure nor Complete until it is restarted. The Register helper cannot be used,
// since its wait for Complete would fail.
TEST_F(AccountRequestsTest, RegistrationHeldByAnAuthenticationDemandGoesOnAfterRestart) {
  // The first reply demands authentication; the second answers the restarted request.
  s_server->Script("/users.json", Json(R"([{"status": 401, "body": "{}"},
                                          {"body_json": {"user": {"id": 4, "authentication_token": "t"}}}])"));
  m_signals.clear();
  const QPointer<RegisterRequest> request = m_session->WithFactory(
      [](RequestFactory& f) { return f.CreateRegisterRequest("A B", "ab", "a@b.example", "pw", "FR", false); });
  QObject::connect(request, &RegisterRequest::RegisterSuccessful,
                   [this](const LoginResponseData& d) { m_signals.push_back("RegisterSuccessful(" + Data(d) + ")"); });
  QObject::connect(request, &ServerRequest::Complete, [this] { m_signals.push_back("Complete"); });
  m_session->StartRequest(request);
  ASSERT_TRUE(WaitUntil([&] { return !m_signals.empty(); }));
  // Leaves time for a wrong failure or Complete to show up before the list is compared.
  ServerTest::Spin(100);
  EXPECT_EQ(m_signals, Signals({"authenticationRequired"}));
  // The held request still counts as running, which is what lets it be restarted by its uid.
  EXPECT_EQ(m_session->RunningRequestUids(), QStringList{request->uid()});
  m_session->restartRequest(request->uid());
  // The assertion above already made sure that the list is not empty, so back() is valid here.
  ASSERT_TRUE(WaitUntil([&] { return m_signals.back() == "Complete"; }));
  EXPECT_EQ(m_signals, Signals({"authenticationRequired", "RegisterSuccessful(4|t|A B||0)", "Complete"}));
}

TEST_F(AccountRequestsTest, FullNamesSplitAsPythonsReSplitDoes) {
  // Besides blanks, tab and line ends, the names hold a no-break space, an ideographic space and
  // an em space. Two literals are split in the middle because the letters A and B are hex digits
  // and would otherwise be read as part of the escape before them.
  const char* names[] = {"Ann Lee",        "  Ann  Lee",        "Ann Marie Lee", "Ann",
                         "",               " ",                 "Ann\tMarie\nLee\r",
                         "Zo\xc3\xab\xc2\xa0\xc3\x85ngstr\xc3\xb6m", "\xe3\x80\x80" "Ann", "A\xe2\x80\x83" "B  C "};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // The expected parts come from the test server's split command. Python's re.split keeps an
    // empty part where the text starts or ends with a separator, so a name with leading blanks
    // gets an empty first name.
    const json::Value parts = json::Member(s_server->Command({{"cmd", "split"}, {"text", name}}), "parts");
    std::string rest;
    // Joins the parts after the first with single blanks. An empty last part still gets its blank,
    // so a separator at the end of the name leaves one there.
    for (std::size_t i = 1; i < parts.size(); ++i) rest += (i > 1 ? " " : "") + json::AsString(parts[i]);
    const auto [first, last] = RegisterRequest::SplitFullName(QString::fromUtf8(name));
    EXPECT_EQ(first.toStdString(), json::AsString(parts[0]));
    EXPECT_EQ(last.toStdString(), rest);
  }
}

TEST_F(AccountRequestsTest, AccessCheckReadsTheFacebookAuthentications) {
  SignedInWithToken("tok-1");
  struct Case {
    const char* reply;
    const char* expected;
  };
  // A readable reply sets the first flag even when it lists nothing. The third needs a true
  // "valid", not the text "yes", and a second Facebook entry that is not valid takes it back. An
  // HTTP error or a body that is not JSON leaves all three unset.
  const Case cases[] = {
      {R"({"body_json": {"authentications": []}})", "AccessValidated(100)"},
      {R"({"body_json": {}})", "AccessValidated(100)"},
      {R"({"body_json": {"authentications": [{"provider": "facebook"}]}})", "AccessValidated(110)"},
      {R"({"body_json": {"authentications": [{"provider": "facebook", "valid": true}, {"provider": "x"}]}})",
       "AccessValidated(111)"},
      {R"({"body_json": {"authentications": [{"provider": "facebook", "valid": true},
                                             {"provider": "facebook", "valid": false}]}})",
       "AccessValidated(110)"},
      {R"({"body_json": {"authentications": [{"provider": "facebook", "valid": "yes"}]}})", "AccessValidated(110)"},
      {R"({"status": 500, "body": "{}"})", "AccessValidated(000)"},
      {R"({"status": 200, "body": "not json"})", "AccessValidated(000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    s_server->Clear();
    s_server->Script("/users/validate_access.json", json::Value::array({Json(c.reply)}));
    // The log keeps growing, so only the text added from here on belongs to this case.
    const std::size_t logStart = ServerTest::LogText().size();
    EXPECT_EQ(Validate(), Signals({c.expected, "Complete"}));
    EXPECT_EQ(SentBody(), R"({"auth_token":"tok-1"})");
    const std::string log = ServerTest::LogText().substr(logStart);
    // The failure line must be there exactly when the flags are 000; a reply that merely lists no
    // Facebook account is not logged as failed.
    EXPECT_EQ(log.find("[validate_access]: failed: ") != std::string::npos, std::string(c.expected).ends_with("000)"))
        << log;
    // The token is sent in the body but must stay out of the log, whether the check succeeds or
    // fails.
    EXPECT_EQ(log.find("tok-1"), std::string::npos);
  }
}

// The body is no JSON in either round, yet status 200 counts as success: the request judges the
// reply by its network error alone. It goes to the sign-in path, but with the token in place of
// login and password.
TEST_F(AccountRequestsTest, TokenCheckReportsOnlyWhetherTheReplyFailed) {
  SignedInWithToken("tok-2");
  for (const int status : {200, 404}) {
    SCOPED_TRACE(status);
    s_server->Clear();
    s_server->Script("/users/sign_in.json", json::Value::array({{{"status", status}, {"body", "garbage"}}}));
    m_signals.clear();
    const QPointer<LoginCheckRequest> request =
        m_session->WithFactory([](RequestFactory& f) { return f.CreateLoginCheckRequest(); });
    QObject::connect(request, &LoginCheckRequest::LoginCompleted,
                     [this](bool ok) { m_signals.push_back(ok ? "LoginCompleted(true)" : "LoginCompleted(false)"); });
    const std::size_t logStart = ServerTest::LogText().size();
    Run(request);
    EXPECT_EQ(m_signals, Signals({status == 200 ? "LoginCompleted(true)" : "LoginCompleted(false)", "Complete"}));
    EXPECT_EQ(SentBody(), R"({"auth_token":"tok-2"})");
    // The search starts at logStart, so a failure line from an earlier round cannot satisfy it.
    // This request's failures are logged under the tag "[upload]".
    EXPECT_EQ(ServerTest::LogText().find("[upload]: failed: ", logStart) != std::string::npos, status != 200);
    // 203 is Qt's ContentNotFoundError, given for HTTP 404.
    EXPECT_EQ(m_session->LastNetworkError(), status == 200 ? 0 : 203);
  }
}

// Replies that no server should send end every request on its failure path,
// once, without a crash or a hang.
TEST_F(AccountRequestsTest, BadRepliesTakeTheFailurePathOnce) {
  SignedInWithToken("tok-3");
  // 300 arrays inside one another, which takes the reply past the 256 levels its case is named
  // for.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  struct Case {
    const char* name;
    json::Value reply;
    bool accessReadAsEmpty;  // the access check reads wrong types as absent members
  };
  // Bytes that JSON text cannot carry are scripted in base64. The NUL case passes its length, 12,
  // because the text would otherwise end at the NUL. The huge body is 9 x 2^20 = 9437184 blanks.
  // The odd status comes with an empty "authentications" list, which would read as 100 under
  // status 200, so there the status alone causes the failure.
  const Case cases[] = {
      {"not JSON", {{"body", "<html>oops</html>"}}, false},
      {"wrong types", {{"body", R"({"user": [1, 2], "authentications": {"provider": "facebook"}})"}}, true},
      {"bad UTF-8", {{"body_b64", ServerTest::Base64("{\"user\": {\"first_name\": \"\xff\xfe\"}}")}}, false},
      {"NUL", {{"body_b64", ServerTest::Base64(QByteArray("{\"user\"\0: 1}", 12))}}, false},
      {"nested past 256", {{"body", R"({"user": {"id": )" + deep + "}}"}}, false},
      {"huge", {{"fill", {qint64(9) << 20, " "}}}, false},
      {"odd status", {{"status", 999}, {"body", R"({"user": {"id": 1}, "authentications": []})"}}, false},
      {"lying length", {{"body", R"({"user": {"id": 1}})"}, {"content_length", 400}}, false},
      {"dropped", {{"body", R"({"user": {"id": 1}})"}, {"cut_after", 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One round sends all three kinds of request, so the same reply is scripted for each path.
    for (const char* path : {"/users/sign_in.json", "/users.json", "/users/validate_access.json"}) {
      s_server->Script(path, json::Value::array({c.reply}));
    }
    const Signals login = SignIn("ann", "pw");
    ASSERT_EQ(login.size(), 3u);
    // Looked up without regard to order: an answered refusal emits LoginCompleted first, a network
    // error LoginFailure first, and the cases include both kinds. The size of three, with one
    // failure and one completion, proves that nothing was emitted twice.
    EXPECT_NE(std::find(login.begin(), login.end(), "LoginCompleted(false)"), login.end());
    EXPECT_EQ(std::count_if(login.begin(), login.end(), [](const std::string& s) { return s.starts_with("LoginFailure("); }),
              1);
    const Signals registration = Register("A B", "ab", "a@b.example", "pw", "FR", false);
    ASSERT_EQ(registration.size(), 2u);
    EXPECT_TRUE(registration[0].starts_with("RegisterFailure(")) << registration[0];
    // The wrong types are still valid JSON, so the access check takes the reply as one without
    // authentications and gives 100, while sign-in and registration fail on it.
    EXPECT_EQ(Validate(), Signals({c.accessReadAsEmpty ? "AccessValidated(100)" : "AccessValidated(000)", "Complete"}));
  }
}

}  // namespace
