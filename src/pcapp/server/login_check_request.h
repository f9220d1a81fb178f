#pragma once

// Checks the session's authentication token at "users/sign_in.json"; the reply
// body is not examined. Every outcome reaches the reply handler, which records
// the reply's error code in the session. No session operation starts it.

#include "pcapp/server/server_request.h"

class LoginCheckRequest : public ServerRequest {
  Q_OBJECT

 public:
  LoginCheckRequest(IRequestSession* session, QString address);

 signals:
  void LoginCompleted(bool success);

 public slots:
  void Start() override;
  void Cancel() override;
  void NetworkFinished() override;
  void NetworkError(QNetworkReply::NetworkError code) override;

 protected slots:
  void NetworkErrorInternal(QNetworkReply::NetworkError code) override;

 private:
  void Fail(const QString& message);
};
