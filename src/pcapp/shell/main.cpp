// The program kelvo: crash and allocation handlers, the application object,
// the single-instance rule, then the start-up phases and their event loop.

#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include <QCoreApplication>
#include <QQmlEngine>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include "pcapp/camera/camera_calibration_data_manager.h"
#include "pcapp/camera/camera_image_provider.h"
#include "pcapp/camera/camera_interface.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_types.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/dialog_provider.h"
#include "pcapp/shell/program_handlers.h"
#include "pcapp/shell/shell_hooks.h"
#include "pcapp/shell/viewer_parts.h"
#include "pcapp/ui/thumbnail_job_manager.h"
#include "pcapp/ui/web_profiles.h"
#include "util/crash_handler.h"

namespace {

// The parts of the application this program links, behind the hooks the
// controller calls; tests set their own.
void InstallApplicationParts() {
  ShellHooks& hooks = GetShellHooks();
  hooks.CreateLfeManager = [](std::shared_ptr<QThreadPool> pool, qint64 budget) {
    auto manager = std::make_shared<LFEManager>(nullptr, std::move(pool), budget);
    // Loads calibrate with the package backed up from the picture's camera.
    manager->SetCalibrationFactory([](const std::string& cameraFolder, LFE::ThreadPool* enginePool) {
      return std::make_unique<CameraCalibrationDataManager>(cameraFolder, enginePool);
    });
    return manager;
  };
  hooks.RegisterLfeMetaTypes = [] { RegisterLfeMetaTypes(); };
  InstallViewerParts();
  SetThumbnailJobHooks(hooks);
  hooks.CameraAttached = [](QObject* item, std::shared_ptr<Camera> camera, Library* library) {
    auto* cameraItem = qobject_cast<CameraInterface*>(item);
    QQmlEngine* engine = cameraItem ? qmlEngine(cameraItem) : nullptr;
    if (!engine) return;
    // The previews' provider joins the engine of the main view with the
    // first camera.
    auto* provider = dynamic_cast<CameraImageProvider*>(engine->imageProvider(QStringLiteral("camera")));
    if (!provider) provider = CameraImageProvider::Register(engine);
    AppController* app = AppController::Instance();
    QObject* thumbnailJobs = app ? static_cast<QObject*>(app->GetThumbnailJobManager().get()) : nullptr;
    cameraItem->CameraAttached(std::move(camera), library, provider, thumbnailJobs);
  };
  hooks.CollectCameraLogs = [](QObject* item, TarBall& tarBall) {
    if (auto* cameraItem = qobject_cast<CameraInterface*>(item)) cameraItem->CollectCameraLogs(tarBall);
  };
}

}  // namespace

int main(int argc, char** argv) {
  // The embedded browser shares the views' graphics contexts; both must be
  // set up before the application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QtWebEngineQuick::initialize();
  GetShellHooks().DeleteWebCookies = DeleteWebProfileCookies;
  InstallApplicationParts();
  InstallCrashHandler();
  std::set_new_handler(OnOutOfMemory);
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--log-dialogs") SetDialogProvider(MakeLoggingDialogProvider());
  }
  int status = 0;
  std::exception_ptr escaped;
  {
    AppController app(argc, argv);
    try {
      if (!app.IsAnotherInstanceRunning()) {
        if (const ShellHooks& hooks = GetShellHooks(); hooks.RegisterLfeMetaTypes) hooks.RegisterLfeMetaTypes();
        status = app.StartApplicationPart1();
      }
    } catch (...) {
      escaped = std::current_exception();
    }
  }
  // The application object is gone (settings saved, library closed); what
  // escaped still ends the program through the crash handler.
  if (escaped) std::rethrow_exception(escaped);
  return status;
}
