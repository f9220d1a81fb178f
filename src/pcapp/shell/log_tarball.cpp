#include "pcapp/shell/log_tarball.h"

#include <QDateTime>
#include <QString>
#include <exception>
#include <functional>
#include <system_error>

#include "pcapp/shell/camera_parts.h"
#include "util/crash_handler.h"
#include "util/log.h"
#include "util/tar_writer.h"
#include "util/user_folders.h"

namespace fs = std::filesystem;

namespace {


// Adds the regular files of `folder` that `wanted` names, in the order the
// folder lists them. A file that cannot be read (gone, unreadable, too large)
// is skipped with a line in the log, so one odd entry costs only itself; a
// missing folder adds nothing. Errors reading the folder itself throw.
void AddFilesOf(TarBall& tarBall, const fs::path& folder, const std::function<bool(const fs::path&)>& wanted) {
  if (folder.empty() || !fs::is_directory(folder)) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (!wanted(entry.path())) continue;
    std::error_code error;
    if (!entry.is_regular_file(error) || error) continue;
    try {
      tarBall.AddFile(entry.path());
    } catch (const std::exception& e) {
      KLOG_WARN(kAppLogModule, "LogTarball skipped %s: %s", entry.path().string().c_str(), e.what());
    }
  }
}

}  // namespace

LogSources LogSources::Default() { return {GetLogDirectory(), ToFilesystemPath(GetCrashReportsDirectory())}; }

LogTarball::~LogTarball() = default;

void LogTarball::SaveLogs(const fs::path& target, QObject* cameraItem, ICameraParts* cameras,
                          const LogSources& sources) {
  KLOG_INFO(kAppLogModule, "Saving logs to tarball: %s", target.string().c_str());
  TarBall tarBall;
  AddLogFiles(tarBall, sources.logFolder);
  AddCrashReports(tarBall, sources.crashFolder);
  if (cameraItem && cameras) cameras->CollectLogs(cameraItem, tarBall);
  tarBall.Write(target);
}

void LogTarball::AddLogFiles(TarBall& tarBall, const fs::path& folder) {
  try {
    AddFilesOf(tarBall, folder, [](const fs::path& path) { return path.extension() == ".txt"; });
  } catch (const fs::filesystem_error& e) {
    KLOG_ERROR(kAppLogModule, "LogTarball log addition error: %s", e.what());
  }
}

void LogTarball::AddCrashReports(TarBall& tarBall, const fs::path& folder) {
  try {
    AddFilesOf(tarBall, folder, [](const fs::path& path) { return path.filename().string().rfind("Kelvo", 0) == 0; });
  } catch (const fs::filesystem_error& e) {
    KLOG_ERROR(kAppLogModule, "LogTarball crash addition error: %s", e.what());
  }
}

QString DefaultLogBundleName(const QDateTime& when) { return when.toString("MM-dd-yy_hhmmss") + ".logs.tar"; }
