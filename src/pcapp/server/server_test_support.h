#pragma once

// Helpers of the web-service tests and benchmark: the test application, waits
// on the event loop, the loopback server (loopback_server.py, which documents
// its commands), test certificates and a manager that fails a sentinel host.

#include <functional>
#include <memory>
#include <string>

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "json/json_fwd.h"
#include "pcapp/library/picture.h"
#include "pcapp/server/server_request.h"

namespace ServerTest {

// Creates the GUI application once (offscreen unless QT_QPA_PLATFORM says
// otherwise) with the organisation "Kelvo, Inc." and the application "Kelvo",
// the home, data, configuration and runtime folders under a fresh temporary
// folder, and the log in that folder. Later calls do nothing.
void EnsureApplication();
// The folder EnsureApplication made.
QString TestRoot();
// Everything logged so far.
std::string LogText();
// Empties the application's settings.
void ClearSettings();
// Aims the endpoints settings at `base` (main service, pictures site under
// "pictures/", Graph API under "graph/", analytics under "metrics") and sets
// the transfer limits; a factory built afterwards uses them.
void UseEndpoints(const QString& base, int inactivityMs = 30000, int deadlineMs = 120000,
                  qint64 replyCapBytes = qint64(8) << 20);

// Runs the event loop (deferred deletes included) until `done` or the time
// runs out; returns the last value of `done`.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000);
// Runs the event loop for that long.
void Spin(int milliseconds);

// The Python loopback server as a child process; stopped with the object.
class LoopbackServer {
 public:
  // With certificate and key files, it serves HTTPS.
  explicit LoopbackServer(const QString& certificate = QString(), const QString& key = QString(),
                          int lifetimeSeconds = 120);
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  int Port() const { return m_port; }
  // "http://127.0.0.1:<port>/" (https with a certificate).
  QString BaseUrl() const;
  // Sends one command and returns its answer; throws std::runtime_error when
  // the server does not answer.
  json::Value Command(const json::Value& command);
  void Script(const QString& path, const json::Value& replies);
  // Every request recorded so far.
  json::Value Requests();
  void Clear();

 private:
  QProcess m_process;
  int m_port = 0;
  bool m_tls = false;
};

// A test certificate authority and server certificates, made with openssl in
// a temporary folder: "ca" signs "server" (SAN IP:127.0.0.1) and "wronghost"
// (SAN DNS:elsewhere.kelvo.example); "otherca" signs "untrusted" (SAN
// IP:127.0.0.1). Each certificate X is X.pem with its key X.key.
class TestCertificates {
 public:
  TestCertificates();
  ~TestCertificates();
  QString Path(const QString& file) const;
  // Adds the test CA to the default TLS configuration of this process.
  void TrustTestCa() const;

 private:
  QString m_folder;
};

// A manager that fails every request to kSentinelHost with HostNotFoundError,
// as a lookup of an unknown name would, without asking any name server.
class SentinelManager : public QNetworkAccessManager {
 public:
  static constexpr char kSentinelHost[] = "unreachable.kelvo.invalid";
  using QNetworkAccessManager::QNetworkAccessManager;

 protected:
  QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                               QIODevice* outgoingData) override;
};

// A request of the tests: sends one GET (or a POST of `body` as JSON when it is
// not empty) to a whole address and records what reaches its handlers. Without
// an address it sends nothing: it waits to be cancelled, or with
// completeOnStart completes from the event loop.
class ProbeRequest : public ServerRequest {
  Q_OBJECT

 public:
  ProbeRequest(IRequestSession* session, QString url, QByteArray body = {});

  void Start() override;
  void Cancel() override;
  void NetworkFinished() override;
  void NetworkError(QNetworkReply::NetworkError code) override;
  void NetworkSslErrors(const QList<QSslError>& errors) override;

  using ServerRequest::EmitComplete;
  using ServerRequest::NetworkErrorInternal;
  using ServerRequest::ReplyError;
  using ServerRequest::ReplyErrorString;
  using ServerRequest::SetNetworkAccessManager;

  // What reached the handlers, in order: "error N" and "finished N".
  QStringList events;
  QByteArray body;  // read by the last NetworkFinished
  QList<QSslError> sslErrors;
  int starts = 0;
  int cancels = 0;
  int completes = 0;
  bool completeOnFinish = true;
  bool completeOnCancel = false;
  bool completeOnStart = false;

 private:
  QByteArray m_post;
};

// The files of a picture to upload: its picture file made from the test
// camera's basic picture as the folder import makes one, and a refocus stack
// file of `images` images of width x height at the lambdas -3, -2.5, ... with
// a small depth image; `seed` varies the pixels.
void WriteUploadPicture(const PictureHandle& picture, int width, int height, int images, int seed);

// A JSON value from a JSON text (test literals).
json::Value Json(const char* text);
// Base64 text of bytes, and back.
std::string Base64(const QByteArray& bytes);
QByteArray FromBase64(const json::Value& text);
// A QString as a std::string, for messages and comparisons.
inline std::string Text(const QString& text) { return text.toStdString(); }

}  // namespace ServerTest
