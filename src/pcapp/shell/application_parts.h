#pragma once

// The program's entry and its composition: the application controller, what
// it is built with, and every part it calls down into or hands in; then the
// start-up phases and their event loop. The program kelvo is only this call;
// the acceptance test runs it in a child process of its own.
//
// Here too is what the parts below the shell call up to, as the interfaces
// their folders declare: ApplicationLinks, handed to each part the shell
// builds (image controllers and exports, the library selection's list, the
// web session, each camera's thread). application_parts.cpp says who talks to
// whom.

#include <functional>
#include <memory>
#include <mutex>

#include "pcapp/library/critical_message.h"
#include "pcapp/processing/application_hook.h"
#include "pcapp/server/supported_versions_table.h"
#include "pcapp/shell/shell_parts.h"

class AppController;
class QObject;
class ThumbnailJobManager;

// Answered by the application controller while it is attached: nothing (none,
// 0, every version passes) before it is built and after it has gone, so a
// part that outlives it finds no dangling controller. One for the process,
// never deleted.
class ApplicationLinks final : public IApplicationHook, public ISupportedVersionsTable, public ICriticalMessage {
 public:
  static ApplicationLinks& OfProcess();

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
  ApplicationLinks() = default;

  AppController* m_app = nullptr;  // written on the GUI thread under m_versionsLock
  AppController* m_versionsTable = nullptr;  // guarded by m_versionsLock
  mutable std::mutex m_versionsLock;
};

// The program's engine task manager: on the processing pool, calibrating
// with the package backed up from each picture's camera.
LfeManagerFactory ProgramLfeManagerFactory();
// Every part the controller calls down into, as the program has them (all
// but the browser's cookies, which only the program kelvo links).
ShellParts MakeProgramParts(AppController& app);
// The controller's thumbnail job manager over its library, with its worker
// limit; built in start-up part 2.
std::shared_ptr<ThumbnailJobManager> MakeThumbnailJobs(AppController& app);
// Hands the parts the main view's root made what they call: the picture
// viewers and carousels their host, the web sessions the versions table and
// the thumbnail jobs. After each root is loaded; nothing without a root.
void ConnectRootParts(AppController& app, QObject* root);

// The whole program: crash and allocation handlers, the application object
// with its parts, the single-instance rule, the start-up phases. A session
// ends the process with its status once its end has run (without freeing
// the scene); a second instance, or an exception, answers the status.
// `deleteWebCookies` forgets the embedded browser's cookies.
int RunKelvo(int argc, char** argv, std::function<void(QObject* root)> deleteWebCookies = {});
