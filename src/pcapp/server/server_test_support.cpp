/*
 * Gives the web-service tests a closed world: a temporary root folder, a Python server as a child
 * process, certificates made by openssl, and picture files built from a sample. EnsureApplication
 * comes first, because it sets the root folder that the log and certificate helpers build their
 * paths from, and the names and folders under which QSettings stores the endpoints. Tests then
 * script the server with JSON lines over its standard input and output, while their requests reach
 * it over a loopback socket. WaitUntil drives the event loop for those requests, and ProbeRequest
 * records what came back.
 */
#include "pcapp/server/server_test_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "json/json.h"
#include "lfe/foundation/image.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/master_document.h"
#include "lfe/lfp/refocus_stack.h"
#include "util/log.h"

namespace ServerTest {

namespace {

// Empty until EnsureApplication has run; paths built from it earlier would start at the file
// system root.
QString g_root;

// A reply that fails at once, as a failed name lookup does.
class HostNotFoundReply : public QNetworkReply {
 public:
  HostNotFoundReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request, QObject* parent)
      : QNetworkReply(parent) {
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    // Opened although there is no data, so a handler that tests isOpen() before reading, as
    // ProbeRequest does, gets an empty body.
    open(QIODevice::ReadOnly);
    setError(HostNotFoundError, QStringLiteral("Host %1 not found").arg(request.url().host()));
    // The signals wait for the event loop, so the caller can connect to the reply after
    // createRequest returns. With the reply as the timer's context, deleting it first cancels the
    // call. setFinished comes before finished() so that slots see isFinished() as true.
    QTimer::singleShot(0, this, [this] {
      emit errorOccurred(HostNotFoundError);
      setFinished(true);
      emit finished();
    });
  }
  void abort() override {}
  qint64 bytesAvailable() const override { return 0; }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
};

// Blocks for up to 30 seconds and throws with the command and its merged output, so a failing
// openssl call explains itself. A program that cannot start also fails waitForFinished.
void Run(const QString& program, const QStringList& arguments, const QString& folder) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    throw std::runtime_error(("failed: " + program + " " + arguments.join(' ') + "\n").toStdString() +
                             process.readAll().toStdString());
  }
}

}  // namespace

void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  // Static, so the folder lasts for the whole process and is removed at exit.
  static QTemporaryDir root(QDir::tempPath() + "/kelvo-server-test-XXXXXX");
  g_root = root.path();
  for (const char* folder : {"home", "data", "config", "runtime", "cache"}) QDir(g_root).mkpath(folder);
  // Qt expects the runtime folder to be accessible to its owner alone.
  QFile::setPermissions(g_root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  setenv("HOME", (g_root + "/home").toLocal8Bit().constData(), 1);
  setenv("XDG_DATA_HOME", (g_root + "/data").toLocal8Bit().constData(), 1);
  setenv("XDG_CONFIG_HOME", (g_root + "/config").toLocal8Bit().constData(), 1);
  setenv("XDG_CACHE_HOME", (g_root + "/cache").toLocal8Bit().constData(), 1);
  setenv("XDG_RUNTIME_DIR", (g_root + "/runtime").toLocal8Bit().constData(), 1);
  // No test reaches the desktop's credential store by mistake.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // The environment has to be complete before the QGuiApplication below, whose constructor picks
  // the platform plugin.
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  SetLogPath((g_root + "/log/log.txt").toStdString());
  // QGuiApplication keeps a reference to argc and uses argv throughout its life, so both must
  // outlive this function.
  static int argc = 1;
  static char name[] = "kelvo_server_test";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
  // A default-constructed QSettings finds its file by these two names, so they must be set before
  // ClearSettings or UseEndpoints.
  QCoreApplication::setOrganizationName("Kelvo, Inc.");
  QCoreApplication::setApplicationName("Kelvo");
}

QString TestRoot() { return g_root; }

