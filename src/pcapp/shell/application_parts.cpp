/*
 * Forwards calls from the lower parts to the controller, and gives an empty answer or does nothing
 * once the link is cut. Two pointers to the same controller are kept: m_app is read without the
 * lock, for GUI-thread calls, while m_versionsTable is read only under it. DetachVersionsTable can
 * therefore cut off the camera threads while the GUI-thread calls still reach the controller.
 */
#include "pcapp/shell/application_parts.h"

#include <memory>
#include <mutex>

#include "pcapp/jobs/thumbnail_job_manager.h"
#include "pcapp/player/player.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/dialog_provider.h"

void ApplicationLinks::Attach(AppController* app) {
  std::lock_guard lock(m_versionsLock);
  m_app = app;
  m_versionsTable = app;
}

void ApplicationLinks::DetachVersionsTable() {
  std::lock_guard lock(m_versionsLock);
  m_versionsTable = nullptr;
}

void ApplicationLinks::Detach() {
  std::lock_guard lock(m_versionsLock);
  m_app = nullptr;
  m_versionsTable = nullptr;
}

QObject* ApplicationLinks::FindMainPicture() const { return m_app ? m_app->FindMainPicture() : nullptr; }

std::shared_ptr<LFEManager> ApplicationLinks::GetLfeManager() const {
  return m_app ? m_app->GetLfeManager() : nullptr;
}

void ApplicationLinks::ReleaseWorker() {
  // The shared pointer made in the condition keeps the manager alive until ReleaseWorker has
  // returned.
  if (const std::shared_ptr<ThumbnailJobManager> jobs = m_app ? m_app->GetThumbnailJobManager() : nullptr)
    jobs->ReleaseWorker();
}

IPlayer* ApplicationLinks::CurrentPlayer() const { return m_app ? qobject_cast<Player*>(m_app->GetPlayer()) : nullptr; }

void ApplicationLinks::SetSupportedVersions(const QString& table, bool merge, bool save) {
  // Held through the call, so the controller's end waits for a call under way.
  std::lock_guard lock(m_versionsLock);
  if (m_versionsTable) m_versionsTable->SetSupportedVersions(table, merge, save);
}

int ApplicationLinks::CheckCameraVersion(const QString& version) const {
  std::lock_guard lock(m_versionsLock);
  return m_versionsTable ? m_versionsTable->CheckCameraVersion(version) : 0;
}

// Does not go through m_app, so it works detached too.
void ApplicationLinks::ShowCriticalMessage(QWidget* parent, const QString& title, const QString& text) {
  ::ShowCriticalMessage(parent, title, text);
}
