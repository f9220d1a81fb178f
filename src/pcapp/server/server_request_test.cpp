/*
 * Runs probe requests against a loopback web server and checks what the request base makes of each
 * reply: the events its handlers see, the codes they carry, and whether the request completes or
 * is held. Typically a test scripts replies for a path, starts a probe on it, turns the event loop
 * until the probe completes or the session raises an authentication demand, then compares the
 * recorded events with an expected list. Numbers in those events are QNetworkReply::NetworkError
 * values, not HTTP statuses. Each test gets a fresh session with cleared settings; the derived
 * fixture adds certificates its tests share.
 */
#include "pcapp/server/server_request.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QSslCertificate>

#include "json/json.h"
#include "pcapp/server/server_session.h"
#include "pcapp/server/server_test_support.h"
#include "platform/credential_store.h"

namespace {

using ServerTest::Json;
using ServerTest::ProbeRequest;
using ServerTest::WaitUntil;

class ServerRequestTest : public testing::Test {
 protected:
  // The session's destructor saves its settings and tokens, so the memory store has to replace the
  // system's credential store here, before a test can end.
  void SetUp() override {
    ServerTest::EnsureApplication();
    ServerTest::ClearSettings();
    m_session = std::make_unique<ServerSession>();
    m_session->UseCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    QObject::connect(m_session.get(), &ServerSession::authenticationRequired, [this] { ++m_authenticationDemands; });
  }

  // A probe of `path` on the server, bounded by these limits, started.
  std::unique_ptr<ProbeRequest> Probe(const QString& url, TransferLimits limits = {}) {
    // Started directly and not through the session's StartRequest, so nothing deletes the probe on
    // Complete: the returned pointer owns it, and a test can still read its events and body
    // afterwards.
    auto probe = std::make_unique<ProbeRequest>(m_session.get(), url);
    probe->SetTransferLimits(limits);
    probe->Start();
    return probe;
  }

