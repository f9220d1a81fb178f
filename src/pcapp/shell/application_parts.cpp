#include "pcapp/shell/application_parts.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "pcapp/camera/camera_calibration_data_manager.h"
#include "pcapp/camera/camera_image_provider.h"
#include "pcapp/camera/camera_interface.h"
#include "pcapp/camera/wincommcamera.h"
#include "pcapp/library/library.h"
#include "pcapp/player/player.h"
#include "pcapp/processing/export_controller.h"
#include "pcapp/processing/jobs/thumbnail_job_manager.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_types.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/dialog_provider.h"
#include "pcapp/shell/program_handlers.h"
#include "pcapp/shell/shell_hooks.h"
#include "pcapp/shell/viewer_parts.h"
#include "pcapp/ui/select_helper.h"
#include "util/crash_handler.h"
#include "util/user_folders.h"

namespace {

// Where the camera listener's thread reports an attached camera: the
// controller's callback while the controller lives. The lock is held during
// the call, so the controller's end waits for a call under way.
struct AttachTarget {
  std::mutex lock;
  std::function<void(std::shared_ptr<Camera>)> attached;
};

AttachTarget& TheAttachTarget() {
  // Left to the end of the process: the listener thread is never stopped.
  static AttachTarget* const target = new AttachTarget;
  return *target;
}

void OnCameraAttached(std::shared_ptr<WinCommCamera> camera, void*) {
  AttachTarget& target = TheAttachTarget();
  std::lock_guard lock(target.lock);
  if (target.attached) target.attached(std::move(camera));
}

void ListenForCameras(std::function<void(std::shared_ptr<Camera>)> attached) {
  AttachTarget& target = TheAttachTarget();
  {
    std::lock_guard lock(target.lock);
    target.attached = std::move(attached);
  }
  if (AppController* app = AppController::Instance()) {
    QObject::connect(app, &QObject::destroyed, [] {
      AttachTarget& ended = TheAttachTarget();
      std::lock_guard lock(ended.lock);
      ended.attached = nullptr;
    });
  }
  ListenForCameraAttach(&OnCameraAttached, nullptr);
}

SelectHelper* AsSelectHelper(QObject* helper) { return qobject_cast<SelectHelper*>(helper); }

QQuickItem* MainRoot() {
  AppController* app = AppController::Instance();
  AppView* view = app ? app->MainView() : nullptr;
  return view ? view->rootObject() : nullptr;
}

// The controller's exports, made with the first one as the controller's
// child: folder copies on the global pool, which the controller awaits at
// quit, and JPEG exports on the GUI thread.
ExportController* Exports() {
  static QPointer<ExportController> exports;
  if (!exports) {
    AppController* app = AppController::Instance();
    if (!app) return nullptr;
    exports = new ExportController(app, QThreadPool::globalInstance(), &ApplicationLinks::OfProcess());
  }
  return exports;
}

int StartExport(const std::vector<PictureHandle>& pictures, const QString& target, const QByteArray& prefix,
                bool jpeg) {
  AppController* app = AppController::Instance();
  ExportController* exports = Exports();
  if (!app || !exports) return -1;
  const std::filesystem::path destination = ToFilesystemPath(target);
  const std::string baseName = prefix.toStdString();
  if (jpeg) {
    return exports->ExportJpeg(pictures, destination, baseName, app, SLOT(SlotExportJPGProgress(int, float)),
                               SLOT(SlotExportFinished(int)), SLOT(SlotExportError(int)), MainRoot());
  }
  return exports->ExportLfp(pictures, destination, baseName, app, SLOT(SlotExportProgress(int, float)),
                            SLOT(SlotExportFinished(int)), SLOT(SlotExportError(int)), MainRoot());
}

// At quit: a JPEG export stops before its next picture. A folder copy goes
// on to its end, awaited with the global pool: what it wrote stays whole.
void CancelExports() {
  if (ExportController* exports = Exports()) {
    for (JpegExporter* exporter : exports->findChildren<JpegExporter*>(Qt::FindDirectChildrenOnly))
      exporter->CancelRequest();
  }
}

}  // namespace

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

