#pragma once

// What the parts below the shell call up to, as the interfaces their folders
// declare: ApplicationLinks, handed to each part the shell builds (image
// controllers and exports, the library selection's list, the web session,
// each camera's thread). The program object (program.h) says who talks to
// whom.

#include <memory>
#include <mutex>

#include "pcapp/library/critical_message.h"
#include "pcapp/processing/application_hook.h"
#include "pcapp/server/supported_versions_table.h"

class AppController;
class QObject;

// Answered by the application controller while it is attached: nothing (none,
// 0, every version passes) before it is built and after it has gone, so a
// part that outlives it finds no dangling controller. Held by shared
// pointer: the program object, the controller and each part that may outlive
// the controller (a camera thread, an image controller) keep it.
class ApplicationLinks final : public IApplicationHook, public ISupportedVersionsTable, public ICriticalMessage {
 public:
  // GUI thread. The versions table is let go first, when the controller
  // starts to go: a camera thread may still ask then.
  void Attach(AppController* app);
  void DetachVersionsTable();
  void Detach();

  // The image controllers' operations; GUI thread.
  QObject* FindMainPicture() const override;
  std::shared_ptr<LFEManager> GetLfeManager() const override;
  void ReleaseWorker() override;
  IPlayer* CurrentPlayer() const override;

  // Any thread.
  void SetSupportedVersions(const QString& table, bool merge, bool save) override;
  int CheckCameraVersion(const QString& version) const override;

  // Through the shell's dialogs, like every other message.
  void ShowCriticalMessage(QWidget* parent, const QString& title, const QString& text) override;

 private:
  AppController* m_app = nullptr;  // written on the GUI thread under m_versionsLock
  AppController* m_versionsTable = nullptr;  // guarded by m_versionsLock
  mutable std::mutex m_versionsLock;
};
