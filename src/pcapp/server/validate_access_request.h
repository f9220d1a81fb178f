#pragma once

// Checks, before an upload, that the session's authentication token is still
// accepted ("users/validate_access.json") and whether a valid Facebook
// connection exists. Keeps the base's error filter. Emits Complete once on
// every path.

#include "pcapp/server/server_request.h"

class ValidateAccessRequest : public ServerRequest {
  Q_OBJECT

 public:
  ValidateAccessRequest(IRequestSession* session, QString address);

 signals:
  void AccessValidated(bool kelvoConnected, bool facebookConnected, bool facebookValid);

 public slots:
  void Start() override;
  void Cancel() override;
  void NetworkFinished() override;
  void NetworkError(QNetworkReply::NetworkError code) override;

 private:
  void Fail(const QString& message);
};
