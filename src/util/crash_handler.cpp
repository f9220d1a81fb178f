#include "util/crash_handler.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <string_view>
#include <typeinfo>

#include "ground/signal_stack.h"
#include "util/crash_dump.h"
#include "util/log.h"
#include "util/user_folders.h"

extern char** environ;

namespace {

// Everything below the install functions runs inside a signal handler, maybe
// while the crashed thread held the allocator's or the logger's lock: it uses
// only async-signal-safe system calls, static buffers and lock-free atomics.

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t kSignalCount = std::size(kCrashSignals);
constexpr char kVersionText[] = "2.0.1 (130118.4280)";
constexpr std::size_t kPathCapacity = PATH_MAX;
constexpr std::size_t kIdentifierLength = 36;  // 8-4-4-4-12 hexadecimal digits

// Appends to a fixed buffer, always zero-terminated, never allocating.
class FixedText {
 public:
  FixedText(char* buffer, std::size_t capacity) : m_buffer(buffer), m_capacity(capacity) { m_buffer[0] = '\0'; }

  FixedText& Append(std::string_view text) {
    for (char c : text) {
      if (m_length + 1 >= m_capacity) {
        m_truncated = true;
        break;
      }
      m_buffer[m_length++] = c;
    }
    m_buffer[m_length] = '\0';
    return *this;
  }

  FixedText& AppendDecimal(std::int64_t value) {
    char digits[24];
    std::size_t count = 0;
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
      digits[sizeof digits - 1 - count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[sizeof digits - 1 - count++] = '-';
    return Append(std::string_view(digits + sizeof digits - count, count));
  }

  FixedText& AppendHexByte(std::uint8_t byte) {
    constexpr char kHex[] = "0123456789abcdef";
    const char pair[2] = {kHex[byte >> 4], kHex[byte & 15]};
    return Append(std::string_view(pair, 2));
  }

  const char* Text() const { return m_buffer; }
  std::size_t Length() const { return m_length; }
  bool Truncated() const { return m_truncated; }

 private:
  char* m_buffer;
  std::size_t m_capacity;
  std::size_t m_length = 0;
  bool m_truncated = false;
};

// What a crash needs, prepared by InstallCrashHandler.
struct Settings {
  char reporterPath[kPathCapacity];  // empty: the program's own folder is unknown
  char dumpFolder[kPathCapacity];
  const char* reportFlag;
  const char* productName;
};

Settings g_settings;
int g_randomFd = -1;  // /dev/urandom, for when getrandom is refused
bool g_installed = false;
struct sigaction g_previousActions[kSignalCount];
std::terminate_handler g_previousTerminate = nullptr;
std::atomic<bool> g_runningAsService{false};

// Crash-time state.
std::atomic<pid_t> g_handlingThread{0};
char g_identifier[kIdentifierLength + 1];
char g_dumpPath[kPathCapacity + kIdentifierLength + 8];
char g_argument[2 * kPathCapacity + kIdentifierLength + 64];
char g_copyBuffer[4096];
char g_reason[1024];
std::atomic<std::size_t> g_reasonLength{0};

void WriteAllRaw(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    length -= static_cast<std::size_t>(written);
  }
}

// A failure of the crash path itself, as a log line on standard error and in
// the log file. The file is appended to without the logger's locks, which the
// crashed thread may hold.
void ReportCrashFailure(const char* message, int line) {
  char buffer[512];
  FixedText text(buffer, sizeof buffer);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::string_view source = __FILE__;
  source = source.substr(source.find_last_of('/') + 1);
  text.Append("[").AppendDecimal(now.tv_sec).Append("][").Append(LogLevelName(kLogError)).Append("][crash]:\t");
  text.Append(message).Append(" (").Append(source).Append(":").AppendDecimal(line).Append(")\n");
  WriteAllRaw(STDERR_FILENO, text.Text(), text.Length());
  LogAppendFromSignalHandler(std::string_view(text.Text(), text.Length()));
}

// A version 4 GUID from the kernel's random source; without one, from the
// clock and the ids, which still differ between crashes.
void MakeIdentifier(std::uint8_t (&bytes)[16]) {
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t count = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    filled += static_cast<std::size_t>(count);
  }
  while (filled < sizeof bytes && g_randomFd >= 0) {
    const ssize_t count = ::read(g_randomFd, bytes + filled, sizeof bytes - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (filled < sizeof bytes) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t state =
        static_cast<std::uint64_t>(now.tv_sec) * 1000000007u + static_cast<std::uint64_t>(now.tv_nsec);
    state ^= static_cast<std::uint64_t>(getpid()) << 32 ^ static_cast<std::uint64_t>(gettid());
    for (std::uint8_t& byte : bytes) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      byte = static_cast<std::uint8_t>(state >> 56);
    }
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
}

void FormatIdentifier(const std::uint8_t (&bytes)[16]) {
  FixedText text(g_identifier, sizeof g_identifier);
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.Append("-");
    text.AppendHexByte(bytes[i]);
  }
}

