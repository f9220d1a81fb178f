// The program's composition: who is built with what, and who talks to whom.
//
// The controller (AppController) is built with the engine factory and
// attaches itself to the process's links (ApplicationLinks), through which
// every part below the shell calls up: the image controllers ask for the
// main picture, the engine manager, a worker back and the player
// (IApplicationHook), and, handed the thumbnail jobs when they are built,
// ask those directly for a changed picture's thumbnail (IPictureJobs); the camera threads and the web session fill and read
// the versions table (ISupportedVersionsTable); the library selection tells
// of a critical error (ICriticalMessage). The controller itself hands the
// links to the two parts it builds in its life cycle: the library selection
// and the tutorial's image controller.
//
// The controller calls down into:
//   its own objects, directly: the library, the thumbnail job manager
//     (MakeThumbnailJobs: engine controllers on the links, each finished
//     picture told to the viewer part), the player widget;
//   the parts handed in (MakeProgramParts): the cameras (each camera thread
//     gets the job manager and the versions table), the exports (on the
//     links), the picture processing (the job manager and the library's
//     batch helper by picture id), the picture viewer and the player;
//   the main view's root (ConnectRootParts): the picture viewer and the
//     carousel get their host (the player, the engine controllers on the
//     links, the job manager), the web session the versions table and the
//     job manager.
// The QML calls the controller as "app"; the controller calls the root's
// functions by name (qml_calls.h).

#include "pcapp/shell/application_parts.h"

#include <QObject>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "pcapp/camera/camera_calibration_data_manager.h"
#include "pcapp/jobs/thumbnail_job_manager.h"
#include "pcapp/player/player.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_types.h"
#include "pcapp/server/server_session.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/camera_parts.h"
#include "pcapp/shell/dialog_provider.h"
#include "pcapp/shell/export_parts.h"
#include "pcapp/shell/processing_parts.h"
#include "pcapp/shell/program_handlers.h"
#include "pcapp/shell/viewer_parts.h"
#include "util/crash_handler.h"

ApplicationLinks& ApplicationLinks::OfProcess() {
  // Left to the end of the process: a camera thread or a late controller may
  // still hold it.
  static ApplicationLinks* const links = new ApplicationLinks;
  return *links;
}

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

void ApplicationLinks::ShowCriticalMessage(QWidget* parent, const QString& title, const QString& text) {
  ::ShowCriticalMessage(parent, title, text);
}

LfeManagerFactory ProgramLfeManagerFactory() {
  return [](std::shared_ptr<QThreadPool> pool, qint64 budget) {
    auto manager = std::make_shared<LFEManager>(nullptr, std::move(pool), budget);
    // Loads calibrate with the package backed up from the picture's camera.
    manager->SetCalibrationFactory([](const std::string& cameraFolder, LFE::ThreadPool* enginePool) {
      return std::make_unique<CameraCalibrationDataManager>(cameraFolder, enginePool);
    });
    return manager;
  };
}

ShellParts MakeProgramParts(AppController& app) {
  ApplicationLinks& links = ApplicationLinks::OfProcess();
  ShellParts parts;
  parts.cameras = std::make_shared<CameraParts>(app, &links);
  parts.exports = std::make_shared<ExportParts>(app, &links);
  parts.processing = std::make_shared<PictureProcessing>(app);
  parts.viewer = std::make_shared<ViewerParts>();
  return parts;
}

std::shared_ptr<ThumbnailJobManager> MakeThumbnailJobs(AppController& app) {
  ThumbnailJobHost host;
  host.makeController = [&app, manager = app.GetLfeManager()](const PictureHandle& picture)
      -> std::shared_ptr<ThumbnailController> {
    // Priority class 0: background work, on the jobs that make it.
    return std::make_shared<ImageController>(manager, picture, 0, &ApplicationLinks::OfProcess(),
                                             app.GetThumbnailJobManager().get());
  };
  host.pictureProcessed = [&app](const PictureHandle& picture) {
    IViewerParts* viewerParts = app.Parts().viewer.get();
    QObject* viewer = app.FindMainPicture();
    if (!viewer || !picture || !viewerParts || !viewerParts->IsPictureViewer(viewer)) return;
    if (viewerParts->ShowsPicture(viewer, *picture)) viewerParts->PictureProcessed(viewer);
  };
  return std::make_shared<ThumbnailJobManager>(app.GetLibrary(), app.Workers(), std::move(host));
}

void ConnectRootParts(AppController& app, QObject* root) {
  if (!root) return;
  // The picture view's items draw through the player and borrow a worker.
  ConnectViewerItems(root, MakeViewerHost(app, &ApplicationLinks::OfProcess()));
  // The web session the view made: its version check fills the table, its
  // uploads wait on the thumbnail jobs.
  for (ServerSession* session : root->findChildren<ServerSession*>()) {
    session->SetSupportedVersionsTable(&ApplicationLinks::OfProcess());
    session->SetPictureJobs(app.GetThumbnailJobManager());
  }
}

int RunKelvo(int argc, char** argv, std::function<void(QObject* root)> deleteWebCookies) {
  InstallCrashHandler();
  std::set_new_handler(OnOutOfMemory);
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--log-dialogs") SetDialogProvider(MakeLoggingDialogProvider());
  }
  int status = 0;
  std::exception_ptr escaped;
  {
    AppController app(argc, argv, ProgramLfeManagerFactory());
    ShellParts parts = MakeProgramParts(app);
    parts.deleteWebCookies = std::move(deleteWebCookies);
    app.SetParts(std::move(parts));
    try {
      if (!app.IsAnotherInstanceRunning()) {
        RegisterLfeMetaTypes();
        app.SetProcessEndsAtQuit(true);
        status = app.Quit(app.StartApplicationPart1());
        // Everything that must last is written by now (settings, library,
        // log) and every lock is given up; the rest of the teardown would
        // only free memory, which goes with the process.
        std::fflush(nullptr);
        std::_Exit(status);
      }
    } catch (...) {
      escaped = std::current_exception();
    }
  }
  // Reached after a second instance stood down, or after an exception: the
  // application object is gone (settings saved, library closed); what
  // escaped still ends the program through the crash handler.
  if (escaped) std::rethrow_exception(escaped);
  return status;
}
