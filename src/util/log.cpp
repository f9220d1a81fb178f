#include "util/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <locale>
#include <memory>
#include <mutex>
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

using ModuleFilter = std::vector<std::string>;

// Appends lines to one file. Each line reaches the file in a single write on a
// descriptor opened with O_APPEND, so lines of other threads and of other
// processes appending to the same file stay whole.
class LogFile {
 public:
  LogFile(fs::path path, std::size_t lineCap) : m_path(std::move(path)), m_lineCap(lineCap) {}
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  virtual ~LogFile() { Close(); }

  // Creates the folder when missing and opens the file for appending; nothing
  // when it is open already. Throws std::filesystem::filesystem_error or
  // std::system_error.
  void Open() {
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) return;
    std::error_code error;
    const fs::path folder = m_path.parent_path();
    if (!folder.empty() && !fs::exists(fs::status(folder, error))) fs::create_directories(folder);
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + m_path.string());
    m_fd = fd;
  }

  // Appends the line, cut to the line cap with "...\n" when longer. A failed
  // write closes the file, so the next line opens it again instead of failing
  // for the rest of the process (a disk that was full may have room again).
  void Write(std::string_view line) {
    std::lock_guard lock(m_mutex);
    Open();
    std::string capped;
    if (m_lineCap != 0 && line.size() > m_lineCap) {
      capped.reserve(m_lineCap + 4);
      capped.append(line.substr(0, m_lineCap)).append("...\n");
      line = capped;
    }
    while (!line.empty()) {
      const ssize_t written = ::write(m_fd, line.data(), line.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        const int error = written < 0 ? errno : EIO;
        Close();
        throw std::system_error(error, std::generic_category(), "cannot write to " + m_path.string());
      }
      line.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void Close() {
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  const fs::path m_path;
  const std::size_t m_lineCap;   // 0: no cap
  std::recursive_mutex m_mutex;  // guards m_fd; Write opens while holding it
  int m_fd = -1;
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
  }

  void SetPath(const fs::path& path) {
    std::lock_guard lock(m_mutex);
    m_baseName = path.stem().string();
    if (path.has_parent_path()) m_folder = path.parent_path();
    m_opened = false;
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
  LogSystem() : m_folder(GetDefaultLogDirectory()) {}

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

  void RotateLogFile() {
    const fs::path current = GetLogFilePath();
    // Only a regular file is rotated: a log pointed at a device or a pipe is
    // never renamed.
    if (!fs::is_regular_file(fs::status(current)) || fs::file_size(current) <= kRotateAboveBytes) return;
    // rename replaces an earlier old file in one step. A missing current file
    // means another process has just rotated it.
    std::error_code error;
    fs::rename(current, GetOldLogFilePath(), error);
    if (error && error != std::errc::no_such_file_or_directory) {
      throw fs::filesystem_error("cannot rotate the log", current, GetOldLogFilePath(), error);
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

// Runs one log call's work; nothing it raises leaves the call, and standard
// output is flushed whatever happened.
template <typename Work>
void Guarded(Work&& work) noexcept {
  try {
    work();
  } catch (const std::exception& error) {
    ReportLogFailure(error);
  } catch (...) {
    ReportUnknownLogFailure();
  }
  std::fflush(stdout);
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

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
  Guarded([&] {
    if (!LevelPasses(level) || !IsLogModuleEnabled(module)) return;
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
  });
}

void LogPrintf(LogLevel level, const char* module, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Guarded([&] {
    // The level test comes first: a suppressed call never formats.
    if (!LevelPasses(level) || !IsLogModuleEnabled(module)) return;
    LogWrite(level, module, file, line, VFormatString(OrEmpty(format), args));
  });
  va_end(args);
}

void LogStream(LogLevel level, const char* module, const char* file, int line, const std::ostringstream& stream) {
  Guarded([&] {
    if (!LevelPasses(level) || !IsLogModuleEnabled(module)) return;
    LogWrite(level, module, file, line, stream.str());
  });
}

LogLevel GetLogLevel() { return LogSystem::Instance().Threshold(); }

void SetLogLevel(LogLevel threshold) { LogSystem::Instance().SetThreshold(threshold); }

void SetLogName(const std::string& name) { LogSystem::Instance().SetName(name); }

void SetLogPath(const std::filesystem::path& path) { LogSystem::Instance().SetPath(path); }

std::filesystem::path GetLogDirectory() { return LogSystem::Instance().Folder(); }
