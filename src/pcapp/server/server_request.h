#pragma once

// The base of every web request. A request is created by the request factory,
// started and listed by the session until it emits Complete with its uid, then
// deleted (deferred). It lives in the thread that created it and all its slots
// run there. A request destroyed while still listed leaves the list first.
//
// Routing of the current reply: the reply's error reaches the error filter
// (NetworkErrorInternal: host not found is recorded in the session, an
// authentication demand raises the session's authenticationRequired and holds
// the request until Restart unless SetAuthenticationDemand says otherwise, any
// other code goes to NetworkError), its end the
// finish gate (NetworkFinishedInternal), then NetworkFinished. Every reply is
// bounded: no progress for the inactivity time-out, or no end by the deadline
// (all but file transfers), fails it with TimeoutError (4); a JSON reply longer
// than the cap fails with ProtocolFailure (399). A redirect to another origin
// (scheme, host or port) fails it with InsecureRedirectError (11), unfollowed.
// After Complete no reply signal reaches the handlers any more.

#include <atomic>
#include <memory>

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSharedPointer>
#include <QSslError>
#include <QString>
#include <QTimer>

#include "json/json_fwd.h"

class IRequestSession;
class QNetworkAccessManager;
class QNetworkRequest;
class RequestList;

// The time and size limits of a request's replies; the factory sets them from
// the endpoints settings.
struct TransferLimits {
  // No byte sent or received for this long fails the reply.
  int inactivityMs = 30000;
  // The reply must have finished this long after it was sent; 0: no deadline
  // (file transfers).
  int deadlineMs = 120000;
  // Largest reply body accepted; 0: no cap (file downloads).
  qint64 replyCapBytes = qint64(8) << 20;
};

class ServerRequest : public QObject {
  Q_OBJECT

 public:
  // `session` is never null; it outlives the request, except that a listed
  // request of another thread than the session's may outlive it (the request
  // then tells it nothing more). `address` is the base address of the server
  // kind (ending with a slash) or a whole address.
  ServerRequest(IRequestSession* session, QString address);
  ServerRequest(const ServerRequest&) = delete;
  ServerRequest& operator=(const ServerRequest&) = delete;
  ~ServerRequest() override;

  // "request-" and a number that no other request of the process had.
  QString uid() const { return m_uid; }
  const QString& BaseAddress() const { return m_baseAddress; }
  // HTTP Basic credentials; sent only when both are non-empty.
  void SetUser(const QString& user) { m_user = user; }
  void SetPassword(const QString& password) { m_password = password; }
  void SetTransferLimits(const TransferLimits& limits) { m_limits = limits; }
  const TransferLimits& Limits() const { return m_limits; }
  // True once Complete was emitted.
  bool HasCompleted() const { return m_completed; }
  // True while the current reply's authentication demand holds the request.
  bool AuthenticationRequired() const { return m_authenticationRequired; }
  // Gives the request a manager of its own (requests of threads other than
  // the session's, and tests); otherwise it sends through the session's shared
  // one. Takes effect with the next send.
  void SetNetworkAccessManager(QSharedPointer<QNetworkAccessManager> manager);
  // Enters the session's list (the session's StartRequest, in the request's
  // thread); false when the list is closed. The request leaves it when it is
  // destroyed at the latest.
  bool JoinList(std::shared_ptr<RequestList> list);

  // What an authentication demand (401) of a reply does. Hold: the session
  // hears of it and the request waits for Restart. FailAndTell: the session
  // hears of it and the request's own handlers take it as a failure. Fail: a
  // failure only, for requests that carry no credential of the user's, whose
  // refusal must neither sign the user out nor leave the request waiting.
  enum class AuthenticationDemand { Hold, FailAndTell, Fail };
  void SetAuthenticationDemand(AuthenticationDemand rule) { m_authenticationDemand = rule; }

  // The User-Agent header's value.
  static QByteArray UserAgent();
  // An error text of the network layer with the values of every address's
  // query and any password of an address removed, fit for the log.
  static QString RedactedErrorText(const QString& text);

