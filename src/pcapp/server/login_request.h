#pragma once

// Signs in with a login (user name or e-mail address, as typed) and a password
// at "users/sign_in.json" and hands the account data to the session. Every
// outcome, host not found and authentication refusals included, reaches the
// reply handler, which records the reply's error code in the session. Emits
// Complete once on every path.

#include <QString>

#include "pcapp/server/login_response_data.h"
#include "pcapp/server/server_request.h"

class LoginRequest : public ServerRequest {
  Q_OBJECT

 public:
  LoginRequest(IRequestSession* session, QString address, QString login, QString password);

 signals:
  void LoginSuccessful(const LoginResponseData& rkLoginResponseData);
  void LoginFailure(QString errorMessage);
  void LoginCompleted(bool success);

 public slots:
  void Start() override;
  void Cancel() override;
  void NetworkFinished() override;
  void NetworkError(QNetworkReply::NetworkError code) override;
  void NetworkUploadProgress(qint64 bytesSent, qint64 bytesTotal) override;

 protected slots:
  void NetworkErrorInternal(QNetworkReply::NetworkError code) override;

 protected:
  // Handles a sign-in reply body that arrived with error code 0 or 204.
  void HandleAccountReply(const QByteArray& body);
  // Emits LoginFailure with `message`, or with kUnreadableSignInText when
  // that is empty or white space only.
  void EmitFailure(const QString& message);
  const QString& Login() const { return m_login; }
  void SetLogin(const QString& login) { m_login = login; }
  const QString& Password() const { return m_password; }

 private:
  QString m_login;
  QString m_password;
};
