// The requests of the version check, the country list, Facebook, the firmware,
// the usage metrics and the log upload, against the loopback server.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QUuid>

#include "json/json.h"
#include "pcapp/metrics/metrics_manager.h"
#include "pcapp/server/facebook_requests.h"
#include "pcapp/server/firmware_requests.h"
#include "pcapp/server/locale_helper.h"
#include "pcapp/server/locale_request.h"
#include "pcapp/server/log_collector.h"
#include "pcapp/server/metrics_sending.h"
#include "pcapp/server/metrics_upload_request.h"
#include "pcapp/server/reply_readers.h"
#include "pcapp/server/request_factory.h"
#include "pcapp/server/server_session.h"
#include "pcapp/server/server_test_fixture.h"
#include "pcapp/server/server_test_support.h"
#include "pcapp/server/version_checker.h"
#include "platform/credential_store.h"
#include "util/user_folders.h"

namespace {

using ServerTest::Json;
using ServerTest::WaitUntil;
using ServerTest::Signals;
using ServerTest::Text;

// Spells a flag the way the expected signal texts do, as in "LoginCompleted(true)".
std::string Bool(bool value) { return value ? "true" : "false"; }

// Stands in for the application's table of supported versions.
class RecordingTable : public ISupportedVersionsTable {
 public:
  struct Call {
    QString table;
    bool merge;
    bool save;
  };
  // Stores the call before heard runs, so a callback that looks at calls already finds this one.
  void SetSupportedVersions(const QString& table, bool merge, bool save) override {
    calls.push_back({table, merge, save});
    if (heard) heard();
  }
  // The version check hands its table over through SetSupportedVersions and asks nothing back, so
  // a fixed answer is enough here.
  int CheckCameraVersion(const QString&) const override { return 0; }
  std::vector<Call> calls;
  // Optional. Tests set it to place the hand-over in order among other recorded events; those that
  // just inspect calls leave it empty.
  std::function<void()> heard;
};

// The factory's version check, handing over to `table`.
auto VersionCheckInto(RecordingTable* table) {
  // Both lambdas keep the pointer, not a copy. VersionChecker asks its provider when the reply is
  // in, so the table must still exist then, not just while the request is made.
  return [table](RequestFactory& f) { return f.CreateVersionChecker([table] { return table; }); };
}

// A camera information block with the three fields at their offsets.
std::vector<char> CameraBlock(const QByteArray& sku, const QByteArray& serial, const QByteArray& version) {
  // Zero-filled, so a text shorter than its field ends in a NUL. The serial's field runs from 256
  // to 383: a serial of 128 bytes fills it exactly and has no NUL before the version begins.
  // Lengths are not checked, so a longer text would spill into the next field.
  std::vector<char> block(kCameraBlockSize, '\0');
  std::copy(sku.begin(), sku.end(), block.begin());
  std::copy(serial.begin(), serial.end(), block.begin() + 256);
  std::copy(version.begin(), version.end(), block.begin() + 384);
  return block;
}

// Common ground for the tests below. A test makes a request with Create, hooks up its signals with
// Note, and Run starts it and returns everything recorded, in order of arrival. The tests then
// compare whole lists, which checks order, count and arguments at once. What the server received
// is read back with RequestsTo.
class WebRequestsTest : public ServerTest::RequestsFixture {
 protected:
  void SetUp() override {
    RequestsFixture::SetUp();
    // The log text keeps growing from test to test, so its present length marks where this test's
    // part begins.
    m_logStart = ServerTest::LogText().size();
  }
  void AddSettings() override {
    QSettings settings;
    // Points the log upload at the loopback server's "/logs", the path under which the collection
    // tests count their posts.
    settings.setValue("Endpoints/logUpload", s_server->BaseUrl() + "logs");
  }

  // The folder and the clock are set through static calls and outlive the fixture, so they are
  // taken back here or the next test would inherit them. The clock matters most: MetricsTest
  // installs one that captures the test object. The session goes first, and the short spin handles
  // events still queued before the two are reset.
  void TearDown() override {
    m_session.reset();
    ServerTest::Spin(10);
    LogCollector::UseCrashReportsFolder(std::nullopt);
    MetricsManager::SetClock({});
  }

  // Records a signal of the request under `name`.
  template <typename Object, typename Request, typename... Args>
  void Note(Object* request, void (Request::*signal)(Args...), std::string name) {
    // Builds one text per emission: a signal without arguments gives its bare name,
    // "NoUpdateAvailable", and one with four gives "UpdateAvailable(u,h,,)", where empty arguments
    // still leave their commas. The separator is empty for the first argument and a comma from
    // then on. Name and arguments are captured by value, so nothing refers to the caller's
    // variables once the event loop runs.
    QObject::connect(request, signal, [this, name](Args... args) {
      std::string text = name;
      if constexpr (sizeof...(Args) > 0) {
        text += "(";
        std::string sep;
        ((text += sep + Describe(args), sep = ","), ...);
        text += ")";
      }
      m_signals.push_back(text);
    });
  }
  static std::string Describe(const QString& s) { return Text(s); }
  // Separate overloads for bool, int and qint64 keep a flag from being printed as 1 or 0.
  static std::string Describe(bool b) { return Bool(b); }
  static std::string Describe(int i) { return std::to_string(i); }
  static std::string Describe(qint64 i) { return std::to_string(i); }
  // Bytes are described by their number alone, so a firmware image of 300000 bytes becomes "bytes
  // 300000" and not an unreadable failure text. A test that cares about the content must connect
  // to the signal itself.
  static std::string Describe(const QByteArray& b) { return "bytes " + std::to_string(b.size()); }
  static std::string Describe(const QVariantList& list) {
    std::string text = "[";
    // The text starts as "[", of size 1, so the first name gets no bar before it: A, B and C
    // become "[A|B|C]", and an empty list stays "[]".
    for (const QVariant& v : list) text += (text.size() > 1 ? "|" : "") + Text(v.toString());
    return text + "]";
  }

  // Starts the request through the session, waits for its Complete and a little
  // longer, so a second outcome would show.
  Signals Run(ServerRequest* request) {
    // Connected before the start, so a request that ends at once is recorded as well.
    QObject::connect(request, &ServerRequest::Complete, [this](QString) { m_signals.push_back("Complete"); });
    m_session->StartRequest(request);
    // Looks for Complete anywhere in the list, not at its end, because a signal may follow it: the
    // country list delivers its names after Complete. EXPECT is used since googletest's ASSERT
    // cannot return from a function with a result; after a time-out, Run returns what had come.
    EXPECT_TRUE(WaitUntil([&] { return std::count(m_signals.begin(), m_signals.end(), "Complete") > 0; }));
    ServerTest::Spin(150);
    Signals out;
    // The swap empties m_signals, so the next Run in the same test starts from nothing.
    out.swap(m_signals);
    return out;
  }

  template <typename Make>
  auto Create(Make make) {
    // The result type follows from the callable, so a test gets the concrete request and can
    // connect to the signals that class adds.
    return m_session->WithFactory(make);
  }

  // Covers the whole test so far. Tests that loop over cases take their own start offset when a
  // line must belong to one case.
  std::string NewLog() const { return ServerTest::LogText().substr(m_logStart); }

  // The recorded requests to a path.
  static std::vector<json::Value> RequestsTo(const std::string& path) {
    // Compares whole paths, so "/graph/me" does not also match "/graph/me/permissions". The query
    // is kept apart from the path and is checked separately by the tests that send a token in it.
    std::vector<json::Value> found;
    for (const json::Value& record : s_server->Requests()) {
      if (json::AsString(record["path"]) == path) found.push_back(record);
    }
    return found;
  }

  // Has the server compute the digest, which gives the tests an expected value that does not come
  // from the code under test. The result is bare hexadecimal text without the "sha1-" prefix.
  static std::string PythonSha1(const QByteArray& bytes) {
    return json::AsString(json::Member(s_server->Command({{"cmd", "sha1"}, {"bytes_b64", ServerTest::Base64(bytes)}}), "hex"));
  }

  // Offset into the log text at which this test began; NewLog cuts there.
  std::size_t m_logStart = 0;
};


TEST_F(WebRequestsTest, VersionTableReachesTheControllerByteForByteAndCompletesOnce) {
  RecordingTable versions;
  std::vector<RecordingTable::Call>& calls = versions.calls;
  // The bytes E9 and FF followed by a quote are not valid UTF-8. Latin-1 maps each byte to one
  // character and back, so they survive the trip, while reading the body as UTF-8 would replace
  // them.
  const QByteArray latin = "{\"desktop_versions\": [{\"current\": true, \"version\": \"2.0.1 \xe9\xff\", "
                           "\"camera_versions\": [\"1.0\"]}]}";
  struct Case {
    const char* name;
    json::Value reply;
    QByteArray handedOver;
  };
  // An empty body, HTML and the body of a 500 are all expected to be handed over, because the
  // checker does not judge what it received; that is left to the receiver of the table.
  const Case cases[] = {
      {"table with high bytes", {{"body_b64", ServerTest::Base64(latin)}}, latin},
      {"empty", {{"status", 200}}, ""},
      {"not JSON", {{"body", "<html>"}}, "<html>"},
      {"server error", {{"status", 500}, {"body", "oops"}}, "oops"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    s_server->Script("/support/versions.json", json::Value::array({c.reply}));
    VersionChecker* request = Create(VersionCheckInto(&versions));
    EXPECT_EQ(Run(request), Signals({"Complete"}));
    // Stops the test when nothing was handed over, since the next lines read calls[0].
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].table.toLatin1(), c.handedOver);
    EXPECT_FALSE(calls[0].merge);
    EXPECT_TRUE(calls[0].save);
  }
  // This 401 is Qt's number for an internal server error, raised by the case with HTTP status 500.
  // It has nothing to do with the HTTP status 401.
  EXPECT_NE(NewLog().find("[version check] QNetworkReply::NetworkError code: 401"), std::string::npos);

