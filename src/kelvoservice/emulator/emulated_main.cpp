// kelvoservice-emulated: the camera service on emulated cameras, for tests
// only. Its control socket "emulator-control" lies beside the service socket.

#include <filesystem>

#include "kelvoservice/emulator/emulated_backend.h"
#include "kelvoservice/service_host.h"

int main(int argc, char** argv) {
  return KelvoService::ServiceProgramMain(argc, argv, [](Platform::CompletionPort& port) {
    const std::filesystem::path folder =
        std::filesystem::path(KelvoService::SettingsFromEnvironment().socketPath).parent_path();
    auto backend =
        std::make_shared<KelvoEmulator::EmulatedBackend>(port, folder, (folder / "emulator-control").string());
    KelvoService::ServicePlugs plugs;
    plugs.backend = backend;
    plugs.console = backend;
    return plugs;
  });
}
