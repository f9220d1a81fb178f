/*
 * Carries an HTTP request from sending to completion. Send builds the request, takes a network
 * manager, keeps the reply and starts the timers; ConnectReply then routes the reply's signals to
 * the Network... hooks. Time-outs and oversized replies go through Fail, which aborts the reply
 * and substitutes its own error for Qt's cancellation. Two errors, a missing host and an
 * authentication demand, are also reported to the session, through the request list when the
 * request lives in another thread. After EmitComplete, signals from replies are ignored.
 */
#include "pcapp/server/server_request.h"

#include <utility>

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QUrl>

#include "json/json.h"
#include "pcapp/server/request_list.h"
#include "pcapp/server/request_session.h"
#include "util/log.h"

namespace {


// The texts of the two failures that the network layer does not know.
constexpr char kTimedOutText[] = "Request timed out";
constexpr char kTooLargeText[] = "Reply too large";

// Reads either the issuer's or the subject's side of the certificate; a field with several values
// is joined with ", ".
QString CertificateParty(const QSslCertificate& certificate, bool issuer) {
  const auto field = [&](QSslCertificate::SubjectInfo info) {
    return (issuer ? certificate.issuerInfo(info) : certificate.subjectInfo(info)).join(", ");
  };
  return "O=" + field(QSslCertificate::Organization) + "\n\tCN=" + field(QSslCertificate::CommonName) +
         "\n\tL=" + field(QSslCertificate::LocalityName) + "\n\tOU=" + field(QSslCertificate::OrganizationalUnitName) +
         "\n\tC=" + field(QSslCertificate::CountryName) + "\n\tST=" + field(QSslCertificate::StateOrProvinceName);
}

}  // namespace

// Atomic because requests are constructed in more than one thread and each needs its own number.
std::atomic<int> ServerRequest::s_counter{0};

// fetch_add returns the value before the increment, so the first uid is "request-0". The session
// is not owned.
ServerRequest::ServerRequest(IRequestSession* session, QString address)
    : m_session(session),
      m_baseAddress(std::move(address)),
      m_uid("request-" + QString::number(s_counter.fetch_add(1))) {
  m_inactivity.setSingleShot(true);
  m_deadline.setSingleShot(true);
  // Both timers end in the same failure but differ in their run: activity on the reply restarts
  // m_inactivity, while m_deadline runs on from Send regardless of progress.
  connect(&m_inactivity, &QTimer::timeout, this, [this] { Fail(QNetworkReply::TimeoutError, kTimedOutText); });
  connect(&m_deadline, &QTimer::timeout, this, [this] { Fail(QNetworkReply::TimeoutError, kTimedOutText); });
}

ServerRequest::~ServerRequest() {
  // Before any member goes: the session's thread may be reading the uid.
  if (m_list) m_list->Remove(this);
}

// The list is kept only once it has accepted the request, so after a refusal the destructor does
// not try to remove an entry that was never made.
bool ServerRequest::JoinList(std::shared_ptr<RequestList> list) {
  if (!list->Add(this, m_uid)) return false;
  m_list = std::move(list);
  return true;
}

QByteArray ServerRequest::UserAgent() {
  static const QByteArray agent = QStringLiteral("KelvoDesktop/2.0.1 (130118.4280) (Linux 130118.4280) (release)")
                                      .toLocal8Bit();
  return agent;
}