  // Without a table, nothing is called and the request still ends.
  calls.clear();
  // Made without a provider, so NetworkFinished gets a null table, skips the call and goes on to
  // EmitComplete.
  EXPECT_EQ(Run(Create([](RequestFactory& f) { return f.CreateVersionChecker(); })), Signals({"Complete"}));
  EXPECT_TRUE(calls.empty());
}

TEST_F(WebRequestsTest, InitializeChecksTheVersionsOnce) {
  // An error status is enough for this test: the checker hands over a failed reply's body too, so
  // "table" still appears among the events.
  s_server->Script("/support/versions.json", Json(R"([{"status": 503}])"));
  std::vector<std::string> events;
  QObject::connect(m_session.get(), &ServerSession::supportedVersionsUpdated,
                   [&](QString uid) { events.push_back("supportedVersionsUpdated " + Text(uid)); });
  QObject::connect(m_session.get(), &ServerSession::initComplete, [&] { events.push_back("initComplete"); });
  m_session->initialize();
  // Checked before the event loop has run again: initComplete comes out of initialize() itself and
  // does not wait for the version reply.
  ASSERT_EQ(events, std::vector<std::string>({"initComplete"}));
  // The view's session checks as it is made; the application hands it its
  // table only afterwards, and the reply still reaches it.
  RecordingTable versions;
  versions.heard = [&] { events.push_back("table"); };
  m_session->SetSupportedVersionsTable(&versions);
  // The id is taken while the request runs, because the list is empty once it has ended and the id
  // is needed for the expected signal text.
  const QStringList running = m_session->RunningRequestUids();
  ASSERT_EQ(running.size(), 1);
  ASSERT_TRUE(WaitUntil([&] { return m_session->RunningRequestUids().isEmpty(); }));
  ServerTest::Spin(150);
  // The exact list shows both the order, table before supportedVersionsUpdated, and that neither
  // came twice.
  EXPECT_EQ(events,
            std::vector<std::string>({"initComplete", "table", "supportedVersionsUpdated " + Text(running[0])}));
  // The session lives until TearDown but the table is a local of this test, so the pointer is
  // withdrawn before the table goes out of scope.
  m_session->SetSupportedVersionsTable(nullptr);
}

TEST_F(WebRequestsTest, CountryListDeliversTheNamesServedAfterComplete) {
  struct Case {
    const char* name;
    json::Value reply;
    std::string names;
    bool logged;
  };
  // Names read before a bad entry are kept and reading stops there. In the second case the fourth
  // entry has no name, so A, B and C are delivered while E, which is well formed, is not. A reply
  // that cannot be used at all still delivers an empty list.
  const Case cases[] = {
      {"UTF-8 names",
       {{"body_json", Json(R"({"data": [{"name": "\u00d6sterreich", "code": "AT"}, {"name": "\u65e5\u672c"}]})")}},
       "[\xc3\x96sterreich|\xe6\x97\xa5\xe6\x9c\xac]", false},
      {"fourth without name",
       {{"body_json", Json(R"({"data": [{"name": "A"}, {"name": "B"}, {"name": "C"}, {"id": 4}, {"name": "E"}]})")}},
       "[A|B|C]", true},
      {"name of another type", {{"body_json", Json(R"({"data": [{"name": "A"}, {"name": 5}]})")}}, "[A]", true},
      {"data no array", {{"body_json", Json(R"({"data": {"name": "A"}})")}}, "[]", true},
      {"item no object", {{"body_json", Json(R"({"data": ["A"]})")}}, "[]", true},
      {"not JSON", {{"body", "<html>"}}, "[]", true},
      {"empty", {{"status", 200}}, "[]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_server->Script("/pictures/api/v1/utilities/countries.json", json::Value::array({c.reply}));
    // Taken anew for each case, so an error logged by an earlier one cannot satisfy the check
    // below.
    const std::size_t logStart = ServerTest::LogText().size();
    LocaleRequest* request = Create([](RequestFactory& f) { return f.CreateLocaleRequest(); });
    Note(request, &LocaleRequest::LocalePopulated, "LocalePopulated");
    // Unlike the other requests here, this one is expected to emit its result after Complete.
    EXPECT_EQ(Run(request), Signals({"Complete", "LocalePopulated(" + c.names + ")"}));
    EXPECT_EQ(ServerTest::LogText().find("LocaleRequest network finished error: ", logStart) != std::string::npos,
              c.logged);
  }
}

TEST_F(WebRequestsTest, LocaleHelperAsksOnlyASessionForTheCountries) {
  s_server->Script("/pictures/api/v1/utilities/countries.json", Json(R"([{"body_json": {"data": [{"name": "X"}]}}])"));
  std::vector<std::string> lists;
  QObject::connect(m_session.get(), &ServerSession::localeSuccessful, [&](QVariantList list) {
    lists.push_back(Describe(list));
  });
  LocaleHelper helper;
  // A plain QObject that is no session. The null and the integer variant after it cover a value
  // that holds no object at all.
  QObject other;
  helper.getCountriesList(QVariant::fromValue<QObject*>(&other));
  helper.getCountriesList(QVariant());
  helper.getCountriesList(QVariant(5));
  // Has to come before the valid call: an empty list here shows that none of the three unusable
  // values started a request.
  EXPECT_TRUE(m_session->RunningRequestUids().isEmpty());
  // The session is passed as a QObject*, so the helper has to recognise it by its actual type and
  // not by the type stored in the variant.
  helper.getCountriesList(QVariant::fromValue<QObject*>(m_session.get()));
  ASSERT_TRUE(WaitUntil([&] { return !lists.empty(); }));
  EXPECT_EQ(lists, std::vector<std::string>({"[X]"}));
  // One request in all, so the three earlier calls reached the server neither at once nor later.
  EXPECT_EQ(RequestsTo("/pictures/api/v1/utilities/countries.json").size(), 1u);
}

TEST_F(WebRequestsTest, AssociationVerdictsThroughEveryCode) {
  const QString token = "SECRET-fb-token";
  struct Case {
    const char* name;
    const char* graph;
    const char* association;
    const char* permissions;
    // As the cases show: 0 is associated and allowed to post, 1 a refusal by the Graph or a
    // failure of the service, 2 an account tied to another Facebook user, 3 associated but not
    // allowed to post, 4 a Graph reply that cannot be read.
    int verdict;
    const char* facebookUid;  // held by the session afterwards
    // Whether the association may reach "/users.json". It must not when the Graph step has already
    // failed.
    bool put;
    // The uid expected in the PUT. It has a default because a single case differs: a Graph reply
    // without an id sends an empty one.
    const char* sentUid = "fb9";
  };
  // Each row scripts all three steps, including those that must not be reached, so an extra
  // request would get an ordinary answer and show up in the checks. A 422 from the service counts
  // as success, just as a plain 200 does; 409 and 500 do not.
  const Case cases[] = {
      {"associated", R"({"body_json": {"id": "fb9", "name": "Ann"}})", R"({"body_json": {}})",
       R"({"body_json": {"data": [{"publish_stream": 1}]}})", 0, "fb9", true},
      {"associated, 422", R"({"body_json": {"id": "fb9"}})", R"({"status": 422, "body": "{}"})",
       R"({"body_json": {"data": [{"publish_stream": 1}]}})", 0, "fb9", true},
      {"may not post", R"({"body_json": {"id": "fb9"}})", R"({"body_json": {}})", R"({"body_json": {"data": []}})", 3,
       "fb9", true},
      {"graph refuses", R"({"status": 400, "body_json": {"error": {"message": "bad token"}}})", R"({"body_json": {}})",
       R"({"body_json": {}})", 1, "", false},
      {"service fails", R"({"body_json": {"id": "fb9"}})", R"({"status": 500, "body": "{}"})", R"({"body_json": {}})", 1,
       "", true},
      {"another account", R"({"body_json": {"id": "fb9"}})", R"({"status": 409, "body": "{}"})", R"({"body_json": {}})",
       2, "", true},
      {"graph not JSON", R"({"body": "<html>"})", R"({"body_json": {}})", R"({"body_json": {}})", 4, "", false},
      {"graph without id", R"({"body_json": {"name": "Ann"}})", R"({"body_json": {}})",
       R"({"body_json": {"data": [{"publish_stream": 1}]}})", 0, "", true, ""},
  };
  // Signs in first, because the PUT carries the session's own token next to Facebook's. Both
  // tokens begin with SECRET, so one search of the log at the end covers them.
  LoginResponseData signedIn;
  signedIn.userId = "5";
  signedIn.authToken = "SECRET-auth";
  signedIn.fullName = "Ann Lee";
  m_session->LoginSuccessful(signedIn);
  std::vector<int> verdicts;
  QObject::connect(m_session.get(), &ServerSession::associateWithFacebookConfirmed,
                   [&](int code) { verdicts.push_back(code); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_server->Clear();
    s_server->Script("/graph/me", json::Value::array({Json(c.graph)}));
    s_server->Script("/users.json", json::Value::array({Json(c.association)}));
    s_server->Script("/graph/me/permissions", json::Value::array({Json(c.permissions)}));
    // Drops what the previous case left behind; otherwise a failing case could appear to keep a
    // uid it never received.
    m_session->SetFacebookCredentials("", "");
    verdicts.clear();
    const std::size_t logStart = ServerTest::LogText().size();
    m_session->associateWithFacebook(token);
    ASSERT_TRUE(WaitUntil([&] { return !verdicts.empty(); }));
    // The verdict can arrive while a request is still winding up, so the test also waits for the
    // last one to end before the next case changes the scripts.
    ASSERT_TRUE(WaitUntil([&] { return m_session->RunningRequestUids().isEmpty(); }));
    ServerTest::Spin(100);
    EXPECT_EQ(verdicts, std::vector<int>({c.verdict}));
    EXPECT_EQ(Text(m_session->facebookUid()), c.facebookUid);
    // The token is expected to stay when a uid is held or the verdict is 0. Verdict 3 with "fb9"
    // keeps it, and so does the reply without an id, verdict 0 with an empty uid. Verdict 1 with
    // an empty uid expects an empty token.
    EXPECT_EQ(Text(m_session->facebookAccessToken()), std::string(c.facebookUid).empty() && c.verdict != 0 ? "" : Text(token));
    const std::vector<json::Value> graph = RequestsTo("/graph/me");
    ASSERT_EQ(graph.size(), 1u);
    EXPECT_EQ(json::AsString(graph[0]["query"]), "access_token=" + Text(token));
    const std::vector<json::Value> puts = RequestsTo("/users.json");
    // Stops here when the count is wrong, because puts[0] is read next.
    ASSERT_EQ(puts.size(), c.put ? 1u : 0u);
    if (c.put) {
      EXPECT_EQ(json::AsString(puts[0]["method"]), "PUT");
      // Compares the written text, so the order of the members is part of the check.
      EXPECT_EQ(json::Write(puts[0]["json"]),
                R"({"_user":{"authentications_attributes":[{"uid":")" + std::string(c.sentUid) +
                    R"(","provider":"facebook","token":"SECRET-fb-token"}]},"auth_token":"SECRET-auth"})");
    }
    const std::string log = ServerTest::LogText().substr(logStart);
    // Verdict 3 is not logged as a failure: the association itself worked and just the permission
    // to post is missing.
    EXPECT_EQ(log.find("[associate]: failed: ") != std::string::npos, c.verdict == 1 || c.verdict == 2 || c.verdict == 4)
        << log;
    EXPECT_EQ(log.find("User is already associated with another facebook account, not this one") != std::string::npos,
              c.verdict == 2);
  }
  // Neither token, nor the Graph address with it, is ever logged.
  EXPECT_EQ(NewLog().find("SECRET"), std::string::npos) << NewLog();
}

