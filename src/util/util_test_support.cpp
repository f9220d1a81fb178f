#include "util/util_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace UtilTest {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kelvo-util-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(m_path, ignored);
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
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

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
  const std::size_t open = text.rfind(" (");
  const std::size_t colon = text.rfind(':');
  if (open == std::string_view::npos || colon == std::string_view::npos || colon < open || !text.ends_with(")")) {
    return std::nullopt;
  }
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
                           bool keepOutput) {
  int output[2];
  int errors[2];
  if (pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  m_pid = fork();
  if (m_pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (m_pid == 0) {
    // The test programs run no threads of their own, so the child may allocate.
    if (keepOutput) {
      dup2(output[1], STDOUT_FILENO);
    } else {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
    }
    dup2(errors[1], STDERR_FILENO);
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
    execvp(argv[0], argv.data());
    _exit(126);
  }
  close(output[1]);
  close(errors[1]);
  m_outputFd = output[0];
  m_errorFd = errors[0];
}

ChildProcess::~ChildProcess() {
  try {
    if (m_pid > 0) Wait();
  } catch (const std::exception&) {
  }
}

int ChildProcess::Wait() {
  if (m_status != -1) return m_status;
  // Both pipes at once: a child that fills one while we wait on the other would stall.
  pollfd fds[2] = {{m_outputFd, POLLIN, 0}, {m_errorFd, POLLIN, 0}};
  std::string* sinks[2] = {&m_output, &m_errors};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(m_pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  m_status = status;
  return status;
}

void ChildProcess::Signal(int signal) {
  if (m_status == -1) kill(m_pid, signal);
}

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

}  // namespace UtilTest
