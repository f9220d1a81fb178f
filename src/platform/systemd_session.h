#pragma once

// The service's side of systemd: readiness and stop reports to the service
// manager, and the user who sits at the machine (the active session of seat0).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace Platform {

// "READY=1" and "STOPPING=1" to the socket in NOTIFY_SOCKET; nothing happens
// when the variable is not set (the program was not started by systemd).
void NotifyServiceReady();
void NotifyServiceStopping();

// The active session of a seat and its user, as the login manager sees it.
struct ConsoleUser {
  uid_t uid = 0;
  std::string session;  // session id, empty when unknown
  std::string seat;     // "seat0", empty when unknown
  std::string type;     // "x11", "wayland", "tty", ... empty when unknown
  std::string display;  // the X11 display of the session, if any
};

// The user of the active session on seat0, or nothing when nobody is active
// there (or the login manager cannot be asked).
std::optional<ConsoleUser> ActiveConsoleUser();

// The environment that user's programs start with, and nothing else:
// HOME, USER, LOGNAME, SHELL and PATH from the account, XDG_RUNTIME_DIR and,
// when the session has them, XDG_SESSION_ID, XDG_SEAT, XDG_SESSION_TYPE,
// DISPLAY, WAYLAND_DISPLAY and DBUS_SESSION_BUS_ADDRESS. Nothing when the
// account does not exist.
std::optional<std::vector<std::string>> UserEnvironment(const ConsoleUser& user);

}  // namespace Platform