TEST_F(WebRequestsTest, UploadCheckAsksForThePermissionWhenFacebookIsValid) {
  LoginResponseData signedIn;
  signedIn.userId = "5";
  signedIn.authToken = "tok";
  signedIn.fullName = "Ann Lee";
  m_session->LoginSuccessful(signedIn);
  s_server->Script("/users/validate_access.json",
                   Json(R"([{"body_json": {"authentications": [{"provider": "facebook", "valid": true}]}}])"));
  std::vector<std::string> verdicts;
  // Code and message are joined with a comma, so a success without a message reads "0,".
  QObject::connect(m_session.get(), &ServerSession::startUploadSelectedPictures,
                   [&](int code, QString message) { verdicts.push_back(std::to_string(code) + "," + Text(message)); });
  struct Case {
    const char* permissions;
    std::string verdict;
    bool facebookKept;
  };
  // Both refusals end in the same code and message: a permission given as the text "1" instead of
  // the number, and a permission request that fails with status 500. In both the session is also
  // expected to let go of its Facebook uid.
  const Case cases[] = {
      {R"({"body_json": {"data": [{"publish_stream": 1}]}})", "0,", true},
      {R"({"body_json": {"data": [{"publish_stream": "1"}]}})",
       "2,We don't have permission to post to your Facebook wall. Please log in with Facebook again and allow us to "
       "post on your behalf.",
       false},
      {R"({"status": 500, "body": "{}"})",
       "2,We don't have permission to post to your Facebook wall. Please log in with Facebook again and allow us to "
       "post on your behalf.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permissions);
    s_server->Clear();
    s_server->Script("/users/validate_access.json",
                     Json(R"([{"body_json": {"authentications": [{"provider": "facebook", "valid": true}]}}])"));
    s_server->Script("/graph/me/permissions", json::Value::array({Json(c.permissions)}));
    // Set again for every case, because a refusal in the case before empties it.
    m_session->SetFacebookCredentials("fb1", "SECRET-fbtok");
    verdicts.clear();
    m_session->checkLoginStatusForUpload(true);
    // Waits for the verdict and for all requests to end, so that the checks below see the
    // session's final state.
    ASSERT_TRUE(WaitUntil([&] { return !verdicts.empty() && m_session->RunningRequestUids().isEmpty(); }));
    EXPECT_EQ(verdicts, std::vector<std::string>({c.verdict}));
    EXPECT_EQ(m_session->facebookUid(), c.facebookKept ? "fb1" : "");
    const std::vector<json::Value> asked = RequestsTo("/graph/me/permissions");
    ASSERT_EQ(asked.size(), 1u);
    // The permission request must carry the token the session held at the start of the check, also
    // in the cases where that token is dropped afterwards.
    EXPECT_EQ(json::AsString(asked[0]["query"]), "access_token=SECRET-fbtok");
  }
  EXPECT_EQ(NewLog().find("SECRET"), std::string::npos);
}

TEST_F(WebRequestsTest, PermissionsValidateOnlyWithPublishStreamAsTheNumberOne) {
  struct Case {
    const char* reply;
    bool valid;
  };
  // Just the first entry of "data" counts: an e-mail entry followed by one with publish_stream is
  // refused. The value must be a number equal to one, so 1.0 passes while "1", true and 2 do not.
  const Case cases[] = {
      {R"({"body_json": {"data": [{"publish_stream": 1, "email": 1}]}})", true},
      {R"({"body_json": {"data": [{"publish_stream": 1.0}]}})", true},
      {R"({"body_json": {"data": []}})", false},
      {R"({"body_json": {"data": [{"email": 1}, {"publish_stream": 1}]}})", false},
      {R"({"body_json": {"data": [{"publish_stream": "1"}]}})", false},
      {R"({"body_json": {"data": [{"publish_stream": true}]}})", false},
      {R"({"body_json": {"data": [{"publish_stream": 2}]}})", false},
      {R"({"body_json": {}})", false},
      {R"({"body": "not json"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    s_server->Script("/graph/me/permissions", json::Value::array({Json(c.reply)}));
    const std::size_t logStart = ServerTest::LogText().size();
    FacebookPermissionsRequest* request =
        Create([](RequestFactory& f) { return f.CreateFacebookPermissionsRequest("t"); });
    EXPECT_EQ(request->BaseAddress(), "");
    Note(request, &FacebookPermissionsRequest::PermissionsValidated, "PermissionsValidated");
    // Each reply must produce the verdict first and Complete second, also when the reply cannot be
    // read.
    EXPECT_EQ(Run(request), Signals({"PermissionsValidated(" + Bool(c.valid) + ")", "Complete"}));
    // The expected flag is taken from the reply text itself: just the row containing "not json"
    // should log an error. A readable reply without the permission is an ordinary no and stays out
    // of the log.
    EXPECT_EQ(ServerTest::LogText().find("Facebook association network finish error: ", logStart) != std::string::npos,
              std::string(c.reply).find("not json") != std::string::npos);
  }
}

TEST_F(WebRequestsTest, FacebookSignInAsksTheGraphThenSignsInWithTheIdentity) {
  struct Case {
    const char* name;
    const char* graph;
    Signals expected;
    bool signsIn;
  };
  // On each path LoginCompleted is expected first, then one result, then Complete. An error
  // without a message gets a general text, and an empty body has a text of its own that ends in a
  // line break.
  const Case cases[] = {
      {"identity without user name and e-mail", R"({"body_json": {"id": "fb1", "name": "Zo\u00eb Lee"}})",
       {"LoginCompleted(true)", "LoginSuccessful(7|tok|Ann Lee)", "Complete"}, true},
      {"Facebook's error", R"({"status": 400, "body_json": {"error": {"message": "Token expired"}}})",
       {"LoginCompleted(false)", "LoginFailure(Token expired)", "Complete"}, false},
      {"error without message", R"({"body_json": {"error": {"code": 190}}})",
       {"LoginCompleted(false)", "LoginFailure(Facebook did not accept the sign-in. Please try again.)", "Complete"},
       false},
      {"empty", R"({"status": 200})",
       {"LoginCompleted(false)", "LoginFailure(No response from server. Please try again.\n)", "Complete"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_server->Clear();
    s_server->Script("/graph/me", json::Value::array({Json(c.graph)}));
    // Scripted for the failing cases as well, so that a sign-in sent by mistake would be answered
    // normally and then caught by the count below.
    s_server->Script("/users/sign_in.json",
                     Json(R"([{"body_json": {"user": {"id": 7, "authentication_token": "tok", "first_name": "Ann",
                                                        "last_name": "Lee"}}}])"));
    m_session->SetFacebookIdentity("old", "olduser", "Old", "old@example.com");
    FacebookLogin* request = Create([](RequestFactory& f) { return f.CreateFacebookLogin("SECRET-fb"); });
    Note(request, &FacebookLogin::LoginCompleted, "LoginCompleted");
    Note(request, &FacebookLogin::LoginFailure, "LoginFailure");
    // Connected by hand because Describe has no overload for the login data; the three fields are
    // joined with bars.
    QObject::connect(request, &FacebookLogin::LoginSuccessful, [this](const LoginResponseData& d) {
      m_signals.push_back("LoginSuccessful(" + Text(d.userId + "|" + d.authToken + "|" + d.fullName) + ")");
    });
    EXPECT_EQ(Run(request), c.expected);
    const std::vector<json::Value> signIns = RequestsTo("/users/sign_in.json");
    // The service is asked to sign in just when the Graph has delivered an identity.
    ASSERT_EQ(signIns.size(), c.signsIn ? 1u : 0u);
    if (c.signsIn) {
      EXPECT_EQ(json::Write(signIns[0]["json"]),
                R"({"authentication":{"provider":"facebook","uid":"fb1","token":"SECRET-fb"}})");
      // User name and e-mail are the empty places between the bars; the id and the name come from
      // the Graph reply.
      EXPECT_EQ(Text(m_session->facebookUid() + "|" + m_session->facebookUsername() + "|" + m_session->facebookName() +
                     "|" + m_session->facebookEmail()),
                "fb1||Zo\xc3\xab Lee|");
    }
  }
  // Graph bodies that do not parse end in one failure too.
  s_server->Script("/graph/me", Json(R"([{"body": "{\"id\": "}])"));
  FacebookLogin* request = Create([](RequestFactory& f) { return f.CreateFacebookLogin("SECRET-fb"); });
  Note(request, &FacebookLogin::LoginFailure, "LoginFailure");
  // LoginCompleted is not noted for this request, so the two entries expected are the failure and
  // Complete.
  const Signals failed = Run(request);
  ASSERT_EQ(failed.size(), 2u);
  // Pins the prefix alone, as the rest of the text comes from the exception and may be worded
  // differently.
  EXPECT_TRUE(failed[0].starts_with("LoginFailure(Exception: ")) << failed[0];
  EXPECT_EQ(NewLog().find("SECRET"), std::string::npos);
}

TEST_F(WebRequestsTest, SessionRelaysTheFacebookSignInFailure) {
  s_server->Script("/graph/me", Json(R"([{"status": 400, "body_json": {"error": {"message": "Nope"}}}])"));
  std::vector<std::string> failures;
  QObject::connect(m_session.get(), &ServerSession::facebookLoginFailure,
                   [&](QString message) { failures.push_back(Text(message)); });
  m_session->loginWithFacebook("fbtok");
  // The token must be held as soon as the call returns, before the Graph has answered.
  EXPECT_EQ(m_session->facebookAccessToken(), "fbtok");
  ASSERT_TRUE(WaitUntil([&] { return !failures.empty() && m_session->RunningRequestUids().isEmpty(); }));
  EXPECT_EQ(failures, std::vector<std::string>({"Nope"}));
}

TEST_F(WebRequestsTest, UsernameRequestReadsTheStorysUser) {
  LoginResponseData signedIn;
  signedIn.userId = "5";
  signedIn.authToken = "tok";
  signedIn.fullName = "Ann";
  m_session->LoginSuccessful(signedIn);
  struct Case {
    const char* reply;
    const char* username;
  };
  // Only a text at story, user, username is taken as the name. A missing member, a number, a story
  // that is no object, an error status and HTML all give an empty name, still with one signal and
  // one Complete.
  const Case cases[] = {
      {R"({"body_json": {"story": {"user": {"username": "\u00e5sa"}}}})", "\xc3\xa5sa"},
      {R"({"body_json": {"story": {"user": {}}}})", ""},
      {R"({"body_json": {"story": {"user": {"username": 5}}}})", ""},
      {R"({"body_json": {"story": "x"}})", ""},
      {R"({"status": 500, "body": "{}"})", ""},
      {R"({"body": "<html>"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    s_server->Clear();
    s_server->Script("/stories.json", json::Value::array({Json(c.reply)}));
    FacebookUsernameRequest* request = Create([](RequestFactory& f) { return f.CreateFacebookUsernameRequest(); });
    Note(request, &FacebookUsernameRequest::UsernameReceived, "UsernameReceived");
    EXPECT_EQ(Run(request), Signals({std::string("UsernameReceived(") + c.username + ")", "Complete"}));
    // Uses at(0), which throws if no request was recorded, so a request that never went out fails
    // the test instead of reading past the end.
    EXPECT_EQ(json::Write(RequestsTo("/stories.json").at(0)["json"]), R"({"auth_token":"tok"})");
  }
}

// Every request against every kind of failure: exactly one result signal (for
// the version check, the one hand-over to the controller; the metrics upload
// has none of its own) and one Complete, never a hang.
TEST_F(WebRequestsTest, EveryRequestEndsOnceOnEveryFailure) {
  // The target of the redirects: whatever reaches it went to another origin.
  ServerTest::LoopbackServer elsewhere;
  // The planted reply has the members the different requests look for: a user with a token, data,
  // a status, a url with a hash. A request that followed the redirect would thus take it for a
  // success, and the server's own record would show the visit.
  elsewhere.Script("/planted", Json(R"([{"body_json": {"user": {"id": 9, "authentication_token": "planted"},
      "data": [{"name": "A"}], "status": "success", "url": "u", "hash": "h"}}])"));
  // Builds a reply whose Location header names the other server. Headers are given as a list of
  // name and value pairs.
  const auto redirect = [&](int status) {
    return json::Value{
        {"status", status},
        {"headers",
         json::Value::array({json::Value::array({"Location", (elsewhere.BaseUrl() + "planted").toStdString()})})},
        {"body", "{}"}};
  };
  // How the failure is brought about: by a scripted reply from the loopback server, by a local
  // port expected to refuse, or by a host name that must not resolve.
  enum class Where { Loopback, Refused, NoHost };
  struct Failure {
    const char* name;
    Where where;
    // Used by the loopback server's scripts. For the other two kinds it stays empty, since the
    // request never gets to that server.
    json::Value reply;
  };
  const Failure failures[] = {
      {"refused", Where::Refused, {}},
      {"server error", Where::Loopback, {{"status", 500}, {"body", "{}"}}},
      {"authentication demand", Where::Loopback, {{"status", 401}, {"body", "{}"}}},
      {"host not found", Where::NoHost, {}},
      {"time-out", Where::Loopback, {{"silent", true}}},
      {"cut",
       Where::Loopback,
       {{"body", R"({"data": [{"name": "A"}], "status": "success", "url": "u", "hash": "h"})"}, {"cut_after", 5}}},
      {"not JSON", Where::Loopback, {{"body", "<html>"}}},
      {"302 to another origin", Where::Loopback, redirect(302)},
      {"307 to another origin", Where::Loopback, redirect(307)},
  };
  // Every path the requests below may ask for on the loopback server. A request added to the table
  // needs its path here as well, or it would not meet the failure under test.
  const char* paths[] = {"/support/versions.json", "/pictures/api/v1/utilities/countries.json", "/graph/me",
                         "/graph/me/permissions", "/stories.json", "/users.json", "/users/sign_in.json",
                         "/camera-update", "/firmware.bin", "/metrics/analytics/desktop", "/logs"};
  RecordingTable versions;
  // The version check has no result signal, so its hand-over is recorded in the same list and
  // counted as its result.
  versions.heard = [this] { m_signals.push_back("hand-over"); };
  const QString folder = ServerTest::TestRoot() + "/crash-reports-failures";
  QDir().mkpath(folder);
  {
    // Gives the collector a file to send. With an empty folder it would complete without
    // contacting the server, and the failure would go untested.
    QFile file(folder + "/Kelvo.log");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("log");
  }
  LogCollector::UseCrashReportsFolder(folder);
  const std::vector<char> block = CameraBlock("SKU", "SN", "1.0");

  using Make = std::function<ServerRequest*(RequestFactory&)>;
  struct Request {
    const char* name;
    Make make;
  };
  // Notes each signal and name pair on the request and returns the request, so a maker can do
  // everything in one return statement.
  const auto noted = [this](auto* request, auto... signalsAndNames) {
    (Note(request, signalsAndNames.first, signalsAndNames.second), ...);
    return request;
  };
  // Captured by reference and filled in per failure further down. The firmware address is
  // therefore put together when the request is made, not when this table is built.
  QString base;
  const Request requests[] = {
      {"version check", VersionCheckInto(&versions)},
      {"countries",
       [&](RequestFactory& f) {
         return noted(f.CreateLocaleRequest().data(), std::pair(&LocaleRequest::LocalePopulated, "LocalePopulated"));
       }},
      {"association",
       [&](RequestFactory& f) {
         return noted(f.CreateFacebookAssociate("t").data(),
                      std::pair(&FacebookAssociate::AssociationComplete, "AssociationComplete"));
       }},
      {"permissions",
       [&](RequestFactory& f) {
         return noted(f.CreateFacebookPermissionsRequest("t").data(),
                      std::pair(&FacebookPermissionsRequest::PermissionsValidated, "PermissionsValidated"));
       }},
      {"user name",
       [&](RequestFactory& f) {
         return noted(f.CreateFacebookUsernameRequest().data(),
                      std::pair(&FacebookUsernameRequest::UsernameReceived, "UsernameReceived"));
       }},
      {"Facebook sign-in",
       [&](RequestFactory& f) {
         // LoginCompleted is deliberately not recorded: it comes in addition to LoginFailure, and
         // the count below would see two results.
         FacebookLogin* request = f.CreateFacebookLogin("t");
         Note(request, &FacebookLogin::LoginFailure, "LoginFailure");
         QObject::connect(request, &FacebookLogin::LoginSuccessful,
                          [this](const LoginResponseData&) { m_signals.push_back("LoginSuccessful"); });
         return request;
       }},
      {"firmware check",
       [&](RequestFactory& f) {
         // Either signal is an acceptable end for the check; the count below makes sure that just
         // one of them came.
         return noted(f.CreateFirmwareCheck(block.data()).data(),
                      std::pair(&FirmwareCheck::UpdateAvailable, "UpdateAvailable"),
                      std::pair(&FirmwareCheck::NoUpdateAvailable, "NoUpdateAvailable"));
       }},
      {"firmware download",
       [&](RequestFactory& f) {
         return noted(f.CreateFirmwareDownload(base + "firmware.bin", "sha1-").data(),
                      std::pair(&FirmwareDownload::DownloadComplete, "DownloadComplete"),
                      std::pair(&FirmwareDownload::Error, "Error"));
       }},
      {"metrics",
       [](RequestFactory& f) {
         MetricsUploadRequest* request = f.CreateMetricsUploadRequest();
         // The mark has to be taken before the request adopts it. As this runs once per failure,
         // it also shows that the previous metrics request gave the mark back, whatever ended it.
         EXPECT_TRUE(MetricsUploadRequest::TryMarkInProgress());
         request->AdoptMark();
         return request;
       }},
      {"log upload",
       [&](RequestFactory& f) {
         return noted(f.CreateLogCollector().data(),
                      std::pair(&LogCollector::LogCollectComplete, "LogCollectComplete"));
       }},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    // A new session for each kind of failure, so nothing kept from the one before, such as a login
    // or a running request, influences the next.
    m_session.reset();
    m_session = std::make_unique<ServerSession>();
    // Keeps credentials in memory, so the test does not touch the store of the machine it runs on.
    m_session->UseCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    QObject::connect(m_session.get(), &ServerSession::authenticationRequired,
                     [this] { m_signals.push_back("authenticationRequired"); });
    // Filled for the unknown host alone. Declared outside the switch, because the loop over the
    // requests needs it too.
    QSharedPointer<QNetworkAccessManager> sentinel;
    switch (failure.where) {
      case Where::Loopback:
        base = s_server->BaseUrl();
        break;
      case Where::Refused:
        base = "http://127.0.0.1:9/";
        break;
      case Where::NoHost:
        // Uses an https address under the sentinel's host name together with the manager that goes
        // with it, which the session and each request are given.
        base = QStringLiteral("https://%1/").arg(ServerTest::SentinelManager::kSentinelHost);
        sentinel = QSharedPointer<ServerTest::SentinelManager>::create();
        m_session->UseNetworkAccessManager(sentinel);
        break;
    }
    ServerTest::UseEndpoints(base, 300, 5000);
    {
      QSettings settings;
      // The log upload has an address setting of its own. Without this line it would not follow
      // base, and in the refused and unknown-host cases it would miss the failure.
      settings.setValue("Endpoints/logUpload", base + "logs");
    }
    // Called after the settings are written, so that whatever the session reads when the server is
    // chosen is already the new address.
    m_session->setServer("production");
    s_server->Clear();
    for (const char* path : paths) s_server->Script(path, json::Value::array({failure.reply}));
    for (const Request& r : requests) {
      SCOPED_TRACE(r.name);
      {
        QSettings settings;
        // Written before every request, because a log collection moves this time forward. Left
        // alone, the next collection would find its file too old and send nothing.
        settings.setValue("Logs/lastUploadTime", QDateTime::fromSecsSinceEpoch(1000));
      }
      m_signals.clear();
      // Makes the request through the current session's factory, with the signals already
      // connected by the maker.
      ServerRequest* request = m_session->WithFactory(r.make);
      if (sentinel) request->SetNetworkAccessManager(sentinel);
      const Signals got = Run(request);
      const auto count = [&](const char* what) { return std::count(got.begin(), got.end(), std::string(what)); };
      // Whatever is neither Complete nor authenticationRequired counts as a result, so a signal
      // with any arguments is included without being named here.
      const auto results = std::count_if(got.begin(), got.end(), [](const std::string& s) {
        return s != "Complete" && s != "authenticationRequired";
      });
      EXPECT_EQ(count("Complete"), 1) << testing::PrintToString(got);
      // The metrics upload has no result signal of its own, so none is expected from it and
      // exactly one from the others.
      EXPECT_EQ(results, std::string(r.name) == "metrics" ? 0 : 1) << testing::PrintToString(got);
      // An authentication demand may be announced once at most, in addition to the request's own
      // result.
      EXPECT_LE(count("authenticationRequired"), 1);
      // Checked after each request and not once at the end, so the trace names the request that
      // followed the redirect.
      EXPECT_EQ(elsewhere.Requests().size(), 0u) << "a redirect took the request to another origin";
    }
    EXPECT_TRUE(m_session->RunningRequestUids().isEmpty());
  }
}