// Strips passwords and query values from addresses inside an error text, keeping the rest
// readable. After the scheme, ann:pw@h/a?t=x&b=1#top becomes ann@h/a?t=&b=#top. Text without an
// address comes back unchanged.
QString ServerRequest::RedactedErrorText(const QString& text) {
  static const QRegularExpression address(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://\\S+"));
  static const QRegularExpression password(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://[^/@:]*):[^/@]*@"));
  static const QRegularExpression value(QStringLiteral("=[^&#]*"));
  QString redacted;
  qsizetype last = 0;
  auto matches = address.globalMatch(text);
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    QString url = match.captured();
    url.replace(password, QStringLiteral("\\1@"));
    const qsizetype query = url.indexOf('?');
    if (query >= 0) {
      const qsizetype fragment = url.indexOf('#', query);
      // Without a fragment the query runs to the end of the address.
      const qsizetype end = fragment < 0 ? url.size() : fragment;
      QString items = url.mid(query, end - query);
      items.replace(value, QStringLiteral("="));
      url = url.left(query) + items + url.mid(end);
    }
    // Copies the text between the previous address and this one, then the cleaned address; the
    // return adds what follows the last.
    redacted += text.mid(last, match.capturedStart() - last) + url;
    last = match.capturedEnd();
  }
  return redacted + text.mid(last);
}

// The flag must go first: left set, it would make NetworkFinishedInternal swallow the end of the
// new reply as well.
void ServerRequest::Restart() {
  m_authenticationRequired = false;
  Start();
}

void ServerRequest::NetworkUploadProgress(qint64, qint64) {}

void ServerRequest::NetworkDownloadProgress(qint64, qint64) {}

// Only logs. Since ignoreSslErrors is not called here, Qt goes on to fail the connection.
void ServerRequest::NetworkSslErrors(const QList<QSslError>& errors) {
  for (const QSslError& error : errors) {
    const QSslCertificate certificate = error.certificate();
    KLOG_ERROR(kAppLogModule, "SSL error: %s (%d)", error.errorString().toLocal8Bit().constData(), int(error.error()));
    const QString info = "Issuer: " + CertificateParty(certificate, true) + "\nSubject: " +
                         CertificateParty(certificate, false) + "\nValid: " + certificate.effectiveDate().toString() +
                         " - " + certificate.expiryDate().toString();
    KLOG_ERROR(kAppLogModule, "Certificate info:\n%s", info.toLocal8Bit().constData());
    KLOG_ERROR(kAppLogModule, "Certificate (PEM):\n%s", certificate.toPem().constData());
  }
}

// Decides who hears of an error. A missing host goes to the session alone and NetworkError is not
// called; the reply's finished signal still leads to NetworkFinished. Other errors reach
// NetworkError, except an authentication demand under Hold, which leaves the request waiting for
// Restart.
void ServerRequest::NetworkErrorInternal(QNetworkReply::NetworkError code) {
  if (code == QNetworkReply::HostNotFoundError) {
    TellSession(code);
    return;
  }
  if (code == QNetworkReply::AuthenticationRequiredError) {
    if (m_authenticationDemand == AuthenticationDemand::Hold) {
      // Set before the session is told: a Restart made during that call clears the flag, and
      // setting it afterwards would hold the restarted request.
      m_authenticationRequired = true;
      TellSession(code);
      return;
    }
    if (m_authenticationDemand == AuthenticationDemand::FailAndTell) TellSession(code);
  }
  NetworkError(code);
}

void ServerRequest::TellSession(QNetworkReply::NetworkError code) {
  // Anything but a missing host counts as an authentication demand, so callers may pass only these
  // two codes.
  const auto tell = [code](IRequestSession& session) {
    if (code == QNetworkReply::HostNotFoundError) {
      session.SetLastNetworkError(code);
    } else {
      session.AuthenticationDemanded();
    }
  };
  // A request in no list, or in the session's own thread, can call the session directly.
  if (!m_list || thread() == m_list->SessionThread()) {
    tell(*m_session);
    return;
  }
  // The session may be going in its own thread meanwhile: the list's lock
  // keeps it, and the session posts the signal to its own thread.
  m_list->TellSession(tell);
}

// While an authentication demand is held, the end of the refused reply must not end the request.
void ServerRequest::NetworkFinishedInternal() {
  if (!m_authenticationRequired) NetworkFinished();
}

void ServerRequest::Post(const QString& url, const QString& contentType, const QByteArray& body) {
  Send(Operation::Post, url, contentType, body);
}

void ServerRequest::Put(const QString& url, const QString& contentType, const QByteArray& body) {
  Send(Operation::Put, url, contentType, body);
}

void ServerRequest::Get(const QString& url) { Send(Operation::Get, url, QString(), QByteArray()); }

void ServerRequest::PostJson(const QString& url, const json::Value& object) {
  Post(url, QStringLiteral("application/json"), QByteArray::fromStdString(json::Write(object)));
}

void ServerRequest::PutJson(const QString& url, const json::Value& object) {
  Put(url, QStringLiteral("application/json"), QByteArray::fromStdString(json::Write(object)));
}

void ServerRequest::SetRequestHeaders(QNetworkRequest& request) const {
  request.setRawHeader("User-Agent", UserAgent());
  request.setRawHeader("Accept", "application/json");
  // Basic authentication is sent only when both parts are set; for ann and pw the encoded text is
  // "ann:pw".
  if (!m_user.isEmpty() && !m_password.isEmpty()) {
    request.setRawHeader("Authorization", "Basic " + (m_user + ":" + m_password).toLocal8Bit().toBase64());
  }
}

void ServerRequest::Send(Operation operation, const QString& url, const QString& contentType,
                         const QByteArray& body) {
  QNetworkRequest request;
  SetRequestHeaders(request);
  if (operation != Operation::Get) request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
  request.setUrl(QUrl(url, QUrl::TolerantMode));
  // A redirect is followed only on the origin it starts from (scheme, host
  // and port), so no header, credential or body goes to another server and
  // https is never given up. Any other redirect ends the reply with
  // InsecureRedirectError before it is followed.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  // A manager set on the request takes precedence over the session's, which is asked for anew at
  // each Send.
  const QSharedPointer<QNetworkAccessManager> manager =
      m_networkAccessManager ? m_networkAccessManager : m_session->GetNetworkAccessManager();
  QNetworkReply* reply = nullptr;
  switch (operation) {
    case Operation::Get:
      reply = manager->get(request);
      break;
    case Operation::Post:
      reply = manager->post(request, body);
      break;
    case Operation::Put:
      reply = manager->put(request, body);
      break;
  }
  // These belong to one reply. A time-out left from an earlier attempt would otherwise be reported
  // as the error of the new one, and bytes already read would count against its cap.
  m_forcedError = QNetworkReply::NoError;
  m_forcedErrorText.clear();
  m_replyBytesTaken = 0;
  // deleteLater, because a restart can replace the reply while one of its own signals is still
  // being handled.
  m_reply = QSharedPointer<QNetworkReply>(reply, &QObject::deleteLater);
  ConnectReply();
  m_inactivity.start(m_limits.inactivityMs);
  if (m_limits.deadlineMs > 0) {
    m_deadline.start(m_limits.deadlineMs);
  } else {
    // No deadline for this send, so one still running from an earlier send must be stopped.
    m_deadline.stop();
  }
}

// Each handler captures the reply it was made for, because after a restart an earlier reply may
// still signal. Comparing it with m_reply keeps such a late signal from touching the timers or the
// size cap of the current one.
void ServerRequest::ConnectReply() {
  QNetworkReply* reply = m_reply.data();
  if (!reply) return;
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    if (m_completed) return;
    if (reply == m_reply.data()) {
      m_inactivity.stop();
      m_deadline.stop();
    }
    NetworkFinishedInternal();
  });
  connect(reply, &QNetworkReply::errorOccurred, this,
          [this, reply](QNetworkReply::NetworkError code) { OnReplyError(reply, code); });
  connect(reply, &QNetworkReply::uploadProgress, this, [this, reply](qint64 sent, qint64 total) {
    if (m_completed) return;
    OnActivity(reply);
    NetworkUploadProgress(sent, total);
  });
  connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
    if (m_completed) return;
    OnActivity(reply);
    const qint64 cap = m_limits.replyCapBytes;
    // The cap itself is allowed: with 100, a reply of 100 bytes passes and 101 fails. An unknown
    // total is -1 and never trips the check, leaving it to the received count.
    if (reply == m_reply.data() && cap > 0 && (received > cap || total > cap)) {
      Fail(QNetworkReply::ProtocolFailure, kTooLargeText);
      return;
    }
    NetworkDownloadProgress(received, total);
  });
  // Progress signals are throttled: a fast reply may arrive whole between two
  // of them, so the cap is also checked on the declared length and on every read.
  connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
    if (m_completed || reply != m_reply.data()) return;
    // A missing length header reads as 0 and passes; the checks on arriving data then apply.
    const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (m_limits.replyCapBytes > 0 && declared > m_limits.replyCapBytes) Fail(QNetworkReply::ProtocolFailure, kTooLargeText);
  });
  connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
    if (m_completed || reply != m_reply.data()) return;
    OnActivity(reply);
    // Counts bytes already taken by ReadReplyInto plus those waiting. With a cap of 100 and 80
    // taken, 20 more pass and 21 fail. Checked before NetworkReadyRead, so the hook is not called
    // for data over the cap.
    if (m_limits.replyCapBytes > 0 && m_replyBytesTaken + reply->bytesAvailable() > m_limits.replyCapBytes) {
      Fail(QNetworkReply::ProtocolFailure, kTooLargeText);
      return;
    }
    NetworkReadyRead();
  });
  connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
    if (!m_completed) NetworkSslErrors(errors);
  });
}

