#pragma once

// Uploads the crash and log files ("Kelvo" and more in their name, case
// as written) of the crash-report folder that changed since the last run, one
// multipart POST per file, with progress. The last upload time ("Logs" /
// "lastUploadTime" of the application's settings) moves to the time of every
// run, whatever its outcome. Any failure ends the whole collection with
// LogCollectComplete and Complete; a cancel lets the current file finish, then
// ends with Complete alone. The request carries no credential of the user's:
// every failure, a refusal included, ends it once.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>

#include "pcapp/server/server_request.h"

class FormBody;

class LogCollector : public ServerRequest {
  Q_OBJECT

 public:
  LogCollector(IRequestSession* session, QString address);
  ~LogCollector() override;

  // The folder searched: by default the crash handler's crash-report folder;
  // tests give their own (nullopt restores the default).
  static void UseCrashReportsFolder(std::optional<QString> folder);

 signals:
  // `percentage`: bytes of the bodies sent over the sum of the file sizes,
  // times 100 (100 when that sum is 0); never decreases within a collection.
  void LogCollectProgress(QString uid, QString text, float percentage);
  void LogCollectComplete(QString uid);

 public slots:
  void Start() override;
  void Cancel() override;
  void NetworkFinished() override;
  void NetworkError(QNetworkReply::NetworkError code) override;
  void NetworkUploadProgress(qint64 bytesSent, qint64 bytesTotal) override;

 private:
  void Collect();
  void SendNext();
  void Finish();

  QString m_progressText;
  std::vector<std::filesystem::path> m_files;
  QDateTime m_lastUpload;
  std::size_t m_index = 0;
  std::unique_ptr<FormBody> m_body;
  qint64 m_reportedForFile = 0;
  qint64 m_sentTotal = 0;
  qint64 m_totalSize = 0;
  bool m_cancelled = false;
};
