/*
 * Works through a list of files one POST at a time. Start fills the list through Collect, SendNext
 * posts the file at m_index, and NetworkFinished advances the index and calls SendNext again until
 * the list is used up. Finish is the ending that announces LogCollectComplete; the cancelled path
 * in SendNext goes round it. The progress totals run across the whole list, while
 * m_reportedForFile starts again with each file.
 */
#include "pcapp/server/log_collector.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "pcapp/server/form_body.h"
#include "pcapp/server/request_session.h"
#include "util/crash_handler.h"
#include "util/log.h"
#include "util/user_folders.h"

namespace {

constexpr char kLogsLastUploadKey[] = "Logs/lastUploadTime";

std::mutex g_folderMutex;  // guards g_folder
std::optional<QString> g_folder;

// Returns a copy made under the lock, so no caller holds a reference into g_folder while another
// thread replaces it.
QString ReportsFolder() {
  std::lock_guard lock(g_folderMutex);
  return g_folder ? *g_folder : GetCrashReportsDirectory();
}

}  // namespace

LogCollector::LogCollector(IRequestSession* session, QString address) : ServerRequest(session, std::move(address)) {
  SetAuthenticationDemand(AuthenticationDemand::Fail);
}

// Defined here because the header only forward-declares FormBody, and the unique_ptr needs the
// complete type to delete it.
LogCollector::~LogCollector() = default;

void LogCollector::UseCrashReportsFolder(std::optional<QString> folder) {
  std::lock_guard lock(g_folderMutex);
  g_folder = std::move(folder);
}

void LogCollector::Start() {
  const QDateTime now = QDateTime::currentDateTime();
  QSettings settings;
  const QVariant stored = settings.value(kLogsLastUploadKey);
  // Without a stored time the baseline is now, so a first run leaves out the files already there;
  // those that change afterwards go out in a later run.
  m_lastUpload = stored.isValid() && !stored.isNull() ? stored.toDateTime() : now;
  m_files.clear();
  m_index = 0;
  m_sentTotal = 0;
  m_totalSize = 0;
  m_cancelled = false;
  Collect();
  // The time of this run, not of a successful upload: files that failed to go
  // are offered again only once they change.
  settings.setValue(kLogsLastUploadKey, now);
  // Written out before the first POST, so the new time is kept even if the process ends during the
  // uploads.
  settings.sync();
  if (m_files.empty()) {
    Finish();
  } else {
    SendNext();
  }
}

void LogCollector::Collect() {
  const QString folder = ReportsFolder();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  // Files only, one level, sorted by name so a collection's order is the same
  // on every file system.
  const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
  for (const QFileInfo& entry : entries) {
    if (!entry.fileName().startsWith(QLatin1String("Kelvo"), Qt::CaseSensitive)) continue;
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(entry.lastModified().toSecsSinceEpoch());
    // Strictly newer: a file whose time equals the last upload's is left out.
    if (modified <= m_lastUpload) continue;
    m_files.push_back(ToFilesystemPath(entry.absoluteFilePath()));
    m_totalSize += entry.size();
  }
}

void LogCollector::SendNext() {
  if (m_cancelled) {
    EmitComplete();
    return;
  }
  if (m_index >= m_files.size()) {
    Finish();
    return;
  }
  try {
    m_body = std::make_unique<FormBody>(FormBody::kMultipart);
    QString name = Session()->kelvoUsername();
    // A session without a user name falls back to the one GetUserName gives; if that is empty too,
    // the field is left out.
    if (name.isEmpty()) name = QString::fromStdString(GetUserName());
    if (!name.isEmpty()) m_body->AddField("crash_log[user_name]", name.toLocal8Bit().toStdString());
    m_body->AddFile("crash_log[blob]", m_files[m_index].string(), "text/plain");
    m_body->Finish();
    // Each POST counts its bytes from zero. With the previous file's figure kept, the next file's
    // progress would be ignored until it passed that figure.
    m_reportedForFile = 0;
    Post(BaseAddress(), QString::fromStdString(m_body->ContentType()), m_body->Body());
  } catch (const std::exception& e) {
    KLOG_ERROR(kAppLogModule, "LogCollector upload error: %s", e.what());
    Finish();
  }
}

void LogCollector::Finish() {
  emit LogCollectComplete(uid());
  EmitComplete();
}

void LogCollector::Cancel() { m_cancelled = true; }

void LogCollector::NetworkFinished() {
  try {
    ReadReplyBody();
    if (ReplyError() != QNetworkReply::NoError) {
      Finish();
      return;
    }
    ++m_index;
    SendNext();
  } catch (const std::exception& e) {
    KLOG_ERROR(kAppLogModule, "LogCollector network finished error: %s", e.what());
    Finish();
  }
}

void LogCollector::NetworkError(QNetworkReply::NetworkError code) {
  // The reply's end follows and ends the collection once.
  KLOG_ERROR(kAppLogModule, "[send log] QNetworkReply::NetworkError code: %i", int(code));
}

void LogCollector::NetworkUploadProgress(qint64 bytesSent, qint64 bytesTotal) {
  Q_UNUSED(bytesTotal);
  // Only growth counts: a report that goes back (a resent body) must not make
  // the bar go back.
  if (bytesSent > m_reportedForFile) {
    // Adds only the part above the highest report so far: reports of 100, 250, 80 and 300 add 100,
    // 150, 0 and 50, which makes 300.
    m_sentTotal += bytesSent - m_reportedForFile;
    m_reportedForFile = bytesSent;
  }
  m_progressText = QString::asprintf("Uploading %i of %i logs", int(m_index + 1), int(m_files.size()));
  const float percentage = m_totalSize > 0 ? float(double(m_sentTotal) / double(m_totalSize) * 100.0) : 100.0f;
  emit LogCollectProgress(uid(), m_progressText, percentage);
}