void ServerRequest::OnReplyError(QNetworkReply* reply, QNetworkReply::NetworkError code) {
  if (m_completed) return;
  // The abort in Fail arrives here as OperationCanceledError; the real cause takes its place.
  if (reply == m_reply.data() && m_forcedError != QNetworkReply::NoError) code = m_forcedError;
  NetworkErrorInternal(code);
}

void ServerRequest::OnActivity(QNetworkReply* reply) {
  // Restarts only a running timer: once the reply has finished or failed, late progress must not
  // arm it again.
  if (reply == m_reply.data() && m_inactivity.isActive()) m_inactivity.start(m_limits.inactivityMs);
}

void ServerRequest::Fail(QNetworkReply::NetworkError code, const QString& text) {
  m_inactivity.stop();
  m_deadline.stop();
  QNetworkReply* reply = m_reply.data();
  // The first cause wins, and a reply that has already finished keeps its own result; the timers
  // are stopped in either case.
  if (!reply || reply->isFinished() || m_forcedError != QNetworkReply::NoError) return;
  // Recorded before the abort, since its signals run inside that call and read these fields.
  m_forcedError = code;
  m_forcedErrorText = text;
  // Abort ends the reply at once, with errorOccurred(OperationCanceledError)
  // and finished(), which the routing reports as `code`.
  reply->abort();
}

