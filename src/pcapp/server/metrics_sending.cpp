#include "pcapp/server/metrics_sending.h"

#include "pcapp/metrics/metrics_manager.h"
#include "pcapp/server/request_session.h"

void MetricsSending::checkForUpload(IRequestSession* session, bool force) {
  const QDateTime last = MetricsManager::lastUpload();
  if (force || (last.isValid() && last.addDays(7) < MetricsManager::Now())) upload(session);
}

void MetricsSending::upload(IRequestSession* session) {
  // The request builds its report at once, outside the counters' lock.
  if (MetricsManager::prepareUpload() && session) session->UploadMetrics();
}
