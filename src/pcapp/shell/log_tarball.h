#pragma once

// One tar archive with what support needs: the application's log files, its
// crash reports and the logs kept on each attached camera, collected in
// memory and written in one go. One object per save, on the GUI thread,
// which it blocks while it reads and writes.

#include <filesystem>

class ICameraParts;
class QDateTime;
class QObject;
class QString;
class TarBall;

// Where the files of a bundle come from.
struct LogSources {
  // The log folder: its regular files ending in exactly ".txt".
  std::filesystem::path logFolder;
  // The crash reports: its regular files whose names start with "Kelvo";
  // none when empty.
  std::filesystem::path crashFolder;

  // The application's log folder and crash-report folder.
  static LogSources Default();
};

class LogTarball {
 public:
  virtual ~LogTarball();

  // Collects the log files, the crash reports and, with a camera item and the
  // cameras, the cameras' logs, then writes the archive to `target`. Only the collecting
  // steps swallow errors (each logged, the save going on); a failed write
  // throws and leaves the archive unwritten or partial.
  void SaveLogs(const std::filesystem::path& target, QObject* cameraItem, ICameraParts* cameras,
                const LogSources& sources = LogSources::Default());
  void AddLogFiles(TarBall& tarBall, const std::filesystem::path& folder);
  void AddCrashReports(TarBall& tarBall, const std::filesystem::path& folder);
};

// The name a save dialog proposes for the bundle made at `when`:
// "MM-dd-yy_hhmmss.logs.tar".
QString DefaultLogBundleName(const QDateTime& when);
