#pragma once

// The Facebook side of the web services. The Graph requests send the access
// token as the "access_token" query value, as the Graph API takes it; no
// address or error text holding it is ever logged unredacted.
//
// FacebookLogin asks the Graph API whose token it is, records that identity in
// the session, then signs in to the picture web service with a Facebook
// authentication. FacebookAssociate ties the token's Facebook account to the
// signed-in user. FacebookPermissionsRequest asks whether the token may post to
// the user's wall. FacebookUsernameRequest asks the picture web service for the
// signed-in user's name. Each ends with its result signal and one Complete on
// every path.

#include <QByteArray>
#include <QString>

#include "pcapp/server/login_request.h"
#include "pcapp/server/server_request.h"

class IRequestSession;

// Reads Facebook's description of the current user and hands it to the
// session (SetFacebookIdentity: id, user name, name, e-mail).
class FacebookParser {
 public:
  explicit FacebookParser(IRequestSession* session) : m_session(session) {}
  FacebookParser(const FacebookParser&) = delete;
  FacebookParser& operator=(const FacebookParser&) = delete;
  virtual ~FacebookParser() = default;

  // The empty text on success (the identity is then in the session); else
  // Facebook's error message, or a text of our own when its error object gives
  // none. Raises json::Exception for a body that does not parse.
  QString Parse(const QByteArray& bytes);

 private:
  IRequestSession* m_session;
};

class FacebookLogin : public LoginRequest {
  Q_OBJECT

 public:
  FacebookLogin(IRequestSession* session, QString address, QString accessToken);
  // The Graph API base, ending with a slash (the factory's endpoint setting).
  void SetGraphBase(const QString& graphBase) { m_graphBase = graphBase; }

 public slots:
  void Start() override;
  void NetworkFinished() override;

 private:
  void Fail(const QString& message);

  bool m_signingIn = false;
  FacebookParser m_parser;
  QString m_graphBase;
};

class FacebookAssociate : public ServerRequest {
  Q_OBJECT

 public:
  FacebookAssociate(IRequestSession* session, QString address, QString accessToken);
  void SetGraphBase(const QString& graphBase) { m_graphBase = graphBase; }

 signals:
  // 0 associated, 1 network or HTTP failure, 2 the user is associated with
  // another Facebook account, 4 an exception; the Facebook id is empty unless 0.
  void AssociationComplete(int errorCode, QString facebookUid);

 public slots:
  void Start() override;
  void Cancel() override;
  void NetworkFinished() override;
  void NetworkError(QNetworkReply::NetworkError code) override;

 private:
  void Fail(int code, const QString& text);

  QString m_accessToken;
  QString m_facebookUid;
  bool m_graphPhase = false;
  QString m_graphBase;
};

class FacebookPermissionsRequest : public ServerRequest {
  Q_OBJECT

 public:
  FacebookPermissionsRequest(IRequestSession* session, QString accessToken);
  void SetGraphBase(const QString& graphBase) { m_graphBase = graphBase; }

 signals:
  void PermissionsValidated(bool validPermissions);

 public slots:
  void Start() override;
  void Cancel() override;
  void NetworkFinished() override;
  void NetworkError(QNetworkReply::NetworkError code) override;

 private:
  QString m_accessToken;
  QString m_graphBase;
};

class FacebookUsernameRequest : public ServerRequest {
  Q_OBJECT

 public:
  FacebookUsernameRequest(IRequestSession* session, QString address);

 signals:
  // Empty on failure.
  void UsernameReceived(QString username);

 public slots:
  void Start() override;
  void Cancel() override;
  void NetworkFinished() override;
  void NetworkError(QNetworkReply::NetworkError code) override;

 private:
  void Fail(const QString& text);
};