 public slots:
  // Begins the request's network work.
  virtual void Start() = 0;
  // Clears the authentication demand and starts again.
  virtual void Restart();
  // Ends the request on the user's demand.
  virtual void Cancel() = 0;
  virtual void NetworkFinished() = 0;
  virtual void NetworkError(QNetworkReply::NetworkError code) = 0;
  virtual void NetworkUploadProgress(qint64 bytesSent, qint64 bytesTotal);
  virtual void NetworkDownloadProgress(qint64 bytesDownloaded, qint64 bytesTotal);
  // Logs each error with its certificate; the errors are not ignored, so the
  // reply then fails with SslHandshakeFailedError.
  virtual void NetworkSslErrors(const QList<QSslError>& errors);

 signals:
  void Complete(QString uid);

 protected slots:
  // The error filter.
  virtual void NetworkErrorInternal(QNetworkReply::NetworkError code);
  // The finish gate: NetworkFinished unless authentication is required.
  virtual void NetworkFinishedInternal();

 protected:
  void Post(const QString& url, const QString& contentType, const QByteArray& body);
  void Put(const QString& url, const QString& contentType, const QByteArray& body);
  void Get(const QString& url);
  // The object as JSON text, sent with content type "application/json".
  void PostJson(const QString& url, const json::Value& object);
  void PutJson(const QString& url, const json::Value& object);
  void SetRequestHeaders(QNetworkRequest& request) const;
  void ConnectReply();
  // Emits Complete the first time only and cuts the replies off the handlers.
  void EmitComplete();

  IRequestSession* Session() const { return m_session; }
  // The current reply, or null before the first send.
  QNetworkReply* Reply() const { return m_reply.data(); }
  // The current reply's error, with a time-out or the size cap in place of
  // the cancellation that ended the reply; NoError before the first send.
  QNetworkReply::NetworkError ReplyError() const;
  // The text of ReplyError(), redacted like RedactedErrorText.
  QString ReplyErrorString() const;
  // Everything the current reply has received (and not yet read).
  QByteArray ReadReplyBody() const;
  // Called when the current reply has more body bytes, once they passed the
  // size cap. A request that takes its body as it comes (large downloads)
  // reads it here with ReadReplyInto; the others read it whole at the end.
  virtual void NetworkReadyRead();
  // Reads up to `max` body bytes of the current reply into `data` and returns
  // their number (0 when the reply is closed). They still count towards the
  // size cap.
  qint64 ReadReplyInto(char* data, qint64 max);
  void SetAuthenticationRequired(bool required) { m_authenticationRequired = required; }

 private:
  enum class Operation { Get, Post, Put };

  void Send(Operation operation, const QString& url, const QString& contentType, const QByteArray& body);
  void OnReplyError(QNetworkReply* reply, QNetworkReply::NetworkError code);
  void OnReplyFinished();
  void OnActivity(QNetworkReply* reply);
  // Ends the current reply with this error in place of the cancellation.
  void Fail(QNetworkReply::NetworkError code, const QString& text);
  // Records host not found in the session, or raises its
  // authenticationRequired; see the constructor for a session that has gone.
  void TellSession(QNetworkReply::NetworkError code);

  IRequestSession* m_session;
  std::shared_ptr<RequestList> m_list;  // set by JoinList
  QSharedPointer<QNetworkReply> m_reply;
  QString m_baseAddress;
  QString m_user;
  QString m_password;
  QString m_uid;
  bool m_authenticationRequired = false;
  AuthenticationDemand m_authenticationDemand = AuthenticationDemand::Hold;
  QSharedPointer<QNetworkAccessManager> m_networkAccessManager;
  TransferLimits m_limits;
  bool m_completed = false;
  // The error that ended the current reply in place of its cancellation.
  QNetworkReply::NetworkError m_forcedError = QNetworkReply::NoError;
  QString m_forcedErrorText;
  // Body bytes of the current reply read with ReadReplyInto.
  qint64 m_replyBytesTaken = 0;
  QTimer m_inactivity;
  QTimer m_deadline;

  static std::atomic<int> s_counter;
};