std::string LogText() {
  QFile file(g_root + "/log/log.txt");
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

void ClearSettings() {
  QSettings settings;
  settings.clear();
  settings.sync();
}

void UseEndpoints(const QString& base, int inactivityMs, int deadlineMs, qint64 replyCapBytes) {
  QSettings settings;
  settings.beginGroup("Endpoints");
  settings.setValue("mainService", base);
  settings.setValue("picturesSite", base + "pictures/");
  settings.setValue("graphBase", base + "graph/");
  settings.setValue("analyticsHost", base + "metrics");
  settings.setValue("inactivityTimeoutMs", inactivityMs);
  settings.setValue("deadlineMs", deadlineMs);
  settings.setValue("jsonReplyCapBytes", replyCapBytes);
  settings.endGroup();
  settings.sync();
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    // `done` gets one last look at the deadline. With a timeout of 0 it is tested without running
    // any events; -1 waits without limit.
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    // processEvents leaves deleteLater() objects alone, so they would pile up during a wait unless
    // their events were sent here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

void Spin(int milliseconds) {
  QDeadlineTimer deadline(milliseconds);
  // The extra second keeps WaitUntil's own timeout out of the way: Spin(50) ends at the inner 50
  // ms deadline, well before the outer 1050 ms.
  WaitUntil([&] { return deadline.hasExpired(); }, milliseconds + 1000);
}

LoopbackServer::LoopbackServer(const QString& certificate, const QString& key, int lifetimeSeconds)
    : m_tls(!certificate.isEmpty()) {
  QStringList arguments = {QStringLiteral(KELVO_LOOPBACK_SERVER), "--lifetime", QString::number(lifetimeSeconds)};
  if (m_tls) arguments << "--tls" << certificate << key;
  // Standard output carries the protocol, so the server's error output goes straight to the test's
  // own instead.
  m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  m_process.start(QStringLiteral(KELVO_PYTHON3), arguments);
  if (!m_process.waitForStarted(10000)) throw std::runtime_error("the loopback server did not start");
  QDeadlineTimer deadline(15000);
  // waitForReadyRead can return with part of a line, hence the test for a whole one. The first
  // line is a JSON object holding the port.
  while (!m_process.canReadLine()) {
    if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
      throw std::runtime_error("the loopback server printed no port");
    }
  }
  m_port = int(json::AsNumber(json::Member(json::Parse(m_process.readLine().toStdString()), "port")));
}

LoopbackServer::~LoopbackServer() {
  if (m_process.state() == QProcess::NotRunning) return;
  m_process.write("{\"cmd\": \"stop\"}\n");
  // The channel closes once the stop command has been written. A server that has not exited after
  // 5 seconds is killed and then waited for.
  m_process.closeWriteChannel();
  if (!m_process.waitForFinished(5000)) {
    m_process.kill();
    m_process.waitForFinished(5000);
  }
}

QString LoopbackServer::BaseUrl() const {
  return QStringLiteral("%1://127.0.0.1:%2/").arg(m_tls ? "https" : "http").arg(m_port);
}

// One line out, one line back, so answers are matched to commands purely by order. The wait blocks
// without running the event loop, so client requests of this thread make no progress meanwhile.
json::Value LoopbackServer::Command(const json::Value& command) {
  m_process.write(QByteArray::fromStdString(json::Write(command)) + "\n");
  QDeadlineTimer deadline(20000);
  while (!m_process.canReadLine()) {
    if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
      throw std::runtime_error("the loopback server did not answer " + json::Write(command));
    }
  }
  return json::Parse(m_process.readLine().toStdString());
}

void LoopbackServer::Script(const QString& path, const json::Value& replies) {
  json::Value command = {{"cmd", "script"}, {"path", path.toStdString()}, {"replies", replies}};
  Command(command);
}

json::Value LoopbackServer::Requests() { return json::Member(Command({{"cmd", "requests"}}), "requests"); }

void LoopbackServer::Clear() { Command({{"cmd", "clear"}}); }

