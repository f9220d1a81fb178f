#pragma once

// Sends the usage counters (pcapp/metrics/metrics_manager.h) about once a
// week to the analytics endpoint with the installation id, through the web
// session. The application object's "UploadMetrics" and the end of a camera
// import call it; its errors are theirs to catch.

class IRequestSession;

class MetricsSending {
 public:
  MetricsSending() = delete;

  // Uploads when forced, or when "lastMetricUpload" parses and lies more than 7
  // days before now. Throws std::runtime_error without a data folder.
  static void checkForUpload(IRequestSession* session, bool force);
  // Creates the installation id when there is none; unless "disableSend" is
  // true, asks the session to upload.
  static void upload(IRequestSession* session);
};
