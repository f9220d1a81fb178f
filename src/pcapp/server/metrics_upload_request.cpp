/*
 * Sends the usage counters as one JSON report and resets them only on a "success" verdict. Start
 * keeps what buildReport returned in m_reported, and NetworkFinished hands it to the reset
 * together with the end date. Both endings, the catch in Start and the tail of NetworkFinished,
 * release the process-wide mark and then emit Complete.
 */
#include "pcapp/server/metrics_upload_request.h"

#include <atomic>
#include <exception>
#include <utility>

#include "json/json.h"
#include "pcapp/server/reply_readers.h"
#include "util/log.h"

namespace {

std::atomic<bool> g_inProgress{false};

void LogFailure(const QString& text) {
  const QString reason = text.isEmpty() ? QStringLiteral("Unknown reason.") : text;
  KLOG_ERROR("ostrevin", "Unable to upload metrics to server: %s", reason.toLocal8Bit().constData());
}

}  // namespace

MetricsUploadRequest::MetricsUploadRequest(IRequestSession* session, QString address)
    : ServerRequest(session, std::move(address)), m_endDate(MetricsManager::Now()) {
  SetAuthenticationDemand(AuthenticationDemand::Fail);
}

MetricsUploadRequest::~MetricsUploadRequest() { ReleaseMark(); }

bool MetricsUploadRequest::TryMarkInProgress() {
  bool expected = false;
  // Test and set are one atomic step, so of two threads trying at the same time only one gets
  // true.
  return g_inProgress.compare_exchange_strong(expected, true);
}

void MetricsUploadRequest::ReleaseMark() {
  // Only the holder clears the flag; otherwise a request that never adopted the mark could free
  // another upload's. This also lets the destructor call it again after a normal end.
  if (m_holdsMark) g_inProgress.store(false);
  m_holdsMark = false;
}

void MetricsUploadRequest::Start() {
  try {
    json::Value report;
    m_reported = MetricsManager::buildReport(report);
    json::EditMember(report, "endDate") = MetricsManager::IsoText(m_endDate).toStdString();
    KLOG_INFO("ostrevin", "Sending metrics to server. UUID = %s", json::AsString(json::Member(report, "uuid")).c_str());
    PostJson(BaseAddress(), report);
  } catch (const std::exception& e) {
    LogFailure(QString::fromLocal8Bit(e.what()));
    ReleaseMark();
    EmitComplete();
  }
}

void MetricsUploadRequest::Cancel() {}

void MetricsUploadRequest::NetworkError(QNetworkReply::NetworkError) {}

void MetricsUploadRequest::NetworkUploadProgress(qint64, qint64) {}

void MetricsUploadRequest::NetworkFinished() {
  try {
    const QByteArray body = ReadReplyBody();
    if (ReplyError() != QNetworkReply::NoError) {
      // 422: the endpoint refused the report on purpose; nothing to log.
      const QVariant status = Reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      if (!status.isValid() || status.toInt() != 422) LogFailure(ReplyErrorString());
    } else if (body.isEmpty()) {
      LogFailure(QStringLiteral("No response from server on metrics upload."));
    } else {
      const MetricsVerdict verdict = ReadMetricsVerdict(body);
      if (verdict.status == "success") {
        // Passes the end date and counts as they were sent, not as they stand now, since counting
        // may have gone on during the upload.
        MetricsManager::reset(m_endDate, m_reported);
      } else if (verdict.status == "error") {
        LogFailure(verdict.message);
      } else {
        LogFailure(QStringLiteral("Status reply was neither success nor error."));
      }
    }
  } catch (const std::exception& e) {
    LogFailure(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    LogFailure(QStringLiteral("Unknown exception handling metrics upload receipt."));
  }
  // Released before Complete, so a slot called directly by that signal can already take the mark
  // for a new upload.
  ReleaseMark();
  EmitComplete();
}
