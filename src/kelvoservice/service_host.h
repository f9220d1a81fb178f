#pragma once

// The frame of the camera service program: its two modes, the completion
// port and its loop, the stop on SIGTERM or SIGINT, the reports to systemd,
// and where the devices come from.

#include <functional>
#include <memory>
#include <string>

#include "kelvoservice/server.h"

namespace Platform {
class CompletionPort;
}

namespace KelvoService {

class IConsole;
class IDeviceBackend;

// What the program is plugged into: its devices and its console user.
struct ServicePlugs {
  std::shared_ptr<IDeviceBackend> backend;
  std::shared_ptr<IConsole> console;
};
using PlugFactory = std::function<ServicePlugs(Platform::CompletionPort& port)>;

// The settings the program takes from its environment: the socket
// "kelvocamera" in $RUNTIME_DIRECTORY (the unit's runtime folder; the first
// of several), else in /run/kelvo; the configuration file
// $KELVO_SERVICE_CONFIG, else /etc/kelvo/kelvoservice.conf.
ServerSettings SettingsFromEnvironment();

// The service body: port, plugs, monitor, server, then the completion loop
// until a stop. In service mode the crash handler is installed and systemd
// hears READY=1 once the socket listens and STOPPING=1 at a stop signal.
// Throws SystemError when start-up fails.
void ServiceMain(bool serviceMode, const ServerSettings& settings, const PlugFactory& factory);

// `main` of both service programs: "--commandline" as the only argument runs
// in the console (no service reports), anything else as a service. An error
// that reaches it is printed as "Exception: <text>" and gives exit status 1.
int ServiceProgramMain(int argc, char** argv, const PlugFactory& factory);

}  // namespace KelvoService