void ApplicationLinks::GenerateThumbnail(const PictureHandle& picture) {
  if (m_app && picture) m_app->GenerateThumbnail(picture->GetPid());
}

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

  hooks.IsReady = [](Library& library) { return library.isReady(); };
  hooks.DeletePicture = [](Library& library, int pid) {
    if (PictureHandle picture = library.GetPicture(pid)) library.DeletePicture(picture);
  };
  hooks.IsProcessing = [](Library& library, int pid) {
    const PictureHandle picture = library.GetPicture(pid);
    return picture && picture->IsProcessing();
  };

  hooks.ListenForCameraAttach = ListenForCameras;
  hooks.CameraAttached = [](QObject* item, std::shared_ptr<Camera> camera, Library* library) {
    auto* cameraItem = qobject_cast<CameraInterface*>(item);
    QQmlEngine* engine = cameraItem ? qmlEngine(cameraItem) : nullptr;
    if (!engine) return;
    // The previews' provider joins the engine of the main view with the
    // first camera.
    auto* provider = dynamic_cast<CameraImageProvider*>(engine->imageProvider(QStringLiteral("camera")));
    if (!provider) provider = CameraImageProvider::Register(engine);
    AppController* app = AppController::Instance();
    IPictureJobs* thumbnailJobs = app ? app->GetThumbnailJobManager().get() : nullptr;
    cameraItem->CameraAttached(std::move(camera), library, provider, thumbnailJobs, &ApplicationLinks::OfProcess());
  };
  hooks.CollectCameraLogs = [](QObject* item, TarBall& tarBall) {
    if (auto* cameraItem = qobject_cast<CameraInterface*>(item)) cameraItem->CollectCameraLogs(tarBall);
  };

  hooks.StartExport = StartExport;
  hooks.CancelExports = CancelExports;

  hooks.GetSelectedPictures = [](QObject* helper) {
    std::vector<int> pids;
    if (SelectHelper* selection = AsSelectHelper(helper)) {
      std::vector<PictureHandle> pictures;
      selection->GetSelectedPictures(pictures, false);
      for (const PictureHandle& picture : pictures) pids.push_back(picture->GetPid());
    }
    return pids;
  };
  hooks.IsSelected = [](QObject* helper, QObject* item) {
    SelectHelper* selection = AsSelectHelper(helper);
    return selection && selection->IsSelected(item);
  };
  hooks.GetLastSelectedEventIndex = [](QObject* helper) {
    SelectHelper* selection = AsSelectHelper(helper);
    return selection ? selection->GetLastSelectedEventIndex() : -1;
  };

  hooks.ProcessPictures = [](AppView* view, Library* library, int kind) {
    AppController* app = AppController::Instance();
    const std::shared_ptr<ThumbnailJobManager> jobs = app ? app->GetThumbnailJobManager() : nullptr;
    if (!view || !library || !jobs) return 0;
    return library->GetBatchProcessHelper().ProcessPictures(view->rootObject(), *library, *jobs, kind);
  };
  hooks.ShowProcessPicturesDialog = [](AppView* view, bool firstUse) {
    AppController* app = AppController::Instance();
    Library* library = app ? app->GetLibrary() : nullptr;
    if (view && library) library->GetBatchProcessHelper().ShowProcessPicturesDialog(view->rootObject(), firstUse);
  };
}

int RunKelvo(int argc, char** argv) {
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
        status = app.Quit(app.StartApplicationPart1());
      }
    } catch (...) {
      escaped = std::current_exception();
    }
  }
  // Reached where the program's end keeps the full teardown, after a second
  // instance stood down, or after an exception: the application object is
  // gone (settings saved, library closed); what escaped still ends the
  // program through the crash handler.
  if (escaped) std::rethrow_exception(escaped);
  return status;
}
