#include "pcapp/shell/application_parts.h"

#include <QObject>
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
#include "pcapp/player/player.h"
#include "pcapp/processing/jobs/thumbnail_job_manager.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_types.h"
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
  parts.cameras = std::make_shared<CameraParts>(app);
  parts.exports = std::make_shared<ExportParts>(app);
  parts.processing = std::make_shared<PictureProcessing>(app);
  parts.viewer = std::make_shared<ViewerParts>();
  return parts;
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