// Writes the dump file section by section; a section's size is patched in when
// it ends, since the stack and the memory map are copied until they run out.
class DumpWriter {
 public:
  explicit DumpWriter(int fd) : m_fd(fd) {}

  void Write(const void* data, std::size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (m_ok && length > 0) {
      const ssize_t written = ::write(m_fd, bytes, length);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        m_ok = false;
        return;
      }
      bytes += written;
      length -= static_cast<std::size_t>(written);
      m_offset += static_cast<std::uint64_t>(written);
    }
  }

  // Copies memory that may end in an unmapped page. The raw system call keeps
  // memory checkers from inspecting the bytes (the stack holds their poisoned
  // guard zones), and the kernel stops at the first unreadable byte instead of
  // faulting.
  void WriteUntilUnreadable(std::uint64_t address, std::uint64_t length) {
    while (m_ok && length > 0) {
      const long written = syscall(SYS_write, m_fd, address, length);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      address += static_cast<std::uint64_t>(written);
      length -= static_cast<std::uint64_t>(written);
      m_offset += static_cast<std::uint64_t>(written);
    }
  }

  void CopyFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (;;) {
      const ssize_t count = ::read(fd, g_copyBuffer, sizeof g_copyBuffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      Write(g_copyBuffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
  }

  void BeginSection(CrashDump::SectionType type) {
    m_sectionStart = m_offset;
    const CrashDump::DumpSection section{type, 0, 0};
    Write(&section, sizeof section);
  }

  void EndSection() {
    if (!m_ok) return;
    const std::uint64_t size = m_offset - m_sectionStart - sizeof(CrashDump::DumpSection);
    const auto at = static_cast<off_t>(m_sectionStart + offsetof(CrashDump::DumpSection, size));
    if (pwrite(m_fd, &size, sizeof size, at) != static_cast<ssize_t>(sizeof size)) m_ok = false;
  }

  bool Ok() const { return m_ok; }

 private:
  int m_fd;
  bool m_ok = true;
  std::uint64_t m_offset = 0;
  std::uint64_t m_sectionStart = 0;
};

std::uint64_t StackPointer(const ucontext_t* context) {
#if defined(__x86_64__)
  return static_cast<std::uint64_t>(context->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return context->uc_mcontext.sp;
#else
  (void)context;
  return 0;
#endif
}

void WriteRegisters(DumpWriter& writer, const ucontext_t* context) {
  writer.BeginSection(CrashDump::kRegisters);
#if defined(__x86_64__)
  const CrashDump::DumpRegisters header{CrashDump::kMachineX86_64, NGREG};
  writer.Write(&header, sizeof header);
  for (int i = 0; i < NGREG; ++i) {
    const auto value = static_cast<std::uint64_t>(context->uc_mcontext.gregs[i]);
    writer.Write(&value, sizeof value);
  }
#elif defined(__aarch64__)
  const CrashDump::DumpRegisters header{CrashDump::kMachineAArch64, 34};
  writer.Write(&header, sizeof header);
  writer.Write(context->uc_mcontext.regs, 31 * sizeof(std::uint64_t));
  const std::uint64_t rest[] = {context->uc_mcontext.sp, context->uc_mcontext.pc, context->uc_mcontext.pstate};
  writer.Write(rest, sizeof rest);
#else
  (void)context;
  const CrashDump::DumpRegisters header{0, 0};
  writer.Write(&header, sizeof header);
#endif
  writer.EndSection();
}

// Writes the dump of this crash to <folder>/<new GUID>.dmp, created exclusively
// with mode 0600. Leaves the GUID in g_identifier; true when every byte was written.
bool WriteDump(int number, const siginfo_t* info, const ucontext_t* context) {
  std::uint8_t identifier[16];
  int fd = -1;
  for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
    MakeIdentifier(identifier);
    FormatIdentifier(identifier);
    FixedText path(g_dumpPath, sizeof g_dumpPath);
    path.Append(g_settings.dumpFolder).Append("/").Append(g_identifier).Append(".dmp");
    if (path.Truncated()) return false;
    do {
      fd = ::open(g_dumpPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  DumpWriter writer(fd);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  CrashDump::DumpHeader header{};
  std::memcpy(header.magic, CrashDump::kMagic, sizeof header.magic);
  header.version = CrashDump::kFormatVersion;
  header.headerSize = sizeof header;
  header.time = now.tv_sec;
  header.processId = getpid();
  header.threadId = gettid();
  std::memcpy(header.identifier, identifier, sizeof identifier);
  writer.Write(&header, sizeof header);

  writer.BeginSection(CrashDump::kSignal);
  const CrashDump::DumpSignal signal{number, info ? info->si_code : 0, info ? info->si_errno : 0,
                                     info ? info->si_pid : 0,
                                     info ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0};
  writer.Write(&signal, sizeof signal);
  writer.EndSection();

  if (const std::size_t reasonLength = g_reasonLength.load(std::memory_order_acquire)) {
    writer.BeginSection(CrashDump::kReason);
    writer.Write(g_reason, reasonLength);
    writer.EndSection();
  }

  if (context) {
    WriteRegisters(writer, context);
    writer.BeginSection(CrashDump::kStack);
    const CrashDump::DumpStack stack{StackPointer(context)};
    writer.Write(&stack, sizeof stack);
    writer.WriteUntilUnreadable(stack.start, CrashDump::kStackWindowBytes);
    writer.EndSection();
  }

  writer.BeginSection(CrashDump::kMemoryMap);
  writer.CopyFile("/proc/self/maps");
  writer.EndSection();

  const bool closed = ::close(fd) == 0;
  return writer.Ok() && closed;
}

// Marks every descriptor from 3 up close-on-exec, where the kernel cannot do
// it in one call.
void MarkDescriptorsCloseOnExec() {
  if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit limit{};
  const rlim_t end = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? std::min<rlim_t>(limit.rlim_cur, 1 << 20)
                         : 1 << 16;
  for (rlim_t fd = 3; fd < end; ++fd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// Gives the reporter /dev/null as its standard input, output and error: holding
// this program's own would keep a reader of its output waiting for an end of
// file until the reporter exits. Every other descriptor closes at the exec.
void DetachDescriptors() {
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) {
    if (null < 0) {
      ::close(fd);
    } else if (null != fd) {
      dup2(null, fd);
    }
  }
  if (null > 2) ::close(null);
  MarkDescriptorsCloseOnExec();
}

// Starts the reporter detached: a first child starts a new session and forks
// the reporter, then exits at once, so the reporter belongs to no one here and
// cannot take the terminal. _Fork runs no fork handlers, whose locks the crashed
// thread may hold. A close-on-exec pipe tells whether the exec succeeded: it
// closes without a word when it did, and carries the error when it did not.
bool StartReporter(const char* argument) {
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) return false;
  const pid_t child = _Fork();
  if (child < 0) {
    ::close(status[0]);
    ::close(status[1]);
    return false;
  }
  if (child == 0) {
    ::close(status[0]);
    if (setsid() < 0) _exit(1);
    const pid_t reporter = _Fork();
    if (reporter != 0) _exit(reporter < 0 ? 1 : 0);
    // The crashed thread's blocked signals would outlive the exec.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The status pipe must survive the standard streams' replacement below.
    int statusFd = status[1];
    if (statusFd < 3) statusFd = fcntl(statusFd, F_DUPFD_CLOEXEC, 3);
    DetachDescriptors();
    char* const arguments[] = {g_settings.reporterPath, const_cast<char*>(argument), nullptr};
    execve(g_settings.reporterPath, arguments, environ);
    const int error = errno;
    if (statusFd >= 0) WriteAllRaw(statusFd, reinterpret_cast<const char*>(&error), sizeof error);
    _exit(127);
  }
  ::close(status[1]);
  int childStatus = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &childStatus, 0);
  } while (waited < 0 && errno == EINTR);
  int error = 0;
  ssize_t count;
  do {
    count = ::read(status[0], &error, sizeof error);
  } while (count < 0 && errno == EINTR);
  ::close(status[0]);
  // With SIGCHLD ignored the first child is reaped by the kernel and cannot be
  // waited for; the pipe still tells.
  const bool childFailed = waited == child && !(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0);
  return !childFailed && count == 0;
}

// Called once a dump has been tried: starts the reporter with the dump's path.
// True tells that the crash is handled; false passes it on to the handlers that
// were in place before.
bool OnMinidumpWritten(const char* folder, const char* identifier, bool succeeded) {
  if (g_settings.reporterPath[0] == '\0') {
    ReportCrashFailure("No path to faultsender", __LINE__);
    return false;
  }
  FixedText argument(g_argument, sizeof g_argument);
  argument.Append("%").Append(g_settings.reportFlag).Append("%").Append(folder).Append("/").Append(identifier);
  argument.Append(".dmp%").Append(g_settings.productName).Append("%").Append(kVersionText).Append("%");
  if (!StartReporter(argument.Text())) {
    ReportCrashFailure("CreateProcess failed", __LINE__);
    return false;
  }
  return succeeded;
}

enum class Action { kDefault, kPrevious };

// Gives all the handled signals the action chosen for the crash, so that no
// thread enters this handler again, whichever of them it meets next.
void SetActions(Action chosen) {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (chosen == Action::kPrevious) {
      sigaction(kCrashSignals[i], &g_previousActions[i], nullptr);
    } else {
      struct sigaction action {};
      action.sa_handler = SIG_DFL;
      sigemptyset(&action.sa_mask);
      sigaction(kCrashSignals[i], &action, nullptr);
    }
  }
}

// Ends the process by `number` under its default action, from inside the
// handler. The signal is sent to this thread and unblocked here alone: on
// return from the handler every handled signal would be unblocked at once, and
// one of another kind pending for the process (a kill storm) could end it first.
[[noreturn]] void DieBy(int number) {
  tgkill(getpid(), gettid(), number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + number);  // only if the signal could not be delivered
}

// Passes the crash on to the handlers in place before ours. A fault returns to
// the faulting instruction and strikes again under the restored action, so a
// previous handler sees the fault itself. A signal that was sent (abort, kill)
// or a breakpoint, after which execution would go on, has to be raised again;
// it stays blocked until this handler returns.
void PassOn(int number, const siginfo_t* info) {
  if (info == nullptr || info->si_code <= 0 || number == SIGABRT || number == SIGTRAP) {
    if (tgkill(getpid(), gettid(), number) != 0) _exit(128 + number);
  }
}

// The first crashing thread wins the election and keeps it for good: any other
// thread that arrives here (a second crash, another thread's abort, a signal
// storm) waits with the handled signals blocked until the process ends, so
// there is one dump, one reporter and death by the first signal.
void OnCrashSignal(int number, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const pid_t self = gettid();
  pid_t handling = 0;
  if (!g_handlingThread.compare_exchange_strong(handling, self)) {
    if (handling != self) {
      for (;;) pause();
    }
    // Entered again on the thread that handles the crash (the crash path
    // itself crashed, or the crash went on after the handlers before ours let
    // it): end with the default action.
    SetActions(Action::kDefault);
    DieBy(number);
  }

  const bool written = WriteDump(number, info, static_cast<const ucontext_t*>(context));
  if (OnMinidumpWritten(g_settings.dumpFolder, g_identifier, written)) {
    SetActions(Action::kDefault);
    DieBy(number);
  }
  SetActions(Action::kPrevious);
  // A SIGPIPE raised by the failure line, held back so far, is dropped rather
  // than left to end the process before its crash does.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  const timespec noWait{0, 0};
  sigtimedwait(&pipe, nullptr, &noWait);
  PassOn(number, info);
  errno = savedErrno;
}

// Notes why the program is ending itself, for the dump that the abort below
// produces, then lets the previous handler print its usual message and abort.
void OnTerminate() {
  FixedText reason(g_reason, sizeof g_reason);
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    reason.Append("uncaught exception of type ").Append(type->name());
    try {
      throw;
    } catch (const std::exception& error) {
      reason.Append(": ").Append(error.what());
    } catch (...) {
    }
  } else {
    reason.Append("terminate called without an active exception (a pure virtual call or an explicit call)");
  }
  g_reasonLength.store(reason.Length(), std::memory_order_release);
  if (g_previousTerminate) g_previousTerminate();
  std::abort();
}

