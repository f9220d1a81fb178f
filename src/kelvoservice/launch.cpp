#include "kelvoservice/launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "platform/user_launch.h"

#ifndef KELVO_INSTALLED_APPLICATION
#define KELVO_INSTALLED_APPLICATION "/usr/bin/kelvo"
#endif

namespace KelvoService {

namespace {

// The value rule of the registered path: longer values are ignored.
constexpr std::size_t kMaxValueBytes = 1024;
// The whole file is read at most this far; a longer one is not used.
constexpr std::size_t kMaxFileBytes = 65536;

}  // namespace

std::optional<Platform::ConsoleUser> LoginManagerConsole::ActiveUser() { return Platform::ActiveConsoleUser(); }

std::string GetApplicationPath(const std::string& file, const std::string& key) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat status {};
  // Checked on the open file, so the file cannot be swapped after the check.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
      (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || status.st_size > static_cast<off_t>(kMaxFileBytes)) {
    close(fd);
    return {};
  }
  std::string content(kMaxFileBytes + 1, '\0');
  std::size_t size = 0;
  while (size < content.size()) {
    const ssize_t got = read(fd, content.data() + size, content.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  close(fd);
  if (size > kMaxFileBytes) return {};
  content.resize(size);

  std::string_view rest(content);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || line.substr(0, equals) != key) continue;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && value.back() == '\0') value.remove_suffix(1);
    if (value.size() > kMaxValueBytes) return {};
    return std::string(value);
  }
  return {};
}

std::string ApplicationProgram(const std::string& configFile) {
  std::string program = GetApplicationPath(configFile, kApplicationPathKey);
  if (program.empty()) program = KELVO_INSTALLED_APPLICATION;
  return program;
}

void LaunchApplication(IConsole& console, const std::string& configFile) {
  const std::optional<Platform::ConsoleUser> user = console.ActiveUser();
  Platform::LaunchIdentity identity;
  if (!user || !Platform::LookUpLaunchIdentity(user->uid, identity)) {
    std::fprintf(stderr, "Failed to get user token to launch application.\n");
    return;
  }
  std::printf("Launching application...\n");
  std::fflush(stdout);
  const std::optional<std::vector<std::string>> environment = Platform::UserEnvironment(*user);
  if (!environment) {
    std::fprintf(stderr, "Failed to get User Environment for App launch.\n");
    return;
  }
  // Whether the program could be started is not looked at: the service goes
  // on either way.
  Platform::LaunchDetached(ApplicationProgram(configFile), identity, *environment);
}

}  // namespace KelvoService
