/*
 * Gives the tests temporary folders, a small file system that can be filled up, file and log-line
 * helpers, and child processes whose output they can inspect. A child's constructor sets up the
 * pipes and the input socket, forks and keeps only the parent's ends. From then on ReadSome alone
 * reads the pipes into the stored output; WaitForOutput and Wait call it in a loop until their
 * condition holds or their deadline passes. A descriptor of -1 means closed, and a status of -1
 * means the child has not been reaped yet.
 */
#include "util/util_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace UtilTest {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kelvo-util-XXXXXX").string();
  // mkdtemp replaces the six X in place, so `pattern` holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  fs::remove_all(m_path, ignored);
}

SmallFilesystem::SmallFilesystem(const fs::path& folder, std::size_t bytes) : m_folder(folder) {
  fs::create_directories(folder);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFilesystem::~SmallFilesystem() {
  // Detached, so that a descriptor a failed test left open does not keep it.
  if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
}

void SmallFilesystem::FillLeaving(std::size_t left) {
  struct statvfs status {};
  if (::statvfs(m_folder.c_str(), &status) != 0) throw std::system_error(errno, std::generic_category(), "statvfs");
  // f_bavail counts blocks of f_frsize bytes. With 16 free blocks of 4096 there are 65536 bytes;
  // FillLeaving(5000) writes 60536, which take 15 blocks, and one block of 4096 stays free.
  const std::size_t free = std::size_t(status.f_bavail) * status.f_frsize;
  if (free > left) WriteFile(m_folder / "filler", std::string(free - left, 'f'));
}

void UseTestUserFolders(const fs::path& home) {
  std::error_code error;
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  // Makes only the last folder, so `home` must exist already. Errors here and in the next call are
  // ignored.
  fs::create_directory(home / "runtime", error);
  fs::permissions(home / "runtime", fs::perms::owner_all, error);
  setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  // The final 0 keeps a platform that the caller's environment has already chosen.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The rule is spelled out, so no time zone database is needed: noon UTC is 07:00 in January and
  // 08:00 in July.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  setenv("LC_ALL", "C", 1);
  tzset();
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Flushing here brings out a write error, such as a full disk, that the stream's destructor
  // would swallow.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// A line feed ends a line rather than separating two: "a\n\nb\n" gives "a", "" and "b", and empty
// text gives no lines.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Takes `expected` off the front of `text`.
bool Consume(std::string_view& text, std::string_view expected) {
  if (text.substr(0, expected.size()) != expected) return false;
  text.remove_prefix(expected.size());
  return true;
}

// Takes the text up to `end` off the front of `text`, and `end` with it.
std::optional<std::string_view> ConsumeUntil(std::string_view& text, std::string_view end) {
  const std::size_t at = text.find(end);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view part = text.substr(0, at);
  text.remove_prefix(at + end.size());
  return part;
}

}  // namespace

std::optional<LogLine> ParseLogLine(std::string_view text) {
  // [time][LEVEL][module]:\tmessage (file:line)
  LogLine parsed;
  if (!Consume(text, "[")) return std::nullopt;
  const auto time = ConsumeUntil(text, "][");
  const auto level = ConsumeUntil(text, "][");
  const auto module = ConsumeUntil(text, "]:\t");
  if (!time || !AllDigits(*time) || !level || !module) return std::nullopt;
  // Searching from the end leaves parentheses and colons inside the message alone.
  const std::size_t open = text.rfind(" (");
  const std::size_t colon = text.rfind(':');
  if (open == std::string_view::npos || colon == std::string_view::npos || colon < open || !text.ends_with(")")) {
    return std::nullopt;
  }
  // The closing parenthesis checked above lies after the colon, so this length cannot wrap below
  // zero.
  const std::string_view number = text.substr(colon + 1, text.size() - colon - 2);
  if (!AllDigits(number)) return std::nullopt;
  parsed.time = std::stoll(std::string(*time));
  parsed.level = *level;
  parsed.module = *module;
  parsed.message = text.substr(0, open);
  parsed.file = text.substr(open + 2, colon - open - 2);
  parsed.line = std::stoi(std::string(number));
  return parsed;
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const std::vector<EnvironmentChange>& environment,
                           StandardOutput output, bool keepInput) {
  int outputPipe[2];
  int errors[2];
  int input[2];
  // Close-on-exec drops the original descriptors when the program starts, while the dup2 copies
  // stay open. Without it the child would hold the parent's end of its own input socket and never
  // see that input end.
  if (pipe2(outputPipe, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  if (output == StandardOutput::kClosedPipe) {
    // Closed before the fork, so that neither process holds a reading end and the child's first
    // write already meets a broken pipe.
    close(outputPipe[0]);
    outputPipe[0] = -1;
  }
  m_pid = fork();
  if (m_pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (m_pid == 0) {
    // The test programs run no threads of their own, so the child may allocate.
    if (output == StandardOutput::kDiscard) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
    } else {
      dup2(outputPipe[1], STDOUT_FILENO);
    }
    dup2(errors[1], STDERR_FILENO);
    dup2(input[1], STDIN_FILENO);
    for (const EnvironmentChange& change : environment) {
      if (change.value) {
        setenv(change.name.c_str(), change.value->c_str(), 1);
      } else {
        unsetenv(change.name.c_str());
      }
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The environment has been changed by now, so a changed PATH also decides which program is
    // found.
    execvp(argv[0], argv.data());
    // _exit skips the exit handlers and the unflushed stdio buffers copied from the test process.
    // A program that cannot be started thus shows as exit status 126.
    _exit(126);
  }
  // The parent must give up its copies of the writing ends, or reading would never reach the end
  // of the output.
  close(outputPipe[1]);
  close(errors[1]);
  close(input[1]);
  m_outputFd = output == StandardOutput::kKeep ? outputPipe[0] : -1;
  if (output == StandardOutput::kDiscard) close(outputPipe[0]);
  m_errorFd = errors[0];
  m_inputFd = input[0];
  if (!keepInput) CloseInput();
}

ChildProcess::~ChildProcess() {
  // Input ends first, so a child that reads until end of file can finish while Wait collects its
  // output.
  CloseInput();
  try {
    if (m_pid > 0) Wait();
  } catch (const std::exception&) {
  }
}

bool ChildProcess::Send(std::string_view text) {
  while (!text.empty() && m_inputFd >= 0) {
    // MSG_NOSIGNAL: a child that has gone must not end the test by SIGPIPE.
    const ssize_t sent = send(m_inputFd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return text.empty();
}

void ChildProcess::CloseInput() {
  if (m_inputFd >= 0) close(m_inputFd);
  m_inputFd = -1;
}

bool ChildProcess::ReadSome(std::chrono::steady_clock::time_point deadline) {
  // Both pipes at once: a child that fills one while we wait on the other would stall.
  pollfd fds[2] = {{m_outputFd, POLLIN, 0}, {m_errorFd, POLLIN, 0}};
  int* owners[2] = {&m_outputFd, &m_errorFd};
  std::string* sinks[2] = {&m_output, &m_errors};
  if (m_outputFd < 0 && m_errorFd < 0) return false;
  for (;;) {
    // Rounded up, so that a remaining 0.4 ms becomes a 1 ms wait and not an early timeout. It is
    // computed anew on each pass, so interruptions do not extend the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ready = poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::system_error(errno, std::generic_category(), "poll");
    if (ready > 0) break;
  }
  for (int i = 0; i < 2; ++i) {
    // poll skips negative descriptors and leaves their revents at 0. Any other event, a hang-up
    // included, leads to a read, which then reports the remaining data or the end.
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[65536];
    const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
    if (count > 0) {
      sinks[i]->append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      close(fds[i].fd);
      *owners[i] = -1;
    }
  }
  return true;
}

bool ChildProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Searches before reading, as the text may have arrived with an earlier read. The start moves
    // only on a match, so text split over two reads is still found, and a second wait for "ready"
    // needs a second "ready".
    const std::size_t found = m_output.find(text, m_searchedUpTo);
    if (found != std::string::npos) {
      m_searchedUpTo = found + text.size();
      return true;
    }
    if (!ReadSome(deadline)) return false;
  }
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
  // A child can be reaped only once, so later calls, the destructor's among them, get the stored
  // status.
  if (m_status != -1) return m_status;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (ReadSome(deadline)) {
  }
  const bool ended = m_outputFd < 0 && m_errorFd < 0;
  if (!ended) {
    // Killed before waitpid, which would otherwise block for as long as the child runs.
    kill(m_pid, SIGKILL);
    for (int* fd : {&m_outputFd, &m_errorFd}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }
  int status = 0;
  while (waitpid(m_pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  // Stored before the throw below, so the destructor does not wait again for a child already
  // reaped.
  m_status = status;
  if (!ended) throw std::runtime_error("the child's output was still open when the time ran out");
  return status;
}

// On Linux, for example, status 256 gives "exit 1" and 139, which is signal 11 with the core dump
// flag, gives "killed by signal 11".
std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

}  // namespace UtilTest