  // Probes keep a plain pointer to this session. They are locals of a test body, so they are gone
  // before the fixture destroys it.
  std::unique_ptr<ServerSession> m_session;
  // Counts over a whole test; a test that loops over cases has to zero it for each case.
  int m_authenticationDemands = 0;
};

TEST_F(ServerRequestTest, UidsCountUpAndNeverRepeat) {
  ProbeRequest first(m_session.get(), QString());
  ProbeRequest second(m_session.get(), QString());
  ASSERT_TRUE(first.uid().startsWith("request-"));
  bool ok = false;
  // "request-" is 8 characters long, so mid(8) leaves the number: "request-17" gives 17, and the
  // request created next must be "request-18".
  const int number = first.uid().mid(8).toInt(&ok);
  ASSERT_TRUE(ok) << first.uid().toStdString();
  EXPECT_EQ(second.uid(), QStringLiteral("request-%1").arg(number + 1));
}

TEST_F(ServerRequestTest, SendsTheCommonHeadersAndBasicCredentialsOnlyWithBoth) {
  ServerTest::LoopbackServer server;
  struct Case {
    QString user, password;
    const char* authorization;  // nullptr: no header
  };
  // Either half alone sends no header. The last password contains a colon, which Basic credentials
  // allow, since the first colon ends the user name.
  const Case cases[] = {
      {"", "", nullptr},
      {"ann", "", nullptr},
      {"", "secret", nullptr},
      {"ann", "s3cret:x", "Basic YW5uOnMzY3JldDp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user.toStdString() + "/" + c.password.toStdString());
    // Exactly one recorded request is expected per case, so those of the case before have to go
    // first.
    server.Clear();
    ProbeRequest probe(m_session.get(), server.BaseUrl() + "headers");
    probe.SetUser(c.user);
    probe.SetPassword(c.password);
    probe.Start();
    // No reply is scripted for this path. Its outcome does not matter, because the checks look at
    // what the server received.
    ASSERT_TRUE(WaitUntil([&] { return probe.completes == 1; }));
    const json::Value requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The marker tells a header that was not sent from one sent with an empty value.
    std::string agent, accept, authorization = "(none)";
    for (const json::Value& header : requests[0]["headers"]) {
      const std::string name = header[0];
      if (name == "User-Agent") agent = header[1];
      if (name == "Accept") accept = header[1];
      if (name == "Authorization") authorization = header[1];
    }
    EXPECT_EQ(agent, "KelvoDesktop/2.0.1 (130118.4280) (Linux 130118.4280) (release)");
    EXPECT_EQ(accept, "application/json");
    EXPECT_EQ(authorization, c.authorization ? c.authorization : "(none)");
  }
}

// What each HTTP status becomes in the installed Qt, as the error filter and
// the handlers see it; authentication demands hold the request.
TEST_F(ServerRequestTest, MapsHttpStatusesAsTheInstalledQtReportsThem) {
  ServerTest::LoopbackServer server;
  struct Case {
    int status;
    QStringList events;
    // How often the session must raise authenticationRequired; 1 also means that the request is
    // still held at the end.
    int demands;
  };
  // The event codes are Qt's: HTTP 500 becomes 401 (InternalServerError), which has nothing to do
  // with HTTP status 401. That one is the held case, without events. 422 has no code of its own
  // and falls to 299 (UnknownContentError).
  const Case cases[] = {
      {200, {"finished 0"}, 0},
      {401, {}, 1},
      {404, {"error 203", "finished 203"}, 0},
      {409, {"error 206", "finished 206"}, 0},
      {422, {"error 299", "finished 299"}, 0},
      {500, {"error 401", "finished 401"}, 0},
      {503, {"error 403", "finished 403"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    m_authenticationDemands = 0;
    const QString path = QStringLiteral("/status/%1").arg(c.status);
    server.Script(path, json::Value::array({{{"status", c.status}, {"body_json", {{"error", "refused"}}}}}));
    // The script takes the path with its leading slash, while the base address already ends with
    // one, so mid(1) drops it.
    const auto probe = Probe(server.BaseUrl() + path.mid(1));
    // A held request does not complete, so waiting for completion alone would run into the
    // time-out for 401.
    ASSERT_TRUE(WaitUntil([&] { return probe->completes == 1 || m_authenticationDemands == 1; }));
    // Leaves time for a stray second event, which the exact comparison below would then show.
    ServerTest::Spin(50);
    EXPECT_EQ(probe->events, c.events);
    EXPECT_EQ(m_authenticationDemands, c.demands);
    EXPECT_EQ(probe->AuthenticationRequired(), c.demands == 1);
    // A refused reply still hands its body to the finish handler; the held one reached no handler
    // and has no body to compare.
    if (!c.events.isEmpty()) {
      EXPECT_EQ(probe->body, QByteArray(R"({"error": "refused"})"));
    }
  }
}

TEST_F(ServerRequestTest, HostNotFoundIsRecordedAndReachesOnlyTheReplyHandler) {
  // The probe has no manager of its own and sends through the session's, so the replacement must
  // be in place before it starts.
  auto manager = QSharedPointer<ServerTest::SentinelManager>::create();
  m_session->UseNetworkAccessManager(manager);
  const auto probe = Probe(QStringLiteral("https://%1/users.json").arg(ServerTest::SentinelManager::kSentinelHost));
  ASSERT_TRUE(WaitUntil([&] { return probe->completes == 1; }));
  // There is no "error 3" before it: the error filter keeps host not found (3) to itself and
  // records it in the session, while the finish gate still lets the end of the reply through.
  EXPECT_EQ(probe->events, QStringList{"finished 3"});
  EXPECT_EQ(m_session->LastNetworkError(), 3);
}

TEST_F(ServerRequestTest, AnAuthenticationDemandHoldsTheRequestUntilRestart) {
  ServerTest::LoopbackServer server;
  // Two replies for one path, used in order: the first send meets the 401, the send after Restart
  // the 200.
  server.Script("/held", Json(R"([{"status": 401, "body": "{}"}, {"status": 200, "body": "{\"ok\": 1}"}])"));
  const auto probe = Probe(server.BaseUrl() + "held");
  ASSERT_TRUE(WaitUntil([&] { return m_authenticationDemands == 1; }));
  ServerTest::Spin(100);
  EXPECT_TRUE(probe->events.isEmpty());
  EXPECT_EQ(probe->completes, 0);
  probe->Restart();
  EXPECT_FALSE(probe->AuthenticationRequired());
  ASSERT_TRUE(WaitUntil([&] { return probe->completes == 1; }));
  EXPECT_EQ(probe->events, QStringList{"finished 0"});
  EXPECT_EQ(probe->body, QByteArray(R"({"ok": 1})"));
  // Restart goes through Start again, so the first start and the restart make two.
  EXPECT_EQ(probe->starts, 2);
}

// Silence and trickles end through the time-outs, a dropped connection and
// an oversized reply through their own codes, each reaching the handlers once.
TEST_F(ServerRequestTest, BoundsEveryReplyInTimeAndSize) {
  ServerTest::LoopbackServer server;
  const qint64 size64 = qint64(64) << 20;
  struct Case {
    const char* name;
    json::Value reply;
    TransferLimits limits;
    int error;
    const char* text;  // nullptr: Qt's own
  };
  // Limits read inactivity, deadline, cap. "trickle" sends one byte every 50 ms, so 200 bytes
  // would take 10 s; no gap reaches the 400 ms of inactivity, and the 1200 ms deadline must end
  // it. "silent" is ended by its 300 ms of inactivity long before the deadline. "cut" and "lying
  // length" close before the promised bytes came, which Qt reports as 2 (RemoteHostClosedError).
  // Both 64 MiB bodies meet the default cap of 8 MiB.
  const Case cases[] = {
      {"silent", {{"silent", true}}, {300, 120000, qint64(8) << 20}, 4, "Request timed out"},
      {"trickle", {{"body", std::string(200, 'x')}, {"pace", {1, 0.05}}}, {400, 1200, qint64(8) << 20}, 4,
       "Request timed out"},
      {"cut", {{"body", std::string(100, 'x')}, {"cut_after", 10}}, {}, 2, nullptr},
      {"lying length", {{"body", "{}"}, {"content_length", 5000}}, {}, 2, nullptr},
      {"64 MiB declared", {{"fill", {size64, "x"}}}, {}, 399, "Reply too large"},
      {"64 MiB undeclared", {{"fill", {size64, "x"}}, {"content_length", nullptr}}, {}, 399, "Reply too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The index of the case in the table gives each case a path, and so a script, of its own.
    const QString path = QStringLiteral("/bounded/%1").arg(&c - cases);
    server.Script(path, json::Value::array({c.reply}));
    const auto probe = Probe(server.BaseUrl() + path.mid(1), c.limits);
    ASSERT_TRUE(WaitUntil([&] { return probe->completes == 1; }, 15000));
    // Time for a repeated error or end to show up; each must reach the handlers once.
    ServerTest::Spin(50);
    const QString code = QString::number(c.error);
    EXPECT_EQ(probe->events, QStringList({"error " + code, "finished " + code}));
    if (c.text) {
      EXPECT_EQ(probe->ReplyErrorString(), QString(c.text));
    }
    // A body over the cap may have arrived in part when the reply was ended. One MiB above the 8
    // MiB cap is allowed for that, far below the 64 MiB on offer.
    EXPECT_LE(probe->body.size(), qint64(9) << 20);
  }
}

// The inactivity limit bounds a silence, not the whole transfer: a reply
// whose bytes keep coming (every 25 ms here) outlasts it many times over.
TEST_F(ServerRequestTest, AReplyThatKeepsComingOutlastsTheInactivityLimit) {
  ServerTest::LoopbackServer server;
  // 60 bytes at 25 ms each take about 1.5 s, five times the 300 ms limit. The 60 s deadline is too
  // far off to play a part.
  server.Script("/steady", json::Value::array({{{"body", std::string(60, 'x')}, {"pace", {1, 0.025}}}}));
  const auto probe = Probe(server.BaseUrl() + "steady", {300, 60000, qint64(8) << 20});
  ASSERT_TRUE(WaitUntil([&] { return probe->completes == 1; }, 15000));
  EXPECT_EQ(probe->events, QStringList{"finished 0"});
  EXPECT_EQ(probe->body.size(), 60);
}

// The cap is the largest reply taken: a body of exactly the cap arrives
// whole, one byte more fails, whether its length is declared or not.
TEST_F(ServerRequestTest, AReplyOfExactlyTheCapIsTakenAndOneByteMoreRefused) {
  ServerTest::LoopbackServer server;
  constexpr qint64 kCap = 1000;
  struct Case {
    qint64 size;
    bool declared;
    QStringList events;
  };
  // Without a declared length the size shows only by counting the bytes that arrive, so both ways
  // of finding the excess are tried at 1000 and at 1001 bytes.
  const Case cases[] = {
      {kCap, true, {"finished 0"}},
      {kCap, false, {"finished 0"}},
      {kCap + 1, true, {"error 399", "finished 399"}},
      {kCap + 1, false, {"error 399", "finished 399"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << (c.declared ? " declared" : " undeclared"));
    const QString path = QStringLiteral("/capped/%1").arg(&c - cases);
    json::Value reply = {{"fill", {c.size, "x"}}};
    // A null length makes the server leave the declaration out.
    if (!c.declared) reply["content_length"] = nullptr;
    server.Script(path, json::Value::array({reply}));
    const auto probe = Probe(server.BaseUrl() + path.mid(1), {30000, 120000, kCap});
    ASSERT_TRUE(WaitUntil([&] { return probe->completes == 1; }, 15000));
    EXPECT_EQ(probe->events, c.events);
    // Only the accepted body has a definite size; how much of a refused one was read is left open.
    if (c.size == kCap) {
      EXPECT_EQ(probe->body.size(), kCap);
    }
  }
}

TEST_F(ServerRequestTest, NoReplySignalReachesTheHandlersAfterComplete) {
  ServerTest::LoopbackServer server;
  server.Script("/late", Json(R"([{"body": "late", "pace": [1, 0.05]}])"));
  const auto probe = Probe(server.BaseUrl() + "late");
  // The event loop has not turned since the start, so the reply is still to come. The second call
  // must not emit again.
  probe->EmitComplete();
  probe->EmitComplete();
  // "late" takes about 200 ms at one byte every 50 ms, so 600 ms covers the whole reply and its
  // end.
  ServerTest::Spin(600);
  EXPECT_EQ(probe->completes, 1);
  EXPECT_TRUE(probe->events.isEmpty());
  EXPECT_TRUE(probe->HasCompleted());
}

TEST_F(ServerRequestTest, ErrorTextsLoseQueryValuesAndPasswords) {
  struct Case {
    const char* text;
    const char* redacted;
  };
  // Query names stay and their values go, up to the "&", the "#" or the space that ends them. A
  // query without "=" stays whole, a user name survives its password, and a second address in the
  // same text is treated like the first.
  const Case cases[] = {
      {"Error transferring https://h.example/v.json?auth_token=abc&b=2#f - server replied: Not Found",
       "Error transferring https://h.example/v.json?auth_token=&b=#f - server replied: Not Found"},
      {"Connection to http://ann:pw@h.example:8080/p?q refused", "Connection to http://ann@h.example:8080/p?q refused"},
      {"Host h.example not found", "Host h.example not found"},
      {"a http://x/?k=v b https://y/?t=s", "a http://x/?k= b https://y/?t="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServerRequest::RedactedErrorText(c.text), QString(c.redacted)) << c.text;
  }
  // The same rule on a text that Qt itself makes for a failed reply, which names the address asked
  // for.
  ServerTest::LoopbackServer server;
  const auto probe = Probe(server.BaseUrl() + "missing?auth_token=7f3e9c");
  ASSERT_TRUE(WaitUntil([&] { return probe->completes == 1; }));
  EXPECT_TRUE(probe->ReplyErrorString().contains("missing?auth_token=")) << probe->ReplyErrorString().toStdString();
  EXPECT_FALSE(probe->ReplyErrorString().contains("7f3e9c"));
}

class ServerRequestTlsTest : public ServerRequestTest {
 protected:
  // Runs before the first test's SetUp, so the application has to be ensured here as well. The
  // certificates are made and the test CA is installed once for the whole suite.
  static void SetUpTestSuite() {
    ServerTest::EnsureApplication();
    s_certificates = new ServerTest::TestCertificates();
    s_certificates->TrustTestCa();
  }
  static void TearDownTestSuite() {
    delete s_certificates;
    s_certificates = nullptr;
  }
  static ServerTest::TestCertificates* s_certificates;
};

ServerTest::TestCertificates* ServerRequestTlsTest::s_certificates = nullptr;

// The certificate text of the log: issuer, subject and validity.
std::string CertificateInfo(const QString& pem, const std::string& issuerCn, const std::string& subjectCn) {
  // value(0) yields a null certificate when the file holds none, instead of reading past the end
  // of the list.
  const QSslCertificate certificate = QSslCertificate::fromPath(pem).value(0);
  const auto party = [](const std::string& cn) {
    return "O=Kelvo Test\n\tCN=" + cn + "\n\tL=Testville\n\tOU=Web Tests\n\tC=XX\n\tST=Nowhere";
  };
  // The dates come from the certificate itself, so the expected text follows whatever validity it
  // was made with.
  return "Issuer: " + party(issuerCn) + "\nSubject: " + party(subjectCn) + "\nValid: " +
         certificate.effectiveDate().toString().toStdString() + " - " +
         certificate.expiryDate().toString().toStdString();
}

TEST_F(ServerRequestTlsTest, TrustsTheTestCaAndRefusesOtherCertificatesWithTheirLogLines) {
  struct Case {
    const char* certificate;
    const char* issuerCn;
    QSslError::SslError expected;  // NoError: trusted
  };
  // "untrusted" is signed by another CA and fails on its issuer; "wronghost" has the right issuer
  // but a name that does not match the address.
  const Case cases[] = {
      {"server", "Kelvo Test ca", QSslError::NoError},
      {"untrusted", "Kelvo Test otherca", QSslError::UnableToGetLocalIssuerCertificate},
      {"wronghost", "Kelvo Test ca", QSslError::HostNameMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certificate);
    const QString pem = s_certificates->Path(QString(c.certificate) + ".pem");
    ServerTest::LoopbackServer server(pem, s_certificates->Path(QString(c.certificate) + ".key"));
    server.Script("/secure", Json(R"([{"body": "{\"secret\": 1}"}])"));
    // The log holds the text of earlier tests too; the search is confined to what this case
    // appends.
    const std::size_t logStart = ServerTest::LogText().size();
    const auto probe = Probe(server.BaseUrl() + "secure");
    ASSERT_TRUE(WaitUntil([&] { return probe->completes == 1; }));
    const std::string log = ServerTest::LogText().substr(logStart);
    if (c.expected == QSslError::NoError) {
      EXPECT_EQ(probe->events, QStringList{"finished 0"});
      EXPECT_EQ(probe->body, QByteArray(R"({"secret": 1})"));
      EXPECT_TRUE(probe->sslErrors.isEmpty());
      EXPECT_EQ(log.find("SSL error"), std::string::npos);
      continue;
    }
    EXPECT_EQ(probe->events, QStringList({"error 6", "finished 6"}));
    EXPECT_TRUE(probe->body.isEmpty());
    // The handshake fails before any HTTP is sent, so the server must not have seen a request.
    EXPECT_EQ(server.Requests().size(), 0u);
    // Qt may report several errors for one certificate. The expected one must be among them, and
    // each must have its log lines.
    bool seen = false;
    std::size_t at = 0;
    for (const QSslError& error : probe->sslErrors) {
      seen = seen || error.error() == c.expected;
      const std::string lines[] = {
          "[ERROR][ostrevin]:\tSSL error: " + error.errorString().toStdString() + " (" +
              std::to_string(int(error.error())) + ")",
          "[ERROR][ostrevin]:\tCertificate info:\n" + CertificateInfo(pem, c.issuerCn, c.certificate),
          "[ERROR][ostrevin]:\tCertificate (PEM):\n" + error.certificate().toPem().toStdString(),
      };
      for (const std::string& line : lines) {
        const std::size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\nin\n" << log;
        // Searching on from the end of the last match proves the order as well: error, certificate
        // info, PEM, then the next error.
        at = found + line.size();
      }
    }
    EXPECT_TRUE(seen);
  }
}

// The same host and port under http is another origin: a redirect there is
// refused, not followed without encryption.
TEST_F(ServerRequestTlsTest, ARedirectNeverGivesUpEncryption) {
  ServerTest::LoopbackServer server(s_certificates->Path("server.pem"), s_certificates->Path("server.key"));
  const QString plain = QStringLiteral("http://127.0.0.1:%1/plain").arg(server.Port());
  server.Script("/secure", json::Value::array({json::Value{
                               {"status", 302},
                               {"headers", json::Value::array({json::Value::array({"Location", plain.toStdString()})})},
                               {"body", "{}"}}}));
  const auto probe = Probe(server.BaseUrl() + "secure");
  ASSERT_TRUE(WaitUntil([&] { return probe->completes == 1; }));
  // 11 is InsecureRedirectError, delivered like other failures: one error, then one end.
  EXPECT_EQ(probe->events, QStringList({"error 11", "finished 11"}));
  EXPECT_TRUE(probe->body.isEmpty());
  const json::Value requests = server.Requests();
  // A single recorded request shows that the Location address was not asked for.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(json::AsString(requests[0]["path"]), "/secure");
}

}  // namespace
