/*
 * Runs a service program as a child process in a temporary folder of its own and lets a test watch
 * it from outside, through a notification socket, the emulator's control socket, client
 * connections, captured output and /proc. The Daemon constructor binds the notification socket and
 * then forks. A test calls WaitReady before Connect, since READY=1 comes once the service listens,
 * and ends with Terminate or WaitExit, which reap the child; the destructor kills one that is
 * still running. Notifications read on the way are kept for SawStopping. The free functions carry
 * files, a FIFO and whole protocol messages over raw descriptors.
 */
#include "kelvoservice/service_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/local_socket.h"

namespace ServiceTest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kelvoservice-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
  // mkdtemp makes the folder with mode 0700; other accounts must be able to pass through it to
  // reach the service's socket.
  chmod(m_path.c_str(), 0755);
}

TempDir::~TempDir() {
  std::error_code error;
  // The overload with an error code does not throw on a failed removal, which matters in a
  // destructor.
  fs::remove_all(m_path, error);
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A file that does not exist reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Bytes not given stay zero. The list must not be longer than the block, as the copy does not
// check.
PipeProtocol::CommandBlock Block(std::initializer_list<std::uint8_t> bytes) {
  PipeProtocol::CommandBlock block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

std::vector<std::uint8_t> PathBytes(const std::string& path) {
  std::vector<std::uint8_t> bytes(path.begin(), path.end());
  bytes.push_back(0);
  return bytes;
}

namespace {

// Never negative, because poll takes a negative timeout as "wait for ever": 1500 ms ahead gives
// 1500, a deadline 20 ms past gives 0.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Daemon::Daemon() : Daemon(Options{}) {}

Daemon::Daemon(Options options) {
  // Only the default folder is created; a given one is used as it stands, so a test can name one
  // that is missing.
  m_runtime = options.runtimeFolder.empty() ? m_dir.Path() / "run" : options.runtimeFolder;
  if (options.runtimeFolder.empty()) fs::create_directory(m_runtime);
  const std::string notifyPath = (m_dir.Path() / "notify").string();
  m_notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, notifyPath.c_str(), sizeof address.sun_path - 1);
  if (bind(m_notify, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind the notification socket");
  }
  const std::string program = options.program.empty() ? KELVO_SERVICE_EMULATED : options.program;
  std::vector<std::string> arguments = {program};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  // Built from nothing rather than inherited, so the caller's own settings cannot change a test;
  // only the names in the loop below are passed on when set.
  std::vector<std::string> environment = {
      "NOTIFY_SOCKET=" + notifyPath,
      "RUNTIME_DIRECTORY=" + m_runtime.string(),
      "KELVO_SERVICE_CONFIG=" + (m_dir.Path() / "kelvoservice.conf").string(),
      "TMPDIR=" + m_dir.Path().string(),
      "PATH=/usr/bin:/bin",
  };
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "HOME", "USER"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> argv;
  // argv and envp point into these strings, so neither vector may change from here until execve.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string out = (m_dir.Path() / "stdout.txt").string();
  const std::string err = (m_dir.Path() / "stderr.txt").string();
  m_pid = fork();
  if (m_pid == 0) {
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(outFd, 1);
    dup2(errFd, 2);
    // The signal mask survives execve, so anything blocked in the test process would stay blocked
    // in the service.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // This descriptor becomes readable when the child ends, so one poll can wait for the exit and a
  // notification together.
  m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
}

Daemon::~Daemon() {
  // WaitExit sets m_pid to -1 after reaping, so a process number that may already belong to
  // another process is not signalled.
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_control >= 0) close(m_control);
  if (m_pidfd >= 0) close(m_pidfd);
  if (m_notify >= 0) close(m_notify);
}

// Returns at most one message; an empty result means that the time ran out or the process ended
// with nothing left to read. Reading comes before polling, so a limit of 0 still picks up what is
// queued.
std::vector<std::string> Daemon::ReadNotifications(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  std::vector<std::string> got;
  for (;;) {
    char buffer[4096];
    const ssize_t size = recv(m_notify, buffer, sizeof buffer, 0);
    if (size > 0) {
      got.emplace_back(buffer, static_cast<std::size_t>(size));
      m_notifications.push_back(got.back());
      return got;
    }
    pollfd fds[2] = {{m_notify, POLLIN, 0}, {m_pidfd, POLLIN, 0}};
    const int ready = poll(fds, 2, RemainingMs(deadline));
    if (ready <= 0) return got;
    if ((fds[1].revents & POLLIN) && !(fds[0].revents & POLLIN)) return got;
  }
}

bool Daemon::WaitReady(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    const std::vector<std::string> got = ReadNotifications(std::chrono::milliseconds(RemainingMs(deadline)));
    if (got.empty()) return false;
    if (got.back().find("READY=1") != std::string::npos) return true;
  }
  return false;
}

bool Daemon::SawStopping() {
  while (!ReadNotifications(std::chrono::milliseconds(0)).empty()) {
  }
  // Searches all messages so far, including those that WaitReady took from the socket.
  for (const std::string& message : m_notifications) {
    if (message.find("STOPPING=1") != std::string::npos) return true;
  }
  return false;
}

// The connection is opened at first use and kept. Failures come back as text beginning with
// "error", so a comparison with "ok" fails with the reason visible.
std::string Daemon::Control(const std::string& line) {
  if (m_control < 0) {
    m_control = Platform::ConnectToLocalSocket((m_runtime / "emulator-control").string());
    if (m_control < 0) return "error cannot connect";
    timeval limit{20, 0};
    setsockopt(m_control, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  const std::string request = line + "\n";
  if (send(m_control, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return "error cannot send";
  }
  std::string reply;
  char c;
  // One byte at a time, so nothing after the newline is taken from the next reply; "ok
  // emulated/sg0\n" returns without its newline.
  while (recv(m_control, &c, 1, 0) == 1) {
    if (c == '\n') return reply;
    reply += c;
  }
  return "error no reply";
}

std::optional<int> Daemon::WaitExit(std::chrono::milliseconds limit) {
  pollfd fd{m_pidfd, POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
  int status = 0;
  if (waitpid(m_pid, &status, 0) != m_pid) return std::nullopt;
  m_pid = -1;
  return status;
}

std::optional<int> Daemon::Terminate(std::chrono::milliseconds limit) {
  // After the child has been reaped m_pid is -1, and kill(-1) would signal every process the test
  // may signal.
  if (m_pid <= 0) return std::nullopt;
  kill(m_pid, SIGTERM);
  return WaitExit(limit);
}

int Daemon::Connect() const {
  const int fd = Platform::ConnectToLocalSocket(SocketPath());
  if (fd >= 0) {
    timeval limit{20, 0};
    // A reply that never comes ends the read after 20 seconds instead of hanging the test. The
    // caller closes the descriptor.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  return fd;
}

std::string Daemon::Output() const { return ReadFile(m_dir.Path() / "stdout.txt"); }
std::string Daemon::Errors() const { return ReadFile(m_dir.Path() / "stderr.txt"); }

long Daemon::ResidentKiB() const {
  std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The 6 skips "VmRSS:", and atol passes over the blanks before the number.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

std::optional<std::string> ReadFifo(const fs::path& path, std::chrono::milliseconds limit) {
  // Non-blocking, so the open does not wait for a writer; poll reports no
  // hang-up before a writer has come.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + limit;
  std::string text;
  bool writerSeen = false;
  for (;;) {
    pollfd poller{fd, POLLIN, 0};
    if (poll(&poller, 1, RemainingMs(deadline)) <= 0) break;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      writerSeen = true;
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 && writerSeen) {
      close(fd);
      return text;
    } else if (got == 0) {
      break;
    }
  }
  close(fd);
  return std::nullopt;
}

bool SendAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t done = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // A signal before any byte was sent is no error. A short send moves the offset on, and the
    // loop sends the rest.
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    sent += static_cast<std::size_t>(done);
  }
  return true;
}

namespace {

bool ReceiveExactly(int fd, std::uint8_t* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t done = recv(fd, buffer + got, size - got, 0);
    if (done < 0 && errno == EINTR) continue;
    // Zero is the end of the stream, and a timeout is negative; both fail even after part of the
    // data. A size of 0 succeeds without a read, as a message with no body needs.
    if (done <= 0) return false;
    got += static_cast<std::size_t>(done);
  }
  return true;
}

}  // namespace

std::optional<PipeProtocol::Message> ReceiveMessage(int fd) {
  std::uint8_t header[PipeProtocol::kHeaderSize];
  if (!ReceiveExactly(fd, header, sizeof header)) return std::nullopt;
  PipeProtocol::Message message{PipeProtocol::DecodeHeader(header), {}};
  // Checked before the resize, so a wrong length cannot cause a huge allocation.
  if (message.header.length > PipeProtocol::kMaxDataSize) return std::nullopt;
  message.body.resize(message.header.length);
  if (!ReceiveExactly(fd, message.body.data(), message.body.size())) return std::nullopt;
  return message;
}

bool ReceivesEndOfStream(int fd) {
  std::uint8_t byte;
  ssize_t got;
  do {
    got = recv(fd, &byte, 1, 0);
  } while (got < 0 && errno == EINTR);
  // A received byte gives 1 and a timeout -1, so only an orderly close counts.
  return got == 0;
}

}  // namespace ServiceTest
