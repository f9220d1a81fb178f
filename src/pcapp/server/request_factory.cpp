/*
 * Builds requests in one pattern: a constructor call with the shared session, any setters the type
 * needs, then Made, which applies the limits and wraps the pointer. Made serves two profiles, JSON
 * exchanges under a deadline and transfers without one. Configuration is finished before a request
 * is returned, so the caller can start it as it is. A new request type should go through Made as
 * well, or it misses the configured limits.
 */
#include "pcapp/server/request_factory.h"

#include "pcapp/server/facebook_requests.h"
#include "pcapp/server/firmware_requests.h"
#include "pcapp/server/locale_request.h"
#include "pcapp/server/log_collector.h"
#include "pcapp/server/login_check_request.h"
#include "pcapp/server/login_request.h"
#include "pcapp/server/metrics_upload_request.h"
#include "pcapp/server/register_request.h"
#include "pcapp/server/upload_request.h"
#include "pcapp/server/validate_access_request.h"
#include "pcapp/server/version_checker.h"

RequestFactory::RequestFactory(IRequestSession* session, int /*kind*/)
    : m_session(session),
      m_serverKind(kServerProduction),
      m_updateServerKind(kServerProduction),
      m_endpoints(Endpoints::FromSettings()) {}

RequestFactory::~RequestFactory() = default;

// QPointer does not own the request: it turns null when the request is deleted, and dropping it
// deletes nothing. The template can stay in this source file because it is private and its callers
// are defined here.
template <typename Request>
QPointer<Request> RequestFactory::Made(Request* request, bool transfer, qint64 replyCap) const {
  TransferLimits limits;
  limits.inactivityMs = m_endpoints.inactivityTimeoutMs;
  // Transfers give up the overall deadline but keep the inactivity limit set above.
  limits.deadlineMs = transfer ? 0 : m_endpoints.deadlineMs;
  // A cap of 0 or less falls back to the JSON cap, so a firmware cap of 0 would not mean an
  // unlimited download.
  limits.replyCapBytes = replyCap > 0 ? replyCap : m_endpoints.jsonReplyCapBytes;
  request->SetTransferLimits(limits);
  return QPointer<Request>(request);
}

QPointer<LoginRequest> RequestFactory::CreateLoginRequest(const QString& username, const QString& password) {
  return Made(new LoginRequest(m_session, m_endpoints.mainService, username, password));
}

QPointer<LoginCheckRequest> RequestFactory::CreateLoginCheckRequest() {
  return Made(new LoginCheckRequest(m_session, m_endpoints.mainService));
}

QPointer<ValidateAccessRequest> RequestFactory::CreateValidateAccessRequest() {
  return Made(new ValidateAccessRequest(m_session, m_endpoints.mainService));
}

QPointer<RegisterRequest> RequestFactory::CreateRegisterRequest(const QString& fullname, const QString& username,
                                                                const QString& email, const QString& password,
                                                                const QString& country, bool subscribe) {
  return Made(new RegisterRequest(m_session, m_endpoints.mainService, fullname, username, email, password, country,
                                  subscribe));
}

QPointer<FacebookLogin> RequestFactory::CreateFacebookLogin(const QString& accessToken) {
  auto* request = new FacebookLogin(m_session, m_endpoints.mainService, accessToken);
  // The Graph API address is not a constructor argument, so it must be set before the request is
  // handed out and started.
  request->SetGraphBase(m_endpoints.graphBase);
  return Made(request);
}

QPointer<FacebookAssociate> RequestFactory::CreateFacebookAssociate(const QString& accessToken) {
  auto* request = new FacebookAssociate(m_session, m_endpoints.mainService, accessToken);
  request->SetGraphBase(m_endpoints.graphBase);
  return Made(request);
}

QPointer<FacebookUsernameRequest> RequestFactory::CreateFacebookUsernameRequest() {
  return Made(new FacebookUsernameRequest(m_session, m_endpoints.mainService));
}

QPointer<FacebookPermissionsRequest> RequestFactory::CreateFacebookPermissionsRequest(const QString& accessToken) {
  auto* request = new FacebookPermissionsRequest(m_session, accessToken);
  request->SetGraphBase(m_endpoints.graphBase);
  return Made(request);
}

QPointer<UploadRequest> RequestFactory::CreateUploadRequest(std::shared_ptr<IPictureJobs> pictureJobs) {
  // Passes no cap, so the upload's reply is still held to the JSON cap.
  return Made(new UploadRequest(m_session, m_endpoints.mainService, std::move(pictureJobs)), true);
}

QPointer<MetricsUploadRequest> RequestFactory::CreateMetricsUploadRequest() {
  return Made(new MetricsUploadRequest(m_session, m_endpoints.Analytics()));
}

QPointer<LocaleRequest> RequestFactory::CreateLocaleRequest() {
  return Made(new LocaleRequest(m_session, m_endpoints.picturesSite));
}

QPointer<LogCollector> RequestFactory::CreateLogCollector() {
  auto* request = new LogCollector(m_session, m_endpoints.logUpload);
  request->SetUser(QString());
  request->SetPassword(QString());
  return Made(request, true);
}

QPointer<VersionChecker> RequestFactory::CreateVersionChecker(std::function<ISupportedVersionsTable*()> table) {
  return Made(new VersionChecker(m_session, m_endpoints.mainService, std::move(table)));
}

QPointer<FirmwareCheck> RequestFactory::CreateFirmwareCheck(const char* cameraInformation) {
  // The factory hands on the pointer and keeps no copy of the block.
  return Made(new FirmwareCheck(m_session, m_endpoints.CameraUpdate(), cameraInformation));
}

QPointer<FirmwareDownload> RequestFactory::CreateFirmwareDownload(const QString& firmwareUrl,
                                                                  const QString& expectedHash) {
  // The reply is the image itself, so it is measured against the firmware cap; the other creations
  // use the JSON cap.
  return Made(new FirmwareDownload(m_session, firmwareUrl, expectedHash), true, m_endpoints.firmwareCapBytes);
}

void RequestFactory::SetUpdateServer() {}