TEST(FirmwareDigestTest, Sha1MatchesTheStandardVectors) {
  struct Case {
    QByteArray input;
    const char* hex;
  };
  // The lengths are 0, 3, 56, 112 and 1000000 bytes. SHA-1 works on blocks of 64 bytes and adds at
  // least 9 to the message: 56 + 9 = 65, so the third input needs a second block for its padding.
  // The last one runs through thousands of blocks.
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {QByteArray(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    // The text is the prefix "sha1-" followed by lower-case hexadecimal, the form in which the
    // firmware download compares digests.
    EXPECT_EQ(Sha1HashText(c.input), QString("sha1-") + c.hex);
  }
}

TEST(CameraBlockTest, FieldsEndAtTheirNulOrAtTheFieldsEnd) {
  std::vector<char> block(kCameraBlockSize, 'x');
  // The first field has its NUL at index 3, so just the "xxx" before it is read although the rest
  // of the field is filled.
  block[3] = '\0';
  // Fills the serial's field, 256 to 383, completely. Reading must stop after 128 characters by
  // the field's length, or it would run on into the version.
  std::fill(block.begin() + 256, block.begin() + 384, 'S');  // serial without NUL
  // Index 511 is the last of the version's field, which begins at 384: 127 times x and then V.
  // Losing the last byte would lose the V.
  block[511] = 'V';                                          // version without NUL, up to the end
  const CameraFields fields = ReadCameraBlock(block.data());
  EXPECT_EQ(fields.sku, "xxx");
  EXPECT_EQ(fields.serial, QByteArray(128, 'S'));
  EXPECT_EQ(fields.firmwareVersion, QByteArray(127, 'x') + "V");
}

TEST_F(WebRequestsTest, FirmwareCheckDescribesTheCameraAndReadsTheOffer) {
  // A serial whose digest starts with 0xC5, found with our digest, confirmed
  // by Python's.
  QByteArray c5;
  // Tries SN0, SN1 and so on until a digest begins with the wanted byte. About one serial in 256
  // does, so the search is short.
  for (int i = 0; c5.isEmpty(); ++i) {
    const QByteArray serial = "SN" + QByteArray::number(i);
    // The cast is needed where char is signed: the byte would then be -59 and never equal to 0xC5,
    // which is 197, and the loop would not end.
    if (static_cast<unsigned char>(Sha1Digest(serial)[0]) == 0xC5) c5 = serial;
  }
  ASSERT_TRUE(PythonSha1(c5).starts_with("c5"));
  // The group is the low six bits of the first digest byte: 0xC5 is 1100 0101, and without its two
  // top bits 00 0101 is left, which is 5.
  EXPECT_EQ(FirmwareGroupId(c5), 5);
  // The found serial comes first because its top two bits are set and must be dropped. The empty
  // serial and one of 128 characters, which fills its field without a NUL, are the two extremes.
  QByteArray serials[] = {c5, "", "A", "B1000-0001234", QByteArray(128, '9')};
  for (const QByteArray& serial : serials) {
    SCOPED_TRACE(serial.toStdString());
    s_server->Clear();
    s_server->Script("/camera-update", Json(R"([{"body_json": {"url": "u", "hash": "h"}}])"));
    const std::vector<char> block = CameraBlock("SKU-1", serial, "1.2.3");
    FirmwareCheck* request = Create([&](RequestFactory& f) { return f.CreateFirmwareCheck(block.data()); });
    // The result is not looked at here; these rounds are about the body that was sent.
    Run(request);
    // The first two hexadecimal digits are the first byte. Masking with 0x3F gives a group from 0
    // to 63, worked out from Python's digest and not from FirmwareGroupId.
    const int expected = std::stoi(PythonSha1(serial).substr(0, 2), nullptr, 16) & 0x3F;
    EXPECT_EQ(json::Write(RequestsTo("/camera-update").at(0)["json"]),
              R"({"current_fw_version":"1.2.3","sku":"SKU-1","channel":"prod","group_id":)" +
                  std::to_string(expected) + R"(,"capabilities":["fullburn"]})");
  }

  struct Case {
    const char* name;
    const char* reply;
    std::string expected;
  };
  // An offer needs both url and hash as texts, and an ordinary status: the 404 row carries a full
  // offer and is refused. The release is optional, but its notes are passed on just when it also
  // has a version, so "notes only" delivers two empty places.
  const Case cases[] = {
      {"whole offer", R"({"body_json": {"url": "https://x/f.bin", "hash": "sha1-ab", "release": {"version": "2.0",
                                        "url": "https://x/notes"}}})",
       "UpdateAvailable(https://x/f.bin,sha1-ab,2.0,https://x/notes)"},
      {"no release", R"({"body_json": {"url": "u", "hash": "h"}})", "UpdateAvailable(u,h,,)"},
      {"version only", R"({"body_json": {"url": "u", "hash": "h", "release": {"version": "2.0"}}})",
       "UpdateAvailable(u,h,2.0,)"},
      {"notes only", R"({"body_json": {"url": "u", "hash": "h", "release": {"url": "n"}}})", "UpdateAvailable(u,h,,)"},
      {"release no object", R"({"body_json": {"url": "u", "hash": "h", "release": 5}})", "UpdateAvailable(u,h,,)"},
      {"UTF-8", R"({"body_json": {"url": "u", "hash": "h", "release": {"version": "\u00e9"}}})",
       "UpdateAvailable(u,h,\xc3\xa9,)"},
      {"no hash", R"({"body_json": {"url": "u"}})", "NoUpdateAvailable"},
      {"hash no string", R"({"body_json": {"url": "u", "hash": 5}})", "NoUpdateAvailable"},
      {"not JSON", R"({"body": "<html>"})", "NoUpdateAvailable"},
      {"offer with an error status", R"({"status": 404, "body_json": {"url": "u", "hash": "h"}})",
       "NoUpdateAvailable"},
  };
  const std::vector<char> block = CameraBlock("SKU", "SN", "1.0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the reply scripted for the rounds above, so each case gets its own.
    s_server->Script("/camera-update", json::Value::array({Json(c.reply)}));
    FirmwareCheck* request = Create([&](RequestFactory& f) { return f.CreateFirmwareCheck(block.data()); });
    Note(request, &FirmwareCheck::UpdateAvailable, "UpdateAvailable");
    Note(request, &FirmwareCheck::NoUpdateAvailable, "NoUpdateAvailable");
    EXPECT_EQ(Run(request), Signals({c.expected, "Complete"}));
  }
}