bool CopyInto(char (&field)[kPathCapacity], std::string_view text) {
  FixedText copy(field, sizeof field);
  copy.Append(text);
  return !copy.Truncated();
}

// Creates one folder; one that exists already is no failure.
bool MakeFolder(const char* path) {
  if (::mkdir(path, 0700) != 0 && errno != EEXIST) return false;
  struct stat status {};
  return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

void InstallSignalHandlers() {
  // The installing thread gets its alternate stack here; the pools give one
  // to each of their workers.
  Ground::EnsureAlternateSignalStack();
  if (!g_installed) g_randomFd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);

  struct sigaction action {};
  action.sa_sigaction = OnCrashSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int number : kCrashSignals) sigaddset(&action.sa_mask, number);
  // A failure line written to a standard error whose reader has gone must not
  // end the process by SIGPIPE instead of its crash.
  sigaddset(&action.sa_mask, SIGPIPE);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    // A second install keeps the actions found by the first, never chaining to itself.
    sigaction(kCrashSignals[i], &action, g_installed ? nullptr : &g_previousActions[i]);
  }
  const std::terminate_handler previous = std::set_terminate(OnTerminate);
  if (!g_installed) g_previousTerminate = previous;
  g_installed = true;
}

}  // namespace

void InstallCrashHandler() {
  Settings settings{};

  char ownPath[kPathCapacity];
  const ssize_t length = readlink("/proc/self/exe", ownPath, sizeof ownPath);
  const bool haveOwnPath = length > 0 && static_cast<std::size_t>(length) < sizeof ownPath;
  if (haveOwnPath) {
    const std::string_view program(ownPath, static_cast<std::size_t>(length));
    const std::string_view folder = program.substr(0, program.find_last_of('/') + 1);
    FixedText reporter(settings.reporterPath, sizeof settings.reporterPath);
    reporter.Append(folder).Append("faultsender");
    if (reporter.Truncated()) settings.reporterPath[0] = '\0';
  } else {
    KLOG_ERROR("crash", "GetModuleFileName failed");
  }

  if (haveOwnPath && IsRunningAsService()) {
    settings.productName = "KelvoService";
    settings.reportFlag = "0";
    const char* temporary = std::getenv("TMPDIR");
    if (temporary == nullptr || temporary[0] == '\0') temporary = "/tmp";
    if (!CopyInto(settings.dumpFolder, temporary)) {
      KLOG_ERROR("crash", "GetTempPath failed");
      return;
    }
    if (!MakeFolder(settings.dumpFolder)) {
      KLOG_ERROR("crash", "CreateDirectoryW failed for temp directory");
      return;
    }
  } else {
    settings.productName = "Kelvo";
    settings.reportFlag = "1";
    // Through the per-user folder's own creation, so that a fresh profile gets
    // it with its "thumbs" and "images" folders rather than as a bare parent of
    // the crash reports.
    const QString base = GetUserDataDirectory();
    if (base.isNull()) {
      KLOG_ERROR("crash", "CreateDirectoryW failed creating Kelvo directory");
      return;
    }
    if (!CopyInto(settings.dumpFolder, (ToFilesystemPath(base) / "Crash Reports").native())) {
      KLOG_ERROR("crash", "SHGetKnownFolderPath failed getting Local folder");
      return;
    }
    if (!MakeFolder(settings.dumpFolder)) {
      KLOG_ERROR("crash", "CreateDirectoryW failed creating Kelvo directory");
      return;
    }
  }

  g_settings = settings;
  // Makes the logger's current file known now, for the failure lines that
  // the crash path appends to it.
  GetLogDirectory();
  InstallSignalHandlers();
}

void SetRunningAsService(bool running) { g_runningAsService.store(running); }

bool IsRunningAsService() { return g_runningAsService.load(); }

QString GetCrashReportsDirectory() { return QString(); }