TestCertificates::TestCertificates() {
  EnsureApplication();
  m_folder = TestRoot() + "/certificates";
  // untrusted.pem is the last file made below, so its presence means the set is complete; a run
  // that broke off earlier is repeated.
  if (QFile::exists(m_folder + "/untrusted.pem")) return;
  QDir().mkpath(m_folder);
  const QString openssl = QStringLiteral("openssl");
  const QString names = "/L=Testville/OU=Web Tests/C=XX/ST=Nowhere";
  // A P-256 key, stored without a passphrase so that openssl never stops to ask for one.
  const QStringList key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  for (const QString& ca : {QStringLiteral("ca"), QStringLiteral("otherca")}) {
    Run(openssl,
        QStringList{"req", "-x509"} + key +
            QStringList{"-keyout", ca + ".key", "-out", ca + ".pem", "-days", "2", "-subj",
                        "/O=Kelvo Test/CN=Kelvo Test " + ca + names, "-addext", "basicConstraints=critical,CA:TRUE",
                        "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        m_folder);
  }
  struct Leaf {
    const char* name;
    const char* ca;
    const char* san;
  };
  const Leaf leaves[] = {{"server", "ca", "IP:127.0.0.1"},
                         {"wronghost", "ca", "DNS:elsewhere.kelvo.example"},
                         {"untrusted", "otherca", "IP:127.0.0.1"}};
  // Serials must be unique per issuer: "ca" uses 1 and 2, "otherca" uses 3.
  int serial = 1;
  for (const Leaf& leaf : leaves) {
    const QString name = leaf.name;
    // openssl takes the extensions from this file when signing, not from the request. It is closed
    // before the call so that its contents are on disk.
    QFile extensions(m_folder + "/" + name + ".ext");
    if (!extensions.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write certificate extensions");
    extensions.write(QByteArray("subjectAltName=") + leaf.san +
                     "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
    extensions.close();
    Run(openssl,
        QStringList{"req"} + key +
            QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj", "/O=Kelvo Test/CN=" + name + names},
        m_folder);
    Run(openssl,
        {"x509", "-req", "-in", name + ".csr", "-CA", QString(leaf.ca) + ".pem", "-CAkey", QString(leaf.ca) + ".key",
         "-set_serial", QString::number(serial++), "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"},
        m_folder);
  }
}

TestCertificates::~TestCertificates() = default;

QString TestCertificates::Path(const QString& file) const { return m_folder + "/" + file; }

// Changes the default of the whole process and is not undone, so later tests in the same process
// trust the CA too.
void TestCertificates::TrustTestCa() const {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.addCaCertificates(QSslCertificate::fromPath(Path("ca.pem")));
  QSslConfiguration::setDefaultConfiguration(configuration);
}

QNetworkReply* SentinelManager::createRequest(Operation operation, const QNetworkRequest& request,
                                              QIODevice* outgoingData) {
  // Compares the host alone, whatever the scheme, port or path. The manager is the reply's parent
  // and deletes it at the latest when it goes itself.
  if (request.url().host() == kSentinelHost) return new HostNotFoundReply(operation, request, this);
  return QNetworkAccessManager::createRequest(operation, request, outgoingData);
}

// The parameter `body` is what gets sent; the member of the same name holds the reply.
ProbeRequest::ProbeRequest(IRequestSession* session, QString url, QByteArray body)
    : ServerRequest(session, std::move(url)), m_post(std::move(body)) {
  connect(this, &ServerRequest::Complete, this, [this] { ++completes; });
}

void ProbeRequest::Start() {
  ++starts;
  if (BaseAddress().isEmpty()) {
    // Deferred, so that completion arrives after Start has returned.
    if (completeOnStart) QTimer::singleShot(0, this, [this] { EmitComplete(); });
  } else if (m_post.isEmpty()) {
    Get(BaseAddress());
  } else {
    Post(BaseAddress(), QStringLiteral("application/json"), m_post);
  }
}

void ProbeRequest::Cancel() {
  ++cancels;
  if (completeOnCancel) EmitComplete();
}

void ProbeRequest::NetworkFinished() {
  events << QStringLiteral("finished %1").arg(int(ReplyError()));
  // Reading a closed reply would only give a warning, so it counts as an empty body. The body is
  // stored before EmitComplete, where slots may look at it.
  body = Reply()->isOpen() ? Reply()->readAll() : QByteArray();
  if (completeOnFinish) EmitComplete();
}

void ProbeRequest::NetworkError(QNetworkReply::NetworkError code) { events << QStringLiteral("error %1").arg(int(code)); }

void ProbeRequest::NetworkSslErrors(const QList<QSslError>& errors) {
  // Recorded first, then left to the base class to handle.
  sslErrors = errors;
  ServerRequest::NetworkSslErrors(errors);
}

json::Value Json(const char* text) { return json::Parse(text); }

std::string Base64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

// Characters outside the Base64 alphabet are skipped, not reported.
QByteArray FromBase64(const json::Value& text) {
  return QByteArray::fromBase64(QByteArray::fromStdString(json::AsString(text)));
}

void WriteUploadPicture(const PictureHandle& picture, int width, int height, int images, int seed) {
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string stem = std::string(KELVO_TESTCAMERA_DIR) + "/pictures/basic";
  const std::string metadata = read(stem + ".json");
  const std::string raw = read(stem + ".raw");
  std::filesystem::create_directories(picture->GetLfpPath().parent_path());
  auto blob = std::make_shared<LFEIO::LfpBlob>(0);
  blob->Write(raw.data(), 1, static_cast<std::int64_t>(raw.size()));
  LFEIO::Lfp lfp(picture->GetLfpPath());
  LFEIO::CreateLfpFromMetadata(lfp, metadata.data(), static_cast<std::uint32_t>(metadata.size()), blob);
  lfp.Commit();

  LFEIO::QRefocusStack stack(width, height, 0.0f, -1);
  // The depth image stays 8 x 6 whatever the picture size; its values run from -5 at (0, 5) to 7
  // at (7, 0).
  stack.depthImage = std::make_shared<LFE::Image<LFE::Color1<float>>>(8, 6);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) (*stack.depthImage)(x, y).v = float(x - y);
  }
  for (int i = 0; i < images; ++i) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
      // Format_RGB32 stores each pixel as one QRgb, so a row can be written directly.
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      // Red alone depends on the image and the seed. For x = 10, y = 3, i = 2, seed = 1 the pixel
      // is (127, 25, 9); the masks wrap larger sums into a byte.
      for (int x = 0; x < width; ++x) row[x] = qRgb((x * 7 + i * 13 + seed * 31) & 255, (y * 5 + x) & 255, (x ^ y) & 255);
    }
    stack.images.emplace_back(0.5f * float(i) - 3.0f, image);
  }
  LFEIO::Lfp file(picture->GetStackPath());
  // The stack file starts with its own copy of the picture's master document, so the picture file
  // has to be built first.
  file.SetMaster(std::make_unique<json::Value>(*lfp.ReadMaster()));
  stack.Save(file, true);
  file.Commit();
}

}  // namespace ServerTest
