#pragma once

// Fetches the country names of the registration form
// ("api/v1/utilities/countries.json") and delivers them, in the order served,
// with LocalePopulated after Complete. A failure is logged and still delivers
// the names read before it (none for a body that does not parse). The request
// carries no credential: every failure, a refusal included, ends it once.

#include <QVariantList>

#include "pcapp/server/server_request.h"

class LocaleRequest : public ServerRequest {
  Q_OBJECT

 public:
  LocaleRequest(IRequestSession* session, QString address);

 signals:
  void LocalePopulated(QVariantList countries);

 public slots:
  void Start() override;
  void Cancel() override;
  void NetworkFinished() override;
  void NetworkError(QNetworkReply::NetworkError code) override;
};
