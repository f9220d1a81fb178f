// The program's composition: who is built with what, and who talks to whom.
//
// Built in the order the program starts:
//   the links (ApplicationLinks), which answer nothing until the application
//     object attaches itself, and nothing again once it has gone;
//   the application object (AppController), with the program's engine
//     factory and the links: the processing pool and the engine manager;
//   the parts it calls down into (MakeProgramParts), each handed what it
//     uses: the cameras the links as their versions table (each camera thread
//     keeps it) and, at each camera, the thumbnail jobs; the exports the
//     links, whose engine manager the JPEG exports render on and which their
//     image controllers keep; the picture processing the thumbnail jobs and
//     the library's batch helper over the main view's selection; the picture
//     viewer and the player;
//   then Run: the single-instance rule, the engine's result types, start-up
//     part 1 and the library's choice (the library selection gets the links
//     for its messages), and start-up part 2 inside the controller: the
//     library, the main view and the player, the thumbnail jobs
//     (MakeThumbnailJobs: the library and the worker limit; their image
//     controllers the engine manager, the links and the jobs themselves), the
//     context properties, main.qml and the main window.
//
// The main view's QML makes the web session and the camera item; they are
// taken over in one place after each root is loaded, the controller's
// ConnectToRoot: it keeps the camera item (each attached camera reaches it
// through the cameras part, with the thumbnail jobs and the versions table)
// and calls ConnectRootParts below, where the picture viewer and the
// carousel get their host (the player, image controllers on the engine
// manager with the links and the thumbnail jobs, so a changed picture asks
// IPictureJobs for its thumbnail in one call) and the web session the
// versions table and the thumbnail jobs.
//
// Who talks to whom: the parts below the shell call up only through the
// links (IApplicationHook, ISupportedVersionsTable, ICriticalMessage) and the
// thumbnail jobs (IPictureJobs); the QML calls the controller as "app"; the
// controller calls the root's functions by name (qml_calls.h) and its parts
// through ShellParts.
//
// The links are shared: the program object, the controller, and each part
// that may outlive the controller (a camera thread, an image controller still
// held by engine work) keep them, so none is left with a dangling pointer at
// the end. The program itself ends its process at the end of its run.

#include "pcapp/shell/program.h"

#include <QObject>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "pcapp/camera/camera_calibration_data_manager.h"
#include "pcapp/jobs/thumbnail_job_manager.h"
#include "pcapp/processing/image_controller.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_types.h"
#include "pcapp/server/server_session.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/application_parts.h"
#include "pcapp/shell/camera_parts.h"
#include "pcapp/shell/dialog_provider.h"
#include "pcapp/shell/export_parts.h"
#include "pcapp/shell/processing_parts.h"
#include "pcapp/shell/program_handlers.h"
#include "pcapp/shell/viewer_parts.h"
#include "util/crash_handler.h"

Program::Program(int& argc, char** argv, std::function<void(QObject* root)> deleteWebCookies)
    : m_links(std::make_shared<ApplicationLinks>()),
      m_app(std::make_unique<AppController>(argc, argv, ProgramLfeManagerFactory(), m_links)) {
  ShellParts parts = MakeProgramParts(*m_app);
  parts.deleteWebCookies = std::move(deleteWebCookies);
  m_app->SetParts(std::move(parts));
}

Program::~Program() = default;

int Program::Run() {
  if (m_app->IsAnotherInstanceRunning()) return 0;
  RegisterLfeMetaTypes();
  m_app->SetProcessEndsAtQuit(true);
  const int status = m_app->Quit(m_app->StartApplicationPart1());
  // Everything that must last is written by now (settings, library, log) and
  // every lock is given up; the rest of the teardown would only free memory,
  // which goes with the process.
  std::fflush(nullptr);
  std::_Exit(status);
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
  ShellParts parts;
  parts.cameras = std::make_shared<CameraParts>(app, app.Links());
  parts.exports = std::make_shared<ExportParts>(app, app.GetLfeManager(), app.Links());
  parts.processing = std::make_shared<PictureProcessing>(app);
  parts.viewer = std::make_shared<ViewerParts>();
  return parts;
}

std::shared_ptr<ThumbnailJobManager> MakeThumbnailJobs(AppController& app) {
  ThumbnailJobHost host;
  host.makeController = [&app, manager = app.GetLfeManager(), links = app.Links()](const PictureHandle& picture)
      -> std::shared_ptr<ThumbnailController> {
    // Priority class 0: background work, on the jobs that make it.
    return std::make_shared<ImageController>(manager, picture, 0, links, app.GetThumbnailJobManager().get());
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
  ConnectViewerItems(root, MakeViewerHost(app, app.GetLfeManager(), app.Links()));
  // The web session the view made: its version check fills the table, its
  // uploads wait on the thumbnail jobs.
  for (ServerSession* session : root->findChildren<ServerSession*>()) {
    session->SetSupportedVersionsTable(app.Links().get());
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
    Program program(argc, argv, std::move(deleteWebCookies));
    try {
      status = program.Run();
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