// Completes the request at most once. The flag is set and the reply disconnected before the
// signal, so a receiver sees a request that is already at rest, and the emit comes last so that no
// later step here depends on what receivers do.
void ServerRequest::EmitComplete() {
  if (m_completed) return;
  m_completed = true;
  m_inactivity.stop();
  m_deadline.stop();
  if (m_reply) disconnect(m_reply.data(), nullptr, this, nullptr);
  emit Complete(m_uid);
}

// The forced code goes first because Qt itself holds only the cancellation. NoError is also the
// answer before anything was sent.
QNetworkReply::NetworkError ServerRequest::ReplyError() const {
  if (!m_reply) return QNetworkReply::NoError;
  if (m_forcedError != QNetworkReply::NoError) return m_forcedError;
  return m_reply->error();
}

// The forced texts are the constants above and hold no address; Qt's own text may quote the full
// URL, so it is redacted.
QString ServerRequest::ReplyErrorString() const {
  if (!m_reply) return {};
  if (m_forcedError != QNetworkReply::NoError) return m_forcedErrorText;
  return RedactedErrorText(m_reply->errorString());
}

// Reading drains the reply, so a second call returns only what has arrived since.
QByteArray ServerRequest::ReadReplyBody() const {
  // An aborted reply (time-out, cap) is closed and has nothing to read.
  return m_reply && m_reply->isOpen() ? m_reply->readAll() : QByteArray();
}

void ServerRequest::NetworkReadyRead() {}

// Returns 0 alike for no reply, a closed one, a read error and no data waiting, so 0 alone does
// not mean the end of the body. The bytes taken are added up for the cap check on the next
// arrival.
qint64 ServerRequest::ReadReplyInto(char* data, qint64 max) {
  if (!m_reply || !m_reply->isOpen()) return 0;
  const qint64 got = m_reply->read(data, max);
  if (got <= 0) return 0;
  m_replyBytesTaken += got;
  return got;
}

// Takes effect at the next Send; a reply under way stays with the manager that made it. A null
// pointer goes back to the session's manager.
void ServerRequest::SetNetworkAccessManager(QSharedPointer<QNetworkAccessManager> manager) {
  m_networkAccessManager = std::move(manager);
}