TEST_F(WebRequestsTest, FirmwareDownloadHandsOverOnlyTheImageOfTheExpectedDigest) {
  QByteArray image(300000, '\0');
  // Spreads the index over the bytes, so that a lost or swapped piece of the body changes the
  // digest. The product wraps in 32 bits: for i = 1 it is 2654435761, shifted right by 11 it is
  // 1296111, and its low byte is 0xEF.
  for (int i = 0; i < image.size(); ++i) image[i] = char((i * 2654435761u) >> 11);
  const std::string hash = "sha1-" + PythonSha1(image);
  std::string upper = hash;
  // Starts at 5 to leave the prefix "sha1-" as it is and change just the digits.
  std::transform(upper.begin() + 5, upper.end(), upper.begin() + 5, [](char ch) { return char(std::toupper(ch)); });
  // A digest made of decimal digits alone would look the same in upper case, and the case below
  // would then prove nothing.
  ASSERT_NE(upper, hash);
  s_server->Script("/firmware.bin", json::Value::array({{{"body_b64", ServerTest::Base64(image)},
                                                         {"headers", Json(R"([["Content-Type", "application/octet-stream"]])")}}}));
  struct Case {
    const char* name;
    QString address;
    std::string hash;
    std::string expected;
  };
  const QString address = s_server->BaseUrl() + "firmware.bin";
  // The comparison is exact, so the right digest in upper case is refused. The numbers are Qt's
  // error codes: 203 is content not found, for a path with no script, and 301 an unknown protocol,
  // which is how addresses of local files and built-in resources are expected to end.
  const Case cases[] = {
      {"matches", address, hash, "DownloadComplete(bytes 300000)"},
      {"upper case", address, upper, "Error(Firmware download failed: hash does not match)"},
      {"other digest", address, "sha1-" + std::string(40, '0'), "Error(Firmware download failed: hash does not match)"},
      {"missing", s_server->BaseUrl() + "none.bin", hash, "Error(Firmware download failed: 203)"},
      {"local file", "file:///etc/passwd", hash, "Error(Firmware download failed: 301)"},
      {"resource", "qrc:/ui/main.qml", hash, "Error(Firmware download failed: 301)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareDownload* request = Create([&](RequestFactory& f) {
      return f.CreateFirmwareDownload(c.address, QString::fromStdString(c.hash));
    });
    EXPECT_EQ(request->Limits().deadlineMs, 0);
    // The cap on the reply without a setting of its own: 1 shifted left by 30, or 1073741824
    // bytes. The shift is done in qint64, the type of the limit.
    EXPECT_EQ(request->Limits().replyCapBytes, qint64(1) << 30);
    Note(request, &FirmwareDownload::DownloadComplete, "DownloadComplete");
    Note(request, &FirmwareDownload::Error, "Error");
    QByteArray got;
    // A second connection to the same signal, because Note records just the number of bytes and
    // the content is compared below.
    QObject::connect(request, &FirmwareDownload::DownloadComplete, [&](QByteArray bytes) { got = bytes; });
    std::vector<qint64> progress;
    QObject::connect(request, &FirmwareDownload::Progress, [&](qint64 done, qint64) { progress.push_back(done); });
    EXPECT_EQ(Run(request), Signals({c.expected, "Complete"}));
    if (c.expected.starts_with("DownloadComplete")) {
      EXPECT_EQ(got, image);
      ASSERT_FALSE(progress.empty());
      // The last progress must name the full size, so a display driven by it ends at the whole and
      // not at the last chunk but one.
      EXPECT_EQ(progress.back(), image.size());
    }
  }
}

