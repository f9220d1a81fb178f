// kelvoservice-emulated: the camera service on emulated cameras, for tests
// only. Its control socket "emulator-control" lies beside the service socket;
// KELVO_EMULATOR_CAMERAS=<n> plugs n cameras before the start-up scan.

#include <cstdlib>
#include <filesystem>

#include "kelvoservice/emulator/emulated_backend.h"
#include "kelvoservice/service_host.h"

int main(int argc, char** argv) {
  return KelvoService::ServiceProgramMain(argc, argv, [](Platform::CompletionPort& port) {
    const std::filesystem::path folder =
        std::filesystem::path(KelvoService::SettingsFromEnvironment().socketPath).parent_path();
    auto backend =
        std::make_shared<KelvoEmulator::EmulatedBackend>(port, folder, (folder / "emulator-control").string());
    if (const char* cameras = std::getenv("KELVO_EMULATOR_CAMERAS")) {
      for (int i = std::atoi(cameras); i > 0; --i) backend->Plug();
    }
    KelvoService::ServicePlugs plugs;
    plugs.backend = backend;
    plugs.console = backend;
    return plugs;
  });
}
