#pragma once

// Starting the desktop application for the user at the machine when a camera
// arrives and no application is connected.

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/systemd_session.h"

namespace KelvoService {

// Who sits at the machine: the login manager in the shipped service; tests
// set it through the emulator's control socket.
class IConsole {
 public:
  virtual ~IConsole() = default;
  virtual std::optional<Platform::ConsoleUser> ActiveUser() = 0;
};

class LoginManagerConsole : public IConsole {
 public:
  std::optional<Platform::ConsoleUser> ActiveUser() override;
};

// The service's configuration file in the system configuration folder.
constexpr const char* kDefaultConfigPath = "/etc/kelvo/kelvoservice.conf";
// Its key naming the program to start.
constexpr const char* kApplicationPathKey = "ApplicationPath";

// The value of `key=value` in `file`, or an empty text: when the file cannot
// be read, is not owned by the service's own user or can be written by anyone
// else (what it names runs as the console user), when the key is missing, or
// when the value is longer than 1024 bytes.
std::string GetApplicationPath(const std::string& file, const std::string& key);

// The program GetApplicationPath names, else the installed application.
std::string ApplicationProgram(const std::string& configFile);

// Starts the application once for the console user, in that user's session
// environment; prints why on standard error when it cannot, and never raises.
void LaunchApplication(IConsole& console, const std::string& configFile);

}  // namespace KelvoService
