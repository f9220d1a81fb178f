#pragma once

// Creates an account at "users.json": with a user name and password, or with
// the Facebook identity the session holds (then the user name, password and
// country are not sent). Keeps the base's error filter: an authentication
// demand holds it until Restart. Emits Complete once on every path.

#include <utility>

#include <QString>

#include "pcapp/server/login_response_data.h"
#include "pcapp/server/server_request.h"

class RegisterRequest : public ServerRequest {
  Q_OBJECT

 public:
  RegisterRequest(IRequestSession* session, QString address, QString fullName, QString username, QString email,
                  QString password, QString country, bool subscribe);

  // The full name split at runs of white space, empty parts kept: the first
  // part and the others joined by one blank.
  static std::pair<QString, QString> SplitFullName(const QString& fullName);

 signals:
  void RegisterSuccessful(const LoginResponseData& rkLoginResponseData);
  void RegisterFailure(QString errorMessage);

 public slots:
  void Start() override;
  void Cancel() override;
  void NetworkFinished() override;
  void NetworkError(QNetworkReply::NetworkError code) override;
  void NetworkUploadProgress(qint64 bytesSent, qint64 bytesTotal) override;

 private:
  bool m_subscribe;
  QString m_fullName;
  QString m_username;
  QString m_email;
  QString m_password;
  QString m_country;
};
