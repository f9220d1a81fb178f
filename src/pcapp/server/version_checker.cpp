#include "pcapp/server/version_checker.h"

#include <exception>
#include <utility>

#include <QCoreApplication>

#include "util/log.h"

VersionChecker::VersionChecker(IRequestSession* session, QString address, TableProvider table)
    : ServerRequest(session, std::move(address)), m_table(std::move(table)) {
  SetAuthenticationDemand(AuthenticationDemand::Fail);
}

void VersionChecker::Start() { Get(BaseAddress() + "support/versions.json"); }

void VersionChecker::Cancel() {}

void VersionChecker::NetworkFinished() {
  try {
    // A failed reply's body goes over like any other: the controller refuses
    // what it cannot read and keeps its table.
    const QString table = QString::fromLatin1(ReadReplyBody());
    ISupportedVersionsTable* const versions = m_table ? m_table() : nullptr;
    if (QCoreApplication::instance() && versions) versions->SetSupportedVersions(table, false, true);
  } catch (const std::exception& e) {
    KLOG_ERROR("ostrevin", "VersionChecker network finished error: %s", e.what());
  }
  EmitComplete();
}

void VersionChecker::NetworkError(QNetworkReply::NetworkError code) {
  // The reply's end follows and completes the request.
  KLOG_ERROR("ostrevin", "[version check] QNetworkReply::NetworkError code: %i", int(code));
}