TEST_F(WebRequestsTest, FirmwareAboveTheCapIsRefused) {
  {
    QSettings settings;
    // Lowers the cap to 1000 bytes, so a body of 5000 is enough to exceed it. The server is chosen
    // again afterwards, as the setting is written when the session already exists.
    settings.setValue("Endpoints/firmwareCapBytes", 1000);
  }
  m_session->setServer("production");
  // With its length declared, and without (the image is taken as it comes).
  for (const char* length : {R"(5000)", R"(null)"}) {
    SCOPED_TRACE(length);
    const std::string reply = std::string(R"([{"fill": [5000, "x"], "content_length": )") + length +
                              R"(, "headers": [["Content-Type", "application/octet-stream"]]}])";
    s_server->Script("/big.bin", Json(reply.c_str()));
    FirmwareDownload* request = Create([&](RequestFactory& f) {
      return f.CreateFirmwareDownload(s_server->BaseUrl() + "big.bin", "sha1-");
    });
    Note(request, &FirmwareDownload::DownloadComplete, "DownloadComplete");
    Note(request, &FirmwareDownload::Error, "Error");
    // 399 is Qt's code for a protocol failure. No DownloadComplete may come, not even with the
    // part that was within the cap.
    EXPECT_EQ(Run(request), Signals({"Error(Firmware download failed: 399)", "Complete"}));
  }
}

TEST_F(WebRequestsTest, CancellingADownloadMidBodyCompletesOnly) {
  // The body is sent in paced pieces, so that progress is reported while much of it is still to
  // come and there is something left to cancel.
  s_server->Script("/slow.bin", Json(R"([{"fill": [200000, "x"], "pace": [1000, 0.02],
                                          "headers": [["Content-Type", "application/octet-stream"]]}])"));
  FirmwareDownload* request = Create([&](RequestFactory& f) {
    return f.CreateFirmwareDownload(s_server->BaseUrl() + "slow.bin", "sha1-");
  });
  Note(request, &FirmwareDownload::DownloadComplete, "DownloadComplete");
  Note(request, &FirmwareDownload::Error, "Error");
  QObject::connect(request, &ServerRequest::Complete, [this](QString) { m_signals.push_back("Complete"); });
  bool cancelled = false;
  // Copied before the start, so the callback does not have to ask the request for it later.
  const QString uid = request->uid();
  QObject::connect(request, &FirmwareDownload::Progress, [&](qint64 done, qint64) {
    // Waits for the first real bytes, so the cancel falls inside the body. The flag keeps later
    // progress signals from cancelling again.
    if (done > 0 && !cancelled) {
      cancelled = true;
      m_session->cancelRequest(uid);
    }
  });
  m_session->StartRequest(request);
  ASSERT_TRUE(WaitUntil([&] { return !m_signals.empty(); }));
  // Leaves time for a late Error or DownloadComplete, which the comparison below would then show.
  ServerTest::Spin(300);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(m_signals, Signals({"Complete"}));
  EXPECT_TRUE(m_session->RunningRequestUids().isEmpty());
}

// The metrics file as Python's configparser reads it.
json::Value MetricsIni(ServerTest::LoopbackServer& server) {
  // Has Python read the file, so the tests check what is on disk and not what QSettings remembers.
  // Keys without a group of their own turn up under "General".
  return json::Member(server.Command({{"cmd", "ini"}, {"path", MetricsManager::settingsPath().toStdString()}}),
                      "sections");
}

// Runs the metrics tests on a settings file that starts out missing and on a clock that stands
// still until a test moves it, so dates in reports can be compared as exact texts.
class MetricsTest : public WebRequestsTest {
 protected:
  void SetUp() override {
    WebRequestsTest::SetUp();
    // The file is on disk and outlives a test; counts left in it would end up in the next test's
    // report.
    QFile::remove(MetricsManager::settingsPath());
    m_now = QDateTime(QDate(2026, 3, 10), QTime(12, 0, 0));
    // Reads m_now at every call, so a test moves time by assigning to it. The lambda holds this
    // object, which is why the base's TearDown removes the clock.
    MetricsManager::SetClock([this] { return m_now; });
    s_server->Script("/metrics/analytics/desktop", Json(R"([{"body_json": {"status": "success"}}])"));
  }

  static QVariant Metric(const char* key) {
    return QSettings(MetricsManager::settingsPath(), QSettings::IniFormat).value(key);
  }
  static void SetMetric(const char* key, const QVariant& value) {
    // The temporary QSettings is destroyed at the end of the statement, which writes the value to
    // the file. Code that opens the file next, Python included, therefore sees it.
    QSettings(MetricsManager::settingsPath(), QSettings::IniFormat).setValue(key, value);
  }

  // Runs a check and waits for the upload it may start; the number of reports sent.
  std::size_t Check(bool force) {
    // The server's record covers the whole test, so the number of reports is the difference
    // between before and after.
    const std::size_t before = RequestsTo("/metrics/analytics/desktop").size();
    MetricsSending::checkForUpload(m_session.get(), force);
    // Returns at once when the check started nothing, as no request is running then.
    EXPECT_TRUE(WaitUntil([&] { return m_session->RunningRequestUids().isEmpty(); }));
    ServerTest::Spin(20);
    return RequestsTo("/metrics/analytics/desktop").size() - before;
  }

  QDateTime m_now;
};

