/*
 * Keeps an update address and opens it on request, in the browser or through an opener that a
 * caller has set. The address is filtered once, when it is stored, so CheckUpdateWithUi needs to
 * test just the live flag and whether an address is there. A failed opening ends in a log line and
 * a message box.
 */
#include "pcapp/shell/update_checker.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <utility>

#include "pcapp/shell/dialog_provider.h"
#include "util/log.h"

void UpdateChecker::SetAppDetails(const QString& company, const QString& application, const QString& product,
                                  const QString& build, const QString& version) {
  m_details = {company, application, product, build, version};
}

void UpdateChecker::SetAppcastUrl(const QUrl& address) {
  const bool web = address.isValid() && (address.scheme() == "https" || address.scheme() == "http");
  // A refused address also wipes the one stored before it.
  m_appcast = web ? address : QUrl();
}

void UpdateChecker::Init() { m_initialized = true; }

void UpdateChecker::SetOpener(std::function<bool(const QUrl&)> opener) { m_opener = std::move(opener); }

bool UpdateChecker::CheckUpdateWithUi(QWidget* parent) {
  if (!m_initialized || m_appcast.isEmpty()) {
    KLOG_ERROR("ostrevin", "Update check unavailable: %s", m_initialized ? "no update page" : "not initialised");
    return false;
  }
  const bool opened = m_opener ? m_opener(m_appcast) : QDesktopServices::openUrl(m_appcast);
  if (!opened) {
    KLOG_ERROR("ostrevin", "Could not open the update page %s", m_appcast.toString().toUtf8().constData());
    MessageBoxRequest request;
    request.icon = QMessageBox::Information;
    request.parent = parent;
    request.title = QCoreApplication::translate("UpdateChecker", "Check for Update");
    request.text = QCoreApplication::translate("UpdateChecker",
                                               "No web browser could be opened. To look for a newer version of "
                                               "Kelvo, open this address in your web browser:\n\n%1")
                       .arg(m_appcast.toString());
    Dialogs()->ShowMessageBox(request);
    return false;
  }
  return true;
}

// The address and the details stay, so another Init is enough to make checks work again.
void UpdateChecker::Cleanup() { m_initialized = false; }
