/*
 * Looks up an account and starts a program under it, detached from the caller. LaunchDetached
 * collects groups, arguments and environment first, then forks twice; the grandchild runs
 * BecomeProgram, which changes identity, folder, signals and descriptors in that order and ends in
 * execve. A failure in the grandchild shows only as its exit code, 126 before the exec and 127
 * after it, which the caller does not see.
 */
#include "platform/user_launch.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {

bool LookUpLaunchIdentity(uid_t uid, LaunchIdentity& identity) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  identity.uid = entry.pw_uid;
  identity.gid = entry.pw_gid;
  identity.name = entry.pw_name;
  identity.home = entry.pw_dir ? entry.pw_dir : "";
  return true;
}

namespace {

// Runs in the grandchild, after fork: only async-signal-safe calls.
[[noreturn]] void BecomeProgram(const char* program, char* const* argv, char* const* envp, bool switchUser,
                                const LaunchIdentity& identity, const std::vector<gid_t>& groups, const char* home) {
  if (switchUser) {
    // The user id goes last: once setuid has given up root, the groups and group id can no longer
    // be changed. If one step fails the process ends, so the program never runs with a
    // half-changed identity.
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(identity.gid) != 0 || setuid(identity.uid) != 0) {
      _exit(126);
    }
  }
  // This comes after the switch, so the home folder is entered with the user's own rights.
  if (chdir(home) != 0 && chdir("/") != 0) _exit(126);
  // The service blocks and ignores signals for its own loop; the program
  // starts with the defaults.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &defaults, nullptr);
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // If the service ran with a standard descriptor closed, open may have returned 0, 1 or 2
    // itself, and closing that would undo the redirection.
    if (null > 2) close(null);
  }
  // Nothing of the service's open descriptors reaches the program.
  if (close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < 65536; ++fd) close(fd);
  }
  execve(program, argv, envp);
  _exit(127);
}

}  // namespace

bool LaunchDetached(const std::string& program, const LaunchIdentity& identity,
                    const std::vector<std::string>& environment) {
  // Everything the children need is made before fork.
  const bool switchUser = identity.uid != geteuid() || identity.gid != getegid();
  std::vector<gid_t> groups;
  if (switchUser) {
    int count = 64;
    groups.resize(static_cast<std::size_t>(count));
    // When the room is too small, getgrouplist fails and stores the needed number in `count`: with
    // 80 groups the first call fails at 64 and the second has room for 80. If that fails too, only
    // the primary group is set.
    if (getgrouplist(identity.name.c_str(), identity.gid, groups.data(), &count) < 0) {
      groups.resize(static_cast<std::size_t>(count));
      if (getgrouplist(identity.name.c_str(), identity.gid, groups.data(), &count) < 0) count = 0;
    }
    groups.resize(static_cast<std::size_t>(count));
    if (groups.empty()) groups.push_back(identity.gid);
  }
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const std::string home = identity.home.empty() ? "/" : identity.home;

  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    setsid();
    const pid_t grandchild = fork();
    // The first child exits at once, which orphans the grandchild. Not being the session's leader,
    // the grandchild cannot acquire a controlling terminal by opening one. _exit skips the exit
    // handlers and stdio buffers copied from the service.
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    BecomeProgram(program.c_str(), argv.data(), envp.data(), switchUser, identity, groups, home.c_str());
  }
  int status = 0;
  // Reaps the first child so that it does not stay a zombie. The wait is short, as that child does
  // not wait for the program.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace Platform
