#pragma once

// Creates every web request with the session and the address of its endpoint.
// Every factory addresses the production endpoints, whatever kind it was given:
// the kind names matter only to the session (the Facebook application id). The
// endpoints and the transfer limits come from the settings when the factory is
// constructed; requests already created keep what they were given. Each
// creation returns a new request without parent, which the caller owns and starts.

#include <functional>
#include <memory>

#include <QPointer>
#include <QString>

#include "pcapp/server/endpoints.h"

class FacebookAssociate;
class FacebookLogin;
class FacebookPermissionsRequest;
class FacebookUsernameRequest;
class FirmwareCheck;
class FirmwareDownload;
class IPictureJobs;
class IRequestSession;
class ISupportedVersionsTable;
class LocaleRequest;
class LogCollector;
class LoginCheckRequest;
class LoginRequest;
class MetricsUploadRequest;
class RegisterRequest;
class ServerRequest;
class UploadRequest;
class ValidateAccessRequest;
class VersionChecker;

// The server kinds; no kind has the number 3.
enum ServerKind { kServerQa = 0, kServerQuintarn = 1, kServerStaging = 2, kServerLocalhost = 4, kServerProduction = 5 };

class RequestFactory {
 public:
  // `session` is passed to every request; not owned.
  RequestFactory(IRequestSession* session, int kind);
  RequestFactory(const RequestFactory&) = delete;
  RequestFactory& operator=(const RequestFactory&) = delete;
  virtual ~RequestFactory();

  QPointer<LoginRequest> CreateLoginRequest(const QString& username, const QString& password);
  QPointer<LoginCheckRequest> CreateLoginCheckRequest();
  QPointer<ValidateAccessRequest> CreateValidateAccessRequest();
  QPointer<RegisterRequest> CreateRegisterRequest(const QString& fullname, const QString& username,
                                                  const QString& email, const QString& password,
                                                  const QString& country, bool subscribe);
  QPointer<FacebookLogin> CreateFacebookLogin(const QString& accessToken);
  QPointer<FacebookAssociate> CreateFacebookAssociate(const QString& accessToken);
  QPointer<FacebookUsernameRequest> CreateFacebookUsernameRequest();
  // No address of the picture web service: the request asks the Graph API only.
  QPointer<FacebookPermissionsRequest> CreateFacebookPermissionsRequest(const QString& accessToken);
  // No deadline: a picture's post lasts as long as its file takes.
  // The upload waits on `pictureJobs` (may be null) for pictures still processing.
  QPointer<UploadRequest> CreateUploadRequest(std::shared_ptr<IPictureJobs> pictureJobs = nullptr);
  // To the analytics endpoint.
  QPointer<MetricsUploadRequest> CreateMetricsUploadRequest();
  // To the pictures web site.
  QPointer<LocaleRequest> CreateLocaleRequest();
  // To the log-upload address of the endpoints (empty unless configured), with
  // empty Basic credentials: none is ever sent.
  QPointer<LogCollector> CreateLogCollector();
  QPointer<VersionChecker> CreateVersionChecker(std::function<ISupportedVersionsTable*()> table = {});
  // To the camera-update endpoint; `cameraInformation` (512 bytes, not owned)
  // must stay valid until the request has started.
  QPointer<FirmwareCheck> CreateFirmwareCheck(const char* cameraInformation);
  // The image's address as given, with no deadline and the firmware size cap.
  QPointer<FirmwareDownload> CreateFirmwareDownload(const QString& firmwareUrl, const QString& expectedHash);
  // Leaves the update-server kind at production.
  void SetUpdateServer();

  int ServerKindNumber() const { return m_serverKind; }
  int UpdateServerKindNumber() const { return m_updateServerKind; }
  const Endpoints& GetEndpoints() const { return m_endpoints; }

 private:
  // Gives a new request the factory's transfer limits: those of JSON replies,
  // or with `transfer`, no deadline and `replyCap` (0: the JSON cap).
  template <typename Request>
  QPointer<Request> Made(Request* request, bool transfer = false, qint64 replyCap = 0) const;

  IRequestSession* m_session;
  int m_serverKind;
  int m_updateServerKind;
  Endpoints m_endpoints;
};
