// kelvoservice: the camera service, on the machine's sg devices and the login
// manager's console user.

#include "kelvoservice/launch.h"
#include "kelvoservice/linux_devices.h"
#include "kelvoservice/service_host.h"

int main(int argc, char** argv) {
  return KelvoService::ServiceProgramMain(argc, argv, [](Platform::CompletionPort& port) {
    KelvoService::ServicePlugs plugs;
    plugs.backend = std::make_unique<KelvoService::LinuxDeviceBackend>(port);
    plugs.console = std::make_unique<KelvoService::LoginManagerConsole>();
    return plugs;
  });
}
