#pragma once

// Posts the usage report to the analytics endpoint and reads its verdict. At
// most one runs in the process: the session takes the in-progress mark before
// it starts one (TryMarkInProgress) and the request gives it back when its
// handling ends, on every path. Every failure is logged once as "Unable to
// upload metrics to server: %s" and keeps the counters; the request carries no
// credential, and ends with one Complete on every path, a refusal included.

#include <QDateTime>

#include "pcapp/metrics/metrics_manager.h"
#include "pcapp/server/server_request.h"

class MetricsUploadRequest : public ServerRequest {
  Q_OBJECT

 public:
  // The report's end date is the time of construction.
  MetricsUploadRequest(IRequestSession* session, QString address);
  // Gives the mark back should the request go without ending.
  ~MetricsUploadRequest() override;

  // Takes the process-wide mark without waiting; false when an upload holds it.
  // A request started after a successful try gives it back (AdoptMark).
  static bool TryMarkInProgress();
  // The request now holds the mark taken for it.
  void AdoptMark() { m_holdsMark = true; }

 public slots:
  void Start() override;
  void Cancel() override;
  void NetworkFinished() override;
  void NetworkError(QNetworkReply::NetworkError code) override;
  void NetworkUploadProgress(qint64 bytesSent, qint64 bytesTotal) override;

 private:
  void ReleaseMark();

  QDateTime m_endDate;
  MetricsManager::Counts m_reported;
  bool m_holdsMark = false;
};
