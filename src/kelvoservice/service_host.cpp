#include "kelvoservice/service_host.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "kelvoservice/device.h"
#include "kelvoservice/launch.h"
#include "platform/completion_port.h"
#include "platform/system_error.h"
#include "platform/systemd_session.h"
#include "util/crash_handler.h"

namespace KelvoService {

namespace {

// Signals arrive through a descriptor on the loop, never in a handler.
int OpenStopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  if (sigprocmask(SIG_BLOCK, &stops, nullptr) != 0) throw Platform::SystemError("RegisterServiceCtrlHandler() failed.");
  const int fd = signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) throw Platform::SystemError("RegisterServiceCtrlHandler() failed.");
  return fd;
}

// Many clients each hold a descriptor: use what the system allows.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

ServerSettings SettingsFromEnvironment() {
  ServerSettings settings;
  std::string folder = "/run/kelvo";
  if (const char* runtime = std::getenv("RUNTIME_DIRECTORY"); runtime && runtime[0] != '\0') {
    folder = runtime;
    folder = folder.substr(0, folder.find(':'));
  }
  settings.socketPath = folder + "/kelvocamera";
  const char* config = std::getenv("KELVO_SERVICE_CONFIG");
  settings.configPath = config && config[0] != '\0' ? config : kDefaultConfigPath;
  return settings;
}

void ServiceMain(bool serviceMode, const ServerSettings& settings, const PlugFactory& factory) {
  signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  const int stopSignals = OpenStopSignals();
  if (serviceMode) {
    SetRunningAsService(true);
    InstallCrashHandler();
  }
  struct SignalCloser {
    int fd;
    ~SignalCloser() { close(fd); }
  } signalCloser{stopSignals};

  Platform::CompletionPort port;
  ServicePlugs plugs = factory(port);
  Server* server = nullptr;

  // The monitor exists before the scan, so no arrival between the two is
  // lost; its events are only handled in the loop, once the server exists.
  try {
    plugs.backend->StartMonitor([&server](bool added, const std::string& path) {
      std::printf("DEVICE %s\n", added ? "ADD" : "REMOVE");
      std::fflush(stdout);
      if (server) server->PostDeviceEvent(added ? kDeviceArrival : kDeviceRemoveComplete, path);
    });
  } catch (const std::exception& error) {
    // The service goes on without hot-plug.
    std::fprintf(stderr, "Excpetion on window thread: %s\n", error.what());
  }

  Server instance(port, *plugs.backend, *plugs.console, settings);
  server = &instance;
  if (!port.Watch(stopSignals, [&] {
        signalfd_siginfo info{};
        while (read(stopSignals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          if (serviceMode) Platform::NotifyServiceStopping();
          instance.Stop();
        }
      })) {
    throw Platform::SystemError("RegisterServiceCtrlHandler() failed.");
  }
  if (serviceMode) Platform::NotifyServiceReady();
  RunCompletionLoop(port);
  port.Unwatch(stopSignals);
}

int ServiceProgramMain(int argc, char** argv, const PlugFactory& factory) {
  try {
    const bool serviceMode = !(argc == 2 && std::strcmp(argv[1], "--commandline") == 0);
    ServiceMain(serviceMode, SettingsFromEnvironment(), factory);
    return 0;
  } catch (const std::exception& error) {
    // systemd must see the failure: an error that ends the service is not a
    // clean exit.
    std::fprintf(stderr, "Exception: %s\n", error.what());
    return 1;
  }
}

}  // namespace KelvoService
