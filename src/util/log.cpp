#include "util/log.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <locale>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "util/user_folders.h"

namespace {

namespace fs = std::filesystem;

// A log file larger than this at the first write of a process becomes the old
// generation; a running process never rotates.
constexpr std::uintmax_t kRotateAboveBytes = 5242880;
constexpr std::size_t kLineCapBytes = 4096;
constexpr std::size_t kFirstFormatBuffer = 1024;
// How often a writer checks that its descriptor is still the file the path
// names: every this many lines, or after this long, whichever comes first.
constexpr unsigned kLinesBetweenChecks = 64;
constexpr std::chrono::seconds kTimeBetweenChecks{1};
// Log files are private to their user: they hold paths, picture and account names.
constexpr mode_t kLogFileMode = 0600;

using ModuleFilter = std::vector<std::string>;

fs::filesystem_error FileError(const char* what, const fs::path& path, int error) {
  return fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

// The current log file's path, for LogAppendFromSignalHandler: a sequence lock
// over atomic characters, so that a reader in a signal handler never waits and
// never takes a half-replaced path for a whole one.
class SignalSafePath {
 public:
  // One writer at a time (the logger's lock). A path too long for the buffer
  // is published as none.
  // The text is stored with release and read with acquire: a reader that
  // sees any part of a new path then sees the odd sequence number before it.
  void Publish(const std::string& path) {
    const unsigned sequence = m_sequence.load(std::memory_order_relaxed);
    m_sequence.store(sequence + 1, std::memory_order_relaxed);
    const std::size_t length = path.size() < kCapacity ? path.size() : 0;
    for (std::size_t i = 0; i < length; ++i) m_text[i].store(path[i], std::memory_order_release);
    m_length.store(length, std::memory_order_release);
    m_sequence.store(sequence + 2, std::memory_order_release);
  }

  // Copies the path with its terminating zero; false when there is none or it
  // is being replaced right now (the replacing thread may be the one reading).
  bool Read(char (&path)[PATH_MAX]) const {
    for (int attempt = 0; attempt < 16; ++attempt) {
      const unsigned before = m_sequence.load(std::memory_order_acquire);
      if (before % 2 != 0) continue;
      const std::size_t length = m_length.load(std::memory_order_acquire);
      for (std::size_t i = 0; i < length; ++i) path[i] = m_text[i].load(std::memory_order_acquire);
      path[length] = '\0';
      if (m_sequence.load(std::memory_order_relaxed) == before) return length > 0;
    }
    return false;
  }

 private:
  static constexpr std::size_t kCapacity = PATH_MAX;
  std::atomic<unsigned> m_sequence{0};  // odd while a path is being written
  std::atomic<std::size_t> m_length{0};
  std::atomic<char> m_text[kCapacity] = {};
};

constinit SignalSafePath g_signalSafePath;

// Keeps a write to a closed pipe from ending the process: SIGPIPE is blocked
// for the calling thread while the guard lives, and one raised meanwhile is
// taken off again before the thread's mask is restored. The process-wide
// disposition is left alone; a SIGPIPE that was pending before stays pending.
class PipeSignalGuard {
 public:
  PipeSignalGuard() {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    sigset_t pending;
    m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  PipeSignalGuard(const PipeSignalGuard&) = delete;
  PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;
  ~PipeSignalGuard() {
    if (!m_wasPending) {
      const timespec noWait{0, 0};
      while (sigtimedwait(&m_pipe, nullptr, &noWait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
  }

 private:
  sigset_t m_pipe;
  sigset_t m_previous;
  bool m_wasPending = false;
};

// Appends lines to one file. Each line reaches the file in a single write on a
// descriptor opened with O_APPEND, so lines of other threads and of other
// processes appending to the same file stay whole.
class LogFile {
 public:
  LogFile(fs::path path, std::size_t lineCap) : m_path(std::move(path)), m_lineCap(lineCap) {}
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  virtual ~LogFile() { Close(); }

  // Creates the folder (mode 0700) when missing and opens the file for
  // appending, creating it with mode 0600; a link in the file's place is not
  // followed. Nothing when it is open already. Throws
  // std::filesystem::filesystem_error.
  void Open() {
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) return;
    const fs::path folder = m_path.parent_path();
    if (!folder.empty()) CreatePrivateFolders(folder);
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, kLogFileMode);
    if (fd < 0) throw FileError("cannot open the log", m_path, errno);
    struct stat status {};
    if (fstat(fd, &status) != 0) {
      const int error = errno;
      ::close(fd);
      throw FileError("cannot open the log", m_path, error);
    }
    // A cut line is ended in the file where it was cut, not in a successor.
    if (!SameFile(status, m_identity)) m_cutPending = false;
    m_fd = fd;
    m_identity = status;
    m_linesSinceCheck = 0;
    m_lastCheck = std::chrono::steady_clock::now();
  }

  // Appends the line, cut to the line cap with "...\n" when longer, in one
  // write. A write that fails or stores only part of the line closes the file,
  // so the next line opens it again (a disk that was full may have room by
  // then); after a part, the next line that is stored starts with a line feed.
  void Write(std::string_view line) {
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0 && CheckDue() && !StillNamed()) Close();
    Open();
    std::string buffer;
    if (m_cutPending || (m_lineCap != 0 && line.size() > m_lineCap)) {
      const bool capped = m_lineCap != 0 && line.size() > m_lineCap;
      buffer.reserve(line.size() + 5);
      if (m_cutPending) buffer += '\n';
      buffer.append(capped ? line.substr(0, m_lineCap) : line);
      if (capped) buffer.append("...\n");
      line = buffer;
    }
    ssize_t written;
    do {
      written = ::write(m_fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(line.size())) {
      m_cutPending = false;
      return;
    }
    const int error = written < 0 ? errno : 0;
    if (written > 0) m_cutPending = line[static_cast<std::size_t>(written) - 1] != '\n';
    Close();
    if (error != 0) throw FileError("cannot write to the log", m_path, error);
    throw std::runtime_error("only " + std::to_string(written) + " of " + std::to_string(line.size()) +
                             " bytes written to " + m_path.string());
  }

  void Close() {
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  // Whether it is time to look at the path again; counts the lines.
  bool CheckDue() {
    if (++m_linesSinceCheck < kLinesBetweenChecks) {
      if (std::chrono::steady_clock::now() - m_lastCheck < kTimeBetweenChecks) return false;
    }
    m_linesSinceCheck = 0;
    m_lastCheck = std::chrono::steady_clock::now();
    return true;
  }

  // Whether the path still names the open file. Another instance may have
  // rotated it away (its lines would then go to the old generation, which the
  // next rotation deletes) or someone removed it.
  bool StillNamed() const {
    struct stat named {};
    return fstatat(AT_FDCWD, m_path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, m_identity);
  }

  const fs::path m_path;
  const std::size_t m_lineCap;   // 0: no cap
  std::recursive_mutex m_mutex;  // guards every member below; Write opens while holding it
  int m_fd = -1;
  struct stat m_identity {};     // of the file last opened
  bool m_cutPending = false;     // that file ends in a part of a line we wrote
  unsigned m_linesSinceCheck = 0;
  std::chrono::steady_clock::time_point m_lastCheck;
};

// The process-wide logger. Its one lock guards the name, the folder, the
// current file, the filter and the opened flag. Writers take shared handles to
// the current file and filter under that lock and use them after releasing it,
// so replacing either (SetLogName, SetLogPath, reopening) never pulls an object
// from under a thread that is still writing or comparing.
class LogSystem {
 public:
  static LogSystem& Instance() {
    // Never destroyed: threads may log while the process ends.
    static LogSystem* const instance = new LogSystem();
    return *instance;
  }

  LogSystem(const LogSystem&) = delete;
  LogSystem& operator=(const LogSystem&) = delete;
  virtual ~LogSystem() = default;

  static fs::path GetDefaultLogDirectory() { return GetUserDataPath(); }

  LogLevel Threshold() const { return m_threshold.load(std::memory_order_relaxed); }
  void SetThreshold(LogLevel threshold) { m_threshold.store(threshold, std::memory_order_relaxed); }

  std::shared_ptr<const ModuleFilter> Filter() {
    std::lock_guard lock(m_mutex);
    return m_filter;
  }

  void SetName(const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_baseName = name;
    m_opened = false;
    g_signalSafePath.Publish(GetLogFilePath());
  }

  void SetPath(const fs::path& path) {
    std::lock_guard lock(m_mutex);
    m_baseName = path.stem().string();
    if (path.has_parent_path()) m_folder = path.parent_path();
    m_opened = false;
    g_signalSafePath.Publish(GetLogFilePath());
  }

  fs::path Folder() {
    std::lock_guard lock(m_mutex);
    return m_folder;
  }

  void WriteLine(std::string_view line) {
    std::shared_ptr<LogFile> file;
    {
      std::lock_guard lock(m_mutex);
      OpenLogFile();
      file = m_file;
    }
    file->Write(line);
  }

 private:
  LogSystem() : m_folder(GetDefaultLogDirectory()) { g_signalSafePath.Publish(GetLogFilePath()); }

  fs::path GetLogFilePath() const { return m_folder / (m_baseName + ".txt"); }
  fs::path GetOldLogFilePath() const { return m_folder / (m_baseName + ".old.txt"); }

  // Under m_mutex. On failure the opened flag stays clear, so the next line
  // repeats the whole set-up.
  void OpenLogFile() {
    if (m_opened) return;
    m_file = std::make_shared<LogFile>(GetLogFilePath(), kLineCapBytes);
    RotateLogFile();
    if (const char* modules = std::getenv("LOG_MODULES")) {
      // Split at every comma, blanks kept: "a,,b" holds an empty entry and an
      // empty value is a single empty entry.
      auto filter = std::make_shared<ModuleFilter>();
      std::string_view rest = modules;
      for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1)) {
        filter->emplace_back(rest.substr(0, comma));
      }
      filter->emplace_back(rest);
      m_filter = std::move(filter);
    }
    m_opened = true;
  }

  // Moves a file larger than the limit to the old name, replacing an earlier
  // old file in one step. Several instances may start at once: each takes an
  // advisory lock on the file and decides only once it holds it and the path
  // still names that file, so a file another instance has just rotated (and the
  // small new one in its place) is never rotated a second time.
  void RotateLogFile() {
    const fs::path current = GetLogFilePath();
    for (int attempt = 0; attempt < 16; ++attempt) {
      // Non-blocking: a log pointed at a FIFO must not wait here for a writer.
      const Descriptor file(::open(current.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      if (file.Get() < 0) {
        // Nothing to rotate: no file yet, or a link, which the open for
        // writing refuses with its own report.
        if (errno == ENOENT || errno == ELOOP) return;
        throw FileError("cannot rotate the log", current, errno);
      }
      while (flock(file.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw FileError("cannot lock the log for rotation", current, errno);
      }
      struct stat locked {};
      if (fstat(file.Get(), &locked) != 0) throw FileError("cannot rotate the log", current, errno);
      // Only a regular file is rotated: a log pointed at a device or a pipe is
      // never renamed.
      if (!S_ISREG(locked.st_mode)) return;
      struct stat named {};
      if (fstatat(AT_FDCWD, current.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;
        throw FileError("cannot rotate the log", current, errno);
      }
      if (!SameFile(locked, named)) continue;  // rotated meanwhile: look at its successor
      if (static_cast<std::uintmax_t>(locked.st_size) <= kRotateAboveBytes) return;
      if (::rename(current.c_str(), GetOldLogFilePath().c_str()) != 0) {
        const int error = errno;
        throw fs::filesystem_error("cannot rotate the log", current, GetOldLogFilePath(),
                                   std::error_code(error, std::generic_category()));
      }
      return;  // closing the descriptor releases the lock
    }
  }

  std::atomic<LogLevel> m_threshold{kLogInfo};
  std::mutex m_mutex;  // guards every member below
  std::string m_baseName = "log";
  fs::path m_folder;
  std::shared_ptr<LogFile> m_file;
  bool m_opened = false;
  std::shared_ptr<const ModuleFilter> m_filter = std::make_shared<ModuleFilter>();
};

bool LevelPasses(LogLevel level) { return LogSystem::Instance().Threshold() >= level; }

std::string_view SourceFileName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void ReportLogFailure(const std::exception& error) {
  std::printf("Exception encountered when attempting to log: %s\n", error.what());
}

void ReportUnknownLogFailure() { std::printf("Uncaught exception encountered when attempting to log!\n"); }

// Runs one log call: the level test first (a suppressed call costs a
// comparison and never formats), then the module test and the work with
// SIGPIPE held off. Nothing raised leaves the call, errno is kept, and standard
// output is flushed whatever happened.
template <typename Work>
void Guarded(LogLevel level, const char* module, Work&& work) noexcept {
  const int savedErrno = errno;
  bool passes = true;  // when the logger cannot be created, the work reports why
  try {
    passes = LevelPasses(level);
  } catch (...) {
  }
  {
    // Output of other callers may wait in the buffer: flushing it can meet a
    // closed pipe as well.
    std::optional<PipeSignalGuard> guard;
    if (passes || __fpending(stdout) != 0) guard.emplace();
    if (passes) {
      try {
        if (IsLogModuleEnabled(module)) work();
      } catch (const std::exception& error) {
        ReportLogFailure(error);
      } catch (...) {
        ReportUnknownLogFailure();
      }
    }
    std::fflush(stdout);
  }
  errno = savedErrno;
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

// Builds the line, prints it whole on standard output and appends it to the
// log file (cut to the line cap there). The caller has tested level and module.
void WriteLogLine(LogLevel level, const char* module, const char* file, int line, std::string_view message) {
  std::string text;
  const std::string_view name = SourceFileName(OrEmpty(file));
  text.reserve(message.size() + name.size() + 64);
  text.append("[")
      .append(std::to_string(static_cast<std::int64_t>(std::time(nullptr))))
      .append("][")
      .append(LogLevelName(level))
      .append("][")
      .append(OrEmpty(module))
      .append("]:\t")
      .append(message)
      .append(" (")
      .append(name)
      .append(":")
      .append(std::to_string(line))
      .append(")\n");
  std::fwrite(text.data(), 1, text.size(), stdout);
  LogSystem::Instance().WriteLine(text);
}

}  // namespace

const char* LogLevelName(LogLevel level) {
  switch (level) {
    case kLogNone:
      return "NONE";
    case kLogEmergency:
      return "EMERGENCY";
    case kLogAlert:
      return "ALERT";
    case kLogCritical:
      return "CRITICAL";
    case kLogError:
      return "ERROR";
    case kLogWarn:
      return "WARN";
    case kLogWarn1:
      return "WARN1";
    case kLogWarn2:
      return "WARN2";
    case kLogWarn3:
      return "WARN3";
    case kLogInfo:
      return "INFO";
    case kLogDebug:
      return "DEBUG";
    case kLogAll:
      return "ALL";
    default:
      return "UNKNOWN";
  }
}

bool IsLogModuleEnabled(const char* module) {
  const std::shared_ptr<const ModuleFilter> filter = LogSystem::Instance().Filter();
  if (filter->empty()) return true;
  const std::string_view name = OrEmpty(module);
  const std::locale locale;
  for (const std::string& entry : *filter) {
    if (entry.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < name.size(); ++i) {
      same = std::tolower(entry[i], locale) == std::tolower(name[i], locale);
    }
    if (same) return true;
  }
  return false;
}

std::string VFormatString(const char* format, va_list args) {
  std::string text(kFirstFormatBuffer, '\0');
  for (;;) {
    // Every attempt formats from a fresh copy of the arguments.
    va_list attempt;
    va_copy(attempt, args);
    const int length = std::vsnprintf(text.data(), text.size(), format, attempt);
    va_end(attempt);
    if (length < 0) throw std::system_error(errno, std::generic_category(), "cannot format a log message");
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return text;
    }
    text.assign(static_cast<std::size_t>(length) + 1, '\0');
  }
}

void LogWrite(LogLevel level, const char* module, const char* file, int line, std::string_view message) {
  Guarded(level, module, [&] { WriteLogLine(level, module, file, line, message); });
}

void LogPrintf(LogLevel level, const char* module, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Guarded(level, module, [&] { WriteLogLine(level, module, file, line, VFormatString(OrEmpty(format), args)); });
  va_end(args);
}

void LogStream(LogLevel level, const char* module, const char* file, int line, const std::ostringstream& stream) {
  Guarded(level, module, [&] { WriteLogLine(level, module, file, line, stream.str()); });
}

LogLevel GetLogLevel() { return LogSystem::Instance().Threshold(); }

void SetLogLevel(LogLevel threshold) { LogSystem::Instance().SetThreshold(threshold); }

void SetLogName(const std::string& name) { LogSystem::Instance().SetName(name); }

void SetLogPath(const std::filesystem::path& path) { LogSystem::Instance().SetPath(path); }

std::filesystem::path GetLogDirectory() { return LogSystem::Instance().Folder(); }

bool LogAppendFromSignalHandler(std::string_view line) noexcept {
  char path[PATH_MAX];
  if (!g_signalSafePath.Read(path)) return false;
  // Opened for reading too, to see how the file ends; non-blocking, so that a
  // log pointed at a FIFO cannot hold up a crash.
  int fd;
  do {
    fd = ::open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kLogFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  char last = '\n';
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
      pread(fd, &last, 1, status.st_size - 1) != 1) {
    last = '\n';
  }
  char lineFeed = '\n';
  iovec parts[2] = {{&lineFeed, 1}, {const_cast<char*>(line.data()), line.size()}};
  const int skip = last == '\n' ? 1 : 0;
  ssize_t written;
  do {
    written = writev(fd, parts + skip, 2 - skip);
  } while (written < 0 && errno == EINTR);
  ::close(fd);
  return written == static_cast<ssize_t>(line.size() + (skip == 0 ? 1 : 0));
}