TEST_F(MetricsTest, CountsGoOutAsTextsInTheStoresOrderAndAreSubtractedOnSuccess) {
  for (int i = 0; i < 5; ++i) MetricsManager::incrementCount("timesStarted");
  MetricsManager::incrementCount("picturesImported");
  // A value that is no number, put directly into the file to see how counting deals with it.
  SetMetric("Metrics/odd", "many");
  json::Value ini = MetricsIni(*s_server);
  EXPECT_EQ(ini["Metrics"].size(), 3u);
  EXPECT_EQ(json::AsString(ini["Metrics"]["timesStarted"]), "5");
  EXPECT_EQ(json::AsString(ini["Metrics"]["picturesImported"]), "1");
  EXPECT_EQ(json::AsString(ini["Metrics"]["odd"]), "many");

  MetricsManager::incrementCount("odd");  // a value that is no integer counts from 0
  // Nothing has been uploaded from this fresh file, so the check sends without being forced.
  EXPECT_EQ(Check(false), 1u);
  const json::Value report = RequestsTo("/metrics/analytics/desktop").back()["json"];
  const std::string uuid = json::AsString(report["uuid"]);
  // The first report starts from the fixed date 2000-01-01, as no upload is on record. Counts are
  // written as texts in the alphabetical order of their keys, and "odd" is 1 because counting
  // began at 0 instead of "many".
  EXPECT_EQ(json::Write(report), R"({"uuid":")" + uuid +
                                     R"(","startDate":"2000-01-01T00:00:00","metrics":{"odd":"1","picturesImported":"1",)"
                                     R"("timesStarted":"5"},"endDate":"2026-03-10T12:00:00"})");
  // 36 characters of the id plus its two braces. The next line reads the id and writes it again,
  // which would change an id that is not in Qt's usual form.
  EXPECT_EQ(uuid.size(), 38u);
  EXPECT_EQ(QUuid::fromString(QString::fromStdString(uuid)).toString(QUuid::WithBraces).toStdString(), uuid);
  ini = MetricsIni(*s_server);
  // The counts fall to zero and their keys are removed, so the whole group is gone from the file,
  // not left with zeros.
  EXPECT_FALSE(ini.contains("Metrics")) << json::Write(ini);
  EXPECT_EQ(json::AsString(ini["General"]["lastMetricUpload"]), "2026-03-10T12:00:00");
  EXPECT_EQ(json::AsString(ini["General"]["uuid"]), uuid);

  // The next report starts where the last one ended and keeps the id.
  MetricsManager::incrementCount("numberOfImports");
  // Eight days is past the limit of seven, so this check needs no force.
  m_now = m_now.addDays(8);
  EXPECT_EQ(Check(false), 1u);
  const json::Value next = RequestsTo("/metrics/analytics/desktop").back()["json"];
  // The start is the previous report's end, so the two periods join without a gap, and just the
  // count made since then is included.
  EXPECT_EQ(json::Write(next), R"({"uuid":")" + uuid + R"(","startDate":"2026-03-10T12:00:00","metrics":{"numberOfImports":"1"},"endDate":"2026-03-18T12:00:00"})");
}

TEST_F(MetricsTest, ACountGivenAtOnceIsAddedWhole) {
  // 3 + 1 + 2 = 6: a call without a number adds one. The text "many" below counts as 0, so adding
  // 4 gives 4.
  MetricsManager::incrementCount("picturesImported", 3);
  MetricsManager::incrementCount("picturesImported");
  MetricsManager::incrementCount("picturesImported", 2);
  SetMetric("Metrics/odd", "many");
  MetricsManager::incrementCount("odd", 4);
  const json::Value ini = MetricsIni(*s_server);
  EXPECT_EQ(json::AsString(ini["Metrics"]["picturesImported"]), "6");
  EXPECT_EQ(json::AsString(ini["Metrics"]["odd"]), "4");
}

TEST_F(MetricsTest, UploadsOnlyAfterMoreThanSevenDaysUnlessForcedOrDisabled) {
  // Seven days to the second before the clock's 10 March, 12:00. The limit itself is not enough;
  // one second more is.
  SetMetric("lastMetricUpload", "2026-03-03T12:00:00");
  EXPECT_EQ(Check(false), 0u);  // exactly 7 days
  m_now = m_now.addSecs(1);
  EXPECT_EQ(Check(false), 1u);
  EXPECT_EQ(Check(false), 0u);  // the success moved the date
  EXPECT_EQ(Check(true), 1u);
  // With a date that cannot be read, an ordinary check sends nothing and a forced one still does.
  SetMetric("lastMetricUpload", "not a date");
  EXPECT_EQ(Check(false), 0u);
  EXPECT_EQ(Check(true), 1u);

  QFile::remove(MetricsManager::settingsPath());
  // The switch is stronger than force. An id is nevertheless created and stored, as the last line
  // shows by its 38 characters.
  SetMetric("disableSend", true);
  EXPECT_EQ(Check(true), 0u);
  EXPECT_EQ(Metric("uuid").toString().size(), 38);
}

TEST_F(MetricsTest, EveryVerdictEndsOnceAndOnlySuccessClearsTheCounts) {
  struct Case {
    const char* name;
    const char* reply;
    const char* logged;  // null: nothing logged
    bool cleared;
  };
  // Just a readable "success" removes the counts. The 422 row keeps them too but must not log the
  // upload message. Rows whose expected text ends after the colon pin the prefix alone, since the
  // rest is not the verdict's own wording.
  const Case cases[] = {
      {"success", R"({"body_json": {"status": "success"}})", nullptr, true},
      {"no status", R"({"body_json": {"message": "x"}})",
       "Unable to upload metrics to server: Status reply was neither success nor error.", false},
      {"error without message", R"({"body_json": {"status": "error"}})",
       "Unable to upload metrics to server: Unknown reason.", false},
      {"error", R"({"body_json": {"status": "error", "message": "Bad uuid"}})",
       "Unable to upload metrics to server: Bad uuid", false},
      {"refused with 422", R"({"status": 422, "body_json": {"status": "error"}})", nullptr, false},
      {"refused with 401", R"({"status": 401, "body": "{}"})", "Unable to upload metrics to server: ", false},
      {"empty", R"({"status": 200})", "Unable to upload metrics to server: No response from server on metrics upload.",
       false},
      {"not JSON", R"({"body": "<html>"})", "Unable to upload metrics to server: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Begins every case with a file holding a single count, so whether that one key is still there
    // tells if the report was taken as delivered.
    QFile::remove(MetricsManager::settingsPath());
    MetricsManager::incrementCount("timesStarted");
    s_server->Script("/metrics/analytics/desktop", json::Value::array({Json(c.reply)}));
    const std::size_t logStart = ServerTest::LogText().size();
    MetricsUploadRequest* request = Create([](RequestFactory& f) { return f.CreateMetricsUploadRequest(); });
    // The mark allows one metrics upload at a time. It is taken first and then handed to the
    // request, which becomes responsible for giving it back.
    ASSERT_TRUE(MetricsUploadRequest::TryMarkInProgress());
    request->AdoptMark();
    EXPECT_EQ(Run(request), Signals({"Complete"}));
    const std::string log = ServerTest::LogText().substr(logStart);
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("Unable to upload metrics"), std::string::npos) << log;
    }
    // A cleared count is a key that no longer exists, so validity is asked and not the value.
    EXPECT_EQ(Metric("Metrics/timesStarted").isValid(), !c.cleared);
    // The mark is free again; a request that holds it gives it back when deleted.
    ASSERT_TRUE(MetricsUploadRequest::TryMarkInProgress());
    MetricsUploadRequest* holder = Create([](RequestFactory& f) { return f.CreateMetricsUploadRequest(); });
    holder->AdoptMark();
    // Deleted without ever having been started. The next round can take the mark at its beginning
    // just because the deletion released it.
    delete holder;
  }
}

TEST_F(MetricsTest, ACountMadeWhileTheReportIsOutSurvivesAndASecondUploadStartsNothing) {
  for (int i = 0; i < 3; ++i) MetricsManager::incrementCount("timesStarted");
  // The second call finds the mark taken. It must leave neither a second report nor an idle
  // request in the session's list.
  m_session->UploadMetrics();
  m_session->UploadMetrics();  // one runs: nothing more starts, nothing stays behind
  EXPECT_EQ(m_session->RunningRequestUids().size(), 1);
  // Counted while the report with 3 is on its way, so the store holds 4 when success arrives and 4
  // - 3 = 1 remains. Clearing the group instead of subtracting would lose it, and with it the
  // picture count that the report never contained.
  MetricsManager::incrementCount("timesStarted");
  MetricsManager::incrementCount("picturesImported");
  ASSERT_TRUE(WaitUntil([&] { return m_session->RunningRequestUids().isEmpty(); }));
  ServerTest::Spin(20);
  EXPECT_EQ(RequestsTo("/metrics/analytics/desktop").size(), 1u);
  EXPECT_EQ(Metric("Metrics/timesStarted").toInt(), 1);
  EXPECT_EQ(Metric("Metrics/picturesImported").toInt(), 1);
}

// Gives each test a crash-report folder of its own and drives the collection through the session,
// as the application sees it. File creates files with chosen times, LastUpload sets the time they
// are measured against, and Collect returns the relayed signals.
class LogCollectorTest : public WebRequestsTest {
 protected:
  void SetUp() override {
    WebRequestsTest::SetUp();
    // The counter makes a new folder name for every test, so files left by one are not collected
    // by another.
    m_folder = ServerTest::TestRoot() + "/crash-reports-" + QString::number(++s_folders);
    QDir().mkpath(m_folder);
    LogCollector::UseCrashReportsFolder(m_folder);
    s_server->Script("/logs", Json(R"([{"body": "ok"}])"));
  }

  // A file in the folder with that modification time (seconds since 1970).
  QString File(const QString& name, const QByteArray& bytes, qint64 mtime) {
    const QString path = m_folder + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closed before the time is set, as a write flushed later would put the current time back on
    // the file.
    file.close();
    s_server->Command({{"cmd", "utime"}, {"path", path.toStdString()}, {"mtime", mtime}});
    return path;
  }

  static void LastUpload(qint64 seconds) {
    QSettings settings;
    settings.setValue("Logs/lastUploadTime", QDateTime::fromSecsSinceEpoch(seconds));
  }

