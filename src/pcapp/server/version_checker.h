#pragma once

// Fetches the supported-versions table ("support/versions.json") and hands its
// bytes, unchanged as Latin-1 text, to the application controller's
// SetSupportedVersions (table, merge false, save true), which reads, keeps and
// stores it. The request carries no credential: every failure, a refusal
// included, ends it with one Complete.

#include <functional>

#include <QString>

#include "pcapp/server/server_request.h"
#include "pcapp/server/supported_versions_table.h"

class VersionChecker : public ServerRequest {
  Q_OBJECT

 public:
  // Where the table goes, asked when the reply is in (the session may be
  // handed the controller after the check started); none: nothing is handed
  // over.
  using TableProvider = std::function<ISupportedVersionsTable*()>;

  VersionChecker(IRequestSession* session, QString address, TableProvider table);

 public slots:
  void Start() override;
  void Cancel() override;
  void NetworkFinished() override;
  void NetworkError(QNetworkReply::NetworkError code) override;

 private:
  const TableProvider m_table;
};
