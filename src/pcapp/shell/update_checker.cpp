#include "pcapp/shell/update_checker.h"

#include <QDesktopServices>

#include "util/log.h"

void UpdateChecker::SetAppDetails(const QString& company, const QString& application, const QString& product,
                                  const QString& build, const QString& version) {
  m_details = {company, application, product, build, version};
}

void UpdateChecker::SetAppcastUrl(const QUrl& address) {
  const bool web = address.isValid() && (address.scheme() == "https" || address.scheme() == "http");
  m_appcast = web ? address : QUrl();
}

void UpdateChecker::Init() { m_initialized = true; }

bool UpdateChecker::CheckUpdateWithUi() {
  if (!m_initialized || m_appcast.isEmpty()) {
    KLOG_ERROR("ostrevin", "Update check unavailable: %s", m_initialized ? "no update page" : "not initialised");
    return false;
  }
  if (!QDesktopServices::openUrl(m_appcast)) {
    KLOG_ERROR("ostrevin", "Could not open the update page %s", m_appcast.toString().toUtf8().constData());
    return false;
  }
  return true;
}

void UpdateChecker::Cleanup() { m_initialized = false; }
