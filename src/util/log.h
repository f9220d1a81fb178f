#pragma once

// The one diagnostic channel of the application and of the service. A line
// passes when the threshold is at least its level (a numeric test, not a bit
// test) and its module passes the filter read from LOG_MODULES; it is then
// printed on standard output and appended to <log folder>/<name>.txt. Any
// thread may log; no log call ever throws, ends the process (a closed pipe on
// standard output raises no SIGPIPE) or changes errno.
//
// The folder is created with mode 0700 and the log files with 0600. Several
// processes may share one log file: each line reaches it in one write, a line
// that a full disk cut short is followed by a line feed before the next one, a
// process follows the file to its new name when another one has rotated it, and
// rotations take an advisory lock on the file, so two never happen at once.

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

// A level is an unsigned 16-bit value; the levels in use are single bits and a
// smaller value is more severe.
using LogLevel = std::uint16_t;

constexpr LogLevel kLogNone = 0;
constexpr LogLevel kLogEmergency = 1;
constexpr LogLevel kLogAlert = 2;
constexpr LogLevel kLogCritical = 4;
constexpr LogLevel kLogError = 8;
constexpr LogLevel kLogWarn = 16;
constexpr LogLevel kLogWarn1 = 32;
constexpr LogLevel kLogWarn2 = 64;
constexpr LogLevel kLogWarn3 = 128;
constexpr LogLevel kLogInfo = 256;
constexpr LogLevel kLogDebug = 512;
constexpr LogLevel kLogAll = 1024;

// Formats a printf-style message and writes it as one line when level and
// module pass. `file` is the source path (only its last component is written),
// `line` the source line. Flushes standard output in every case.
void LogPrintf(LogLevel level, const char* module, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// LogPrintf with the text accumulated in `stream` as the message.
void LogStream(LogLevel level, const char* module, const char* file, int line, const std::ostringstream& stream);

// Writes an already formatted message as one line; tests level and module itself.
void LogWrite(LogLevel level, const char* module, const char* file, int line, std::string_view message);

// The printf-style formatting behind LogPrintf, for messages of any length.
// Throws std::system_error when the format cannot be applied to its arguments.
std::string VFormatString(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// The printed name of a level: "NONE", "EMERGENCY", ... "ALL", and "UNKNOWN"
// for any value that is not one of the levels.
const char* LogLevelName(LogLevel level);

// True when the module filter is empty or holds `module`, ignoring case.
bool IsLogModuleEnabled(const char* module);

// The threshold (default kLogInfo). Setting it takes effect at the next call.
LogLevel GetLogLevel();
void SetLogLevel(LogLevel threshold);

// Changes the file name stem (default "log"). The next line opens the new file,
// checks it for rotation and reads LOG_MODULES again.
void SetLogName(const std::string& name);

// Logs to <parent of path>/<stem of path>.txt: the stem becomes the name and,
// when the path has a parent, the parent becomes the folder. Same effect on the
// next line as SetLogName.
void SetLogPath(const std::filesystem::path& path);

// The folder of the log files (the per-user data folder unless SetLogPath moved
// it); it need not exist yet.
std::filesystem::path GetLogDirectory();

// Appends an already built line to the current log file without taking a lock
// or allocating, for a signal handler (the crash handler's failure lines): it
// neither rotates nor prints, and a line left cut by a full disk is ended with
// a line feed first. False when no log file is known yet (no log call has run
// and GetLogDirectory was never called) or the append failed.
bool LogAppendFromSignalHandler(std::string_view line) noexcept;

// The module of the application's own lines (its library, processing, web
// services, camera link, views and shell).
inline constexpr char kAppLogModule[] = "ostrevin";

// Logging for callers: the module, then a printf-style format and arguments.
// Prefixed with K so that they never collide with the LOG_ levels of
// <syslog.h>, which the service's system headers may bring in.
#define KLOG_EMERGENCY(module, ...) LogPrintf(kLogEmergency, module, __FILE__, __LINE__, __VA_ARGS__)
#define KLOG_ALERT(module, ...) LogPrintf(kLogAlert, module, __FILE__, __LINE__, __VA_ARGS__)
#define KLOG_CRITICAL(module, ...) LogPrintf(kLogCritical, module, __FILE__, __LINE__, __VA_ARGS__)
#define KLOG_ERROR(module, ...) LogPrintf(kLogError, module, __FILE__, __LINE__, __VA_ARGS__)
#define KLOG_WARN(module, ...) LogPrintf(kLogWarn, module, __FILE__, __LINE__, __VA_ARGS__)
#define KLOG_WARN1(module, ...) LogPrintf(kLogWarn1, module, __FILE__, __LINE__, __VA_ARGS__)
#define KLOG_WARN2(module, ...) LogPrintf(kLogWarn2, module, __FILE__, __LINE__, __VA_ARGS__)
#define KLOG_WARN3(module, ...) LogPrintf(kLogWarn3, module, __FILE__, __LINE__, __VA_ARGS__)
#define KLOG_INFO(module, ...) LogPrintf(kLogInfo, module, __FILE__, __LINE__, __VA_ARGS__)
#define KLOG_DEBUG(module, ...) LogPrintf(kLogDebug, module, __FILE__, __LINE__, __VA_ARGS__)
