#include "pcapp/server/version_checker.h"

#include <exception>
#include <mutex>
#include <utility>

#include <QCoreApplication>

#include "util/log.h"

namespace {

std::mutex g_versionsHookMutex;  // guards g_versionsHook
VersionChecker::SupportedVersionsHook g_versionsHook;

VersionChecker::SupportedVersionsHook Hook() {
  std::lock_guard lock(g_versionsHookMutex);
  return g_versionsHook;
}

}  // namespace

VersionChecker::VersionChecker(IRequestSession* session, QString address) : ServerRequest(session, std::move(address)) {
  SetAuthenticationDemand(AuthenticationDemand::Fail);
}

void VersionChecker::SetSupportedVersionsHook(SupportedVersionsHook hook) {
  std::lock_guard lock(g_versionsHookMutex);
  g_versionsHook = std::move(hook);
}

void VersionChecker::Start() { Get(BaseAddress() + "support/versions.json"); }

void VersionChecker::Cancel() {}

void VersionChecker::NetworkFinished() {
  try {
    // A failed reply's body goes over like any other: the controller refuses
    // what it cannot read and keeps its table.
    const QString table = QString::fromLatin1(ReadReplyBody());
    const SupportedVersionsHook hook = Hook();
    if (QCoreApplication::instance() && hook) hook(table, false, true);
  } catch (const std::exception& e) {
    KLOG_ERROR("ostrevin", "VersionChecker network finished error: %s", e.what());
  }
  EmitComplete();
}

void VersionChecker::NetworkError(QNetworkReply::NetworkError code) {
  // The reply's end follows and completes the request.
  KLOG_ERROR("ostrevin", "[version check] QNetworkReply::NetworkError code: %i", int(code));
}
