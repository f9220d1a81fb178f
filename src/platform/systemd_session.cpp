/*
 * Reports the service's state to systemd, and works out who sits at seat0 and which environment
 * that user's programs get. ActiveConsoleUser asks the login manager, and its result feeds
 * UserEnvironment, which adds the account's entries and looks for sockets in the runtime folder. A
 * session field that could not be read stays empty, and its variable is then left out.
 */
#include "platform/systemd_session.h"

#include <pwd.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>

namespace Platform {

void NotifyServiceReady() { sd_notify(0, "READY=1"); }

void NotifyServiceStopping() { sd_notify(0, "STOPPING=1"); }

namespace {

// Takes over a string that sd-login allocated: copies it, then frees it. Null gives an empty
// string.
std::string TakeText(char* text) {
  std::string result = text ? text : "";
  std::free(text);
  return result;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

}  // namespace

std::optional<ConsoleUser> ActiveConsoleUser() {
  char* session = nullptr;
  uid_t uid = 0;
  if (sd_seat_get_active("seat0", &session, &uid) < 0 || session == nullptr) {
    std::free(session);
    return std::nullopt;
  }
  ConsoleUser user;
  user.uid = uid;
  user.session = TakeText(session);
  user.seat = "seat0";
  char* text = nullptr;
  if (sd_session_get_type(user.session.c_str(), &text) >= 0) user.type = TakeText(text);
  text = nullptr;
  if (sd_session_get_display(user.session.c_str(), &text) >= 0) user.display = TakeText(text);
  return user;
}

std::optional<std::vector<std::string>> UserEnvironment(const ConsoleUser& user) {
  passwd entry{};
  passwd* found = nullptr;
  // The pointers in `entry` lead into this buffer, so it has to live until the environment below
  // has been copied out. An entry too large for it makes getpwuid_r fail, which gives nothing, as
  // for an unknown account.
  std::vector<char> buffer(16384);
  if (getpwuid_r(user.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  // For uid 1000 this is /run/user/1000, and the sockets looked for below are
  // /run/user/1000/wayland-0 and /run/user/1000/bus.
  const std::string runtime = "/run/user/" + std::to_string(user.uid);
  std::vector<std::string> environment = {
      std::string("HOME=") + entry.pw_dir,
      std::string("USER=") + entry.pw_name,
      std::string("LOGNAME=") + entry.pw_name,
      std::string("SHELL=") + (entry.pw_shell && entry.pw_shell[0] ? entry.pw_shell : "/bin/sh"),
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "XDG_RUNTIME_DIR=" + runtime,
  };
  if (!user.session.empty()) environment.push_back("XDG_SESSION_ID=" + user.session);
  if (!user.seat.empty()) environment.push_back("XDG_SEAT=" + user.seat);
  if (!user.type.empty()) environment.push_back("XDG_SESSION_TYPE=" + user.type);
  if (!user.display.empty()) environment.push_back("DISPLAY=" + user.display);
  if (user.type == "wayland" && Exists(runtime + "/wayland-0")) environment.push_back("WAYLAND_DISPLAY=wayland-0");
  if (Exists(runtime + "/bus")) environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
  return environment;
}

}  // namespace Platform