  // Collects through the session; the signals it relays.
  Signals Collect(const std::function<void(const QString& uid, const QString& text)>& onProgress = {}) {
    Signals events;
    std::vector<float> percentages;
    // The connections are kept because the lambdas refer to locals of this function and the
    // session outlives it. They are cut before the return.
    const QMetaObject::Connection progress = QObject::connect(m_session.get(), &ServerSession::logCollectProgress,
                     [&](QString uid, QString text, float percentage) {
                       // Progress is repeated with the same text while a file uploads, so equal
                       // neighbours are recorded once. How often it comes depends on the network
                       // and must not matter to the tests.
                       if (events.empty() || events.back() != "progress(" + Text(text) + ")") {
                         events.push_back("progress(" + Text(text) + ")");
                       }
                       percentages.push_back(percentage);
                       // Runs inside the signal, so a test can cancel or remove a file in the
                       // middle of the collection.
                       if (onProgress) onProgress(uid, text);
                     });
    const QMetaObject::Connection complete = QObject::connect(
        m_session.get(), &ServerSession::logCollectComplete, [&](QString) { events.push_back("logCollectComplete"); });
    m_session->CollectLogs();
    // One request, or none if the collection had nothing to do and has already ended.
    EXPECT_EQ(m_session->RunningRequestUids().size() <= 1, true);
    EXPECT_TRUE(WaitUntil([&] { return m_session->RunningRequestUids().isEmpty(); }));
    ServerTest::Spin(100);
    QObject::disconnect(progress);
    QObject::disconnect(complete);
    // The percentage may stand still but must not fall from one signal to the next, also across
    // files.
    EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end()));
    m_percentages = percentages;
    return events;
  }

  QString m_folder;
  // The percentages of the latest Collect, replaced by each call.
  std::vector<float> m_percentages;
  static int s_folders;
};

int LogCollectorTest::s_folders = 0;

TEST_F(LogCollectorTest, SendsTheNewerKelvoFilesOneByOneWithProgress) {
  // The files are placed around this time. Sent are those strictly newer whose name begins with
  // "Kelvo" in this spelling: "Kelvo-old.log" has exactly this time and stays, as do the
  // lower-case name, the other prefix and the directory.
  const qint64 last = 1700000000;
  LastUpload(last);
  const QString a = File("Kelvo-a.log", "first log\n", last + 10);
  // A name beyond ASCII checks the file name in the form, and 70000 bytes a body larger than the
  // tiny first one.
  const QString b = File(QString::fromUtf8("Kelvo-\xc3\xa9t\xc3\xa9.dmp"), QByteArray(70000, 'b'), last + 20);
  File("kelvo-lower.log", "lower", last + 30);
  File("Kelvo-old.log", "old", last);
  File("Other.log", "other", last + 30);
  QDir(m_folder).mkdir("Kelvo-folder");
  // One second early, so rounding in the stored time cannot make it look older than the start of
  // the test.
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  EXPECT_EQ(Collect(), Signals({"progress(Uploading 1 of 2 logs)", "progress(Uploading 2 of 2 logs)",
                                "logCollectComplete"}));
  ASSERT_FALSE(m_percentages.empty());
  // The last value is above 100 here, so whoever displays it must not rely on 100 as the upper
  // end.
  EXPECT_GT(m_percentages.back(), 100.0f);
  EXPECT_GE(QSettings().value("Logs/lastUploadTime").toDateTime(), before);
  const std::vector<json::Value> posts = RequestsTo("/logs");
  ASSERT_EQ(posts.size(), 2u);
  const QString user = QString::fromStdString(GetUserName());
  const std::pair<QString, QByteArray> files[] = {{a, "first log\n"}, {b, QByteArray(70000, 'b')}};
  for (std::size_t i = 0; i < 2; ++i) {
    const json::Value& parts = posts[i]["multipart"]["parts"];
    EXPECT_EQ(json::Write(posts[i]["multipart"]["defects"]), "[]");
    // Without a user name the form holds the file alone; otherwise the name comes before it. The
    // file is therefore taken as the last part, which holds in both cases.
    ASSERT_EQ(parts.size(), user.isEmpty() ? 1u : 2u);
    const json::Value& blob = parts[parts.size() - 1];
    if (!user.isEmpty()) {
      EXPECT_EQ(json::AsString(parts[0]["name"]), "crash_log[user_name]");
      EXPECT_EQ(ServerTest::FromBase64(parts[0]["data_b64"]), user.toLocal8Bit());
    }
    EXPECT_EQ(json::AsString(blob["name"]), "crash_log[blob]");
    // The path as the form body writes its header lines: Latin-1.
    EXPECT_EQ(QString::fromStdString(json::AsString(blob["filename"])).toLatin1(), files[i].first.toLatin1());
    EXPECT_EQ(json::AsString(blob["content_type"]), "text/plain");
    EXPECT_EQ(ServerTest::FromBase64(blob["data_b64"]), files[i].second);
  }
}

TEST_F(LogCollectorTest, TheSignedInUsersNameGoesWithTheFiles) {
  LastUpload(1700000000);
  File("Kelvo.log", "x", 1700000100);
  m_session->login("ann.lee", "pw");  // the user name is kept as typed, whatever the answer
  // The login must be over first, because Collect expects no more than one running request.
  ASSERT_TRUE(WaitUntil([&] { return m_session->RunningRequestUids().isEmpty(); }));
  Collect();
  const std::vector<json::Value> posts = RequestsTo("/logs");
  ASSERT_EQ(posts.size(), 1u);
  // The first part holds the name given at login, not the machine's user name that goes along when
  // nobody has signed in.
  EXPECT_EQ(ServerTest::FromBase64(posts[0]["multipart"]["parts"][0]["data_b64"]), "ann.lee");
}

TEST_F(LogCollectorTest, SendsNothingWithoutFolderOrStoredTimeAndStillMovesTheTime) {
  // Changed 100 seconds before the start. Without a stored time the collection counts from its own
  // start, so this file is too old.
  File("Kelvo.log", "x", QDateTime::currentSecsSinceEpoch() - 100);
  // No stored time: only files changed after the start would go.
  EXPECT_EQ(Collect(), Signals({"logCollectComplete"}));
  EXPECT_TRUE(QSettings().value("Logs/lastUploadTime").isValid());
  // Now the file would be new enough, so it is the empty folder alone that keeps it from being
  // sent.
  LastUpload(1000);
  // An empty text is a setting of its own, a collector without a folder; std::nullopt in TearDown
  // takes the setting away instead.
  LogCollector::UseCrashReportsFolder(QString());  // the crash handler's: empty
  EXPECT_EQ(Collect(), Signals({"logCollectComplete"}));
  // The time moves although nothing was sent, so the next collection starts from this one.
  EXPECT_GT(QSettings().value("Logs/lastUploadTime").toDateTime().toSecsSinceEpoch(), 1000);
  EXPECT_TRUE(RequestsTo("/logs").empty());
}

TEST_F(LogCollectorTest, AllFilesEmptyGiveAHundredPercent) {
  LastUpload(1700000000);
  // The total to send is 0 bytes, which cannot be divided by. The file still goes out, and the
  // percentage is expected to be exactly 100.
  File("Kelvo-empty.log", "", 1700000100);
  EXPECT_EQ(Collect(), Signals({"progress(Uploading 1 of 1 logs)", "logCollectComplete"}));
  ASSERT_FALSE(m_percentages.empty());
  EXPECT_EQ(m_percentages.back(), 100.0f);
}

TEST_F(LogCollectorTest, CancelDuringTheSecondOfThreeEndsAfterItWithCompleteOnly) {
  LastUpload(1700000000);
  for (const char* name : {"Kelvo-1.log", "Kelvo-2.log", "Kelvo-3.log"}) File(name, QByteArray(20000, 'z'), 1700000100);
  bool cancelled = false;
  const Signals events = Collect([&](const QString& uid, const QString& text) {
    // The same text arrives repeatedly while the second file uploads, so the flag limits the
    // cancel to the first time.
    if (text == "Uploading 2 of 3 logs" && !cancelled) {
      cancelled = true;
      m_session->cancelRequest(uid);
    }
  });
  // The session's list becomes empty, so the request has ended, but logCollectComplete stays away:
  // a cancelled collection does not present itself as done.
  EXPECT_EQ(events, Signals({"progress(Uploading 1 of 3 logs)", "progress(Uploading 2 of 3 logs)"}));
  // The post under way is finished and the third file is never begun.
  EXPECT_EQ(RequestsTo("/logs").size(), 2u);
}

TEST_F(LogCollectorTest, AFileThatVanishesOrAFailedPostEndsTheCollectionOnce) {
  LastUpload(1700000000);
  File("Kelvo-1.log", "one", 1700000100);
  const QString second = File("Kelvo-2.log", "two", 1700000100);
  // The list of files is made before the first upload, as its text already says 2. The second file
  // disappears after that and is missed when its turn comes.
  const Signals vanished = Collect([&](const QString&, const QString& text) {
    if (text == "Uploading 1 of 2 logs") QFile::remove(second);
  });
  // No progress is reported for the missing file, and the collection ends as usual with a single
  // logCollectComplete.
  EXPECT_EQ(vanished, Signals({"progress(Uploading 1 of 2 logs)", "logCollectComplete"}));
  EXPECT_NE(NewLog().find("LogCollector upload error: Error opening file for upload: "), std::string::npos);

  s_server->Clear();
  s_server->Script("/logs", Json(R"([{"status": 500, "body": "no"}])"));
  // The collection above moved the stored time to now, which would make the new file, dated in
  // 2023, too old to send.
  LastUpload(1700000000);
  File("Kelvo-3.log", "three", 1700000100);
  const Signals failed = Collect();
  // Only the end is compared, since the number of progress texts before the failed post is not
  // what this test is about.
  EXPECT_EQ(failed.back(), "logCollectComplete");
  EXPECT_EQ(std::count(failed.begin(), failed.end(), "logCollectComplete"), 1);
  // The first refused post ends the collection; nothing is sent after it.
  EXPECT_EQ(RequestsTo("/logs").size(), 1u);
  // Again Qt's own number for an internal server error, caused by the scripted status 500.
  EXPECT_NE(NewLog().find("[send log] QNetworkReply::NetworkError code: 401"), std::string::npos);
}

}  // namespace
