// The program kelvo: crash and allocation handlers, the application object,
// the single-instance rule, then the start-up phases and their event loop.

#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include "pcapp/camera/camera_calibration_data_manager.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_types.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/dialog_provider.h"
#include "pcapp/shell/program_handlers.h"
#include "pcapp/shell/shell_hooks.h"
#include "pcapp/shell/viewer_parts.h"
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
}

}  // namespace

int main(int argc, char** argv) {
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
