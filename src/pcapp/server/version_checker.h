#pragma once

// Fetches the supported-versions table ("support/versions.json") and hands its
// bytes, unchanged as Latin-1 text, to the application controller's
// SetSupportedVersions (table, merge false, save true), which reads, keeps and
// stores it. The request carries no credential: every failure, a refusal
// included, ends it with one Complete.

#include <functional>

#include <QString>

#include "pcapp/server/server_request.h"

class VersionChecker : public ServerRequest {
  Q_OBJECT

 public:
  // The controller's operation: table text, merge, save.
  using SupportedVersionsHook = std::function<void(const QString& table, bool merge, bool save)>;

  VersionChecker(IRequestSession* session, QString address);

  // Set by the shell once its controller exists; without a hook, nothing is
  // handed over. May be called from any thread.
  static void SetSupportedVersionsHook(SupportedVersionsHook hook);

 public slots:
  void Start() override;
  void Cancel() override;
  void NetworkFinished() override;
  void NetworkError(QNetworkReply::NetworkError code) override;
};
