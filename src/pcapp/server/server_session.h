#pragma once

// The application's one entrance to the web services, a QML item that draws
// nothing. It keeps the user's sign-in across runs (settings group
// "ServerSession"; the authentication token and the Facebook access token in
// the protected credential store, never in the settings file), starts every
// request through its request factory and keeps it until the request emits
// Complete, then deletes it (deferred), and relays the requests' results as
// its own signals.
//
// The session lives in the GUI thread and its invokables run there. Requests of
// other threads (started with StartRequest from a thread that runs an event
// loop) complete in their thread; the request list (shared with the requests,
// which may outlive the session) and the factory are guarded by locks, and the
// last network error is atomic.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <QHash>
#include <QMetaType>
#include <QPointer>
#include <QQuickItem>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "pcapp/server/login_response_data.h"
#include "pcapp/server/network_factory.h"
#include "pcapp/server/request_session.h"

class QNetworkAccessManager;
class IPictureJobs;
class ISupportedVersionsTable;
class RequestFactory;
class RequestList;
class ServerRequest;
namespace Platform {
class ICredentialStore;
}

class ServerSession : public QQuickItem, public IRequestSession {
  Q_OBJECT
  Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY loggedInChanged)
  Q_PROPERTY(QString kelvoUsername READ kelvoUsername NOTIFY loginSuccessful)
  Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY loginSuccessful)
  Q_PROPERTY(QString facebookAccessToken READ facebookAccessToken NOTIFY loginSuccessful)
  Q_PROPERTY(QString facebookUid READ facebookUid NOTIFY loginSuccessful)
  Q_PROPERTY(QString facebookUsername READ facebookUsername NOTIFY loginSuccessful)
  Q_PROPERTY(QString facebookName READ facebookName NOTIFY loginSuccessful)
  Q_PROPERTY(QString facebookEmail READ facebookEmail NOTIFY loginSuccessful)
  Q_PROPERTY(QString facebookAppId READ facebookAppId NOTIFY loginSuccessful)
  Q_PROPERTY(QString server READ server NOTIFY loginSuccessful)

 public:
  // The outcome of one finished or cancelled upload.
  struct UploadInfo {
    QString uid;
    QString name;
    QString url;
    bool postedToFacebook = false;
  };

  // Nothing is read from the settings before initialize().
  explicit ServerSession(QQuickItem* parent = nullptr);
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;
  // Saves the settings, deletes the requests still listed (a request of another
  // thread through its event loop; it tells the session nothing from then on),
  // then releases the shared manager.
  ~ServerSession() override;

  bool loggedIn() const { return !m_loginData.authToken.isEmpty(); }
  QString kelvoUsername() const override { return m_username; }
  QString avatarUrl() const { return m_loginData.avatarUrl; }
  QString facebookAccessToken() const override { return m_fbAccessToken; }
  QString facebookUid() const override { return m_fbUid; }
  QString facebookUsername() const { return m_fbUsername; }
  QString facebookName() const override { return m_fbName; }
  QString facebookEmail() const { return m_fbEmail; }
  // The Facebook application id of the chosen server name.
  QString facebookAppId() const;
  QString server() const { return m_server; }

  Q_INVOKABLE void setServer(QString server);
  Q_INVOKABLE void setUpdateServer(QString updateServer);
  Q_INVOKABLE void logout();
  Q_INVOKABLE void login(QString username, QString password);
  // Ties the token's Facebook account to the signed-in user; the verdict comes
  // as associateWithFacebookConfirmed.
  Q_INVOKABLE void associateWithFacebook(QString accessToken);
  // Signs in with a Facebook access token; failures come as facebookLoginFailure.
  Q_INVOKABLE void loginWithFacebook(QString accessToken);
  Q_INVOKABLE void registerUser(QString fullname, QString username, QString email, QString password, QString country,
                                bool subscribe);
  Q_INVOKABLE void checkLoginStatusForUpload(bool postToFacebook);
  Q_INVOKABLE void cancelRequest(QString uid);
  Q_INVOKABLE void restartRequest(QString uid);
  // Publishes the selection's pictures (parallax-enabled ones included) as a
  // new story; `facebookMessage` is posted (a null one as the empty text)
  // when postToFacebook is true. A selector that holds no selection uploads
  // no picture. Returns the upload's uid.
  Q_INVOKABLE QString upload(QVariant selector, QString name, QString description, bool publicAlbum,
                             bool postToFacebook, QString facebookMessage);
  // The uid of the first listed upload neither failed nor cancelled; empty
  // when there is none.
  Q_INVOKABLE QString getActiveUploadUid() const;
  Q_INVOKABLE QString getUploadName(QString uid) const;
  Q_INVOKABLE QString getUploadUrl(QString uid) const;
  Q_INVOKABLE bool uploadPostedToFacebook(QString uid) const;
  Q_INVOKABLE void initialize();
  // Opens the pictures web site, signed in by the token in its query, with the
  // desktop's default handler. The address is never logged.
  Q_INVOKABLE void openKelvoPicturesUrl();
  // Fetches the country names; they come as localeSuccessful, also (empty or
  // partial) after a failure.
  Q_INVOKABLE void GetCountryList();

  // Starts the firmware check of a camera from the calling (camera) thread,
  // which must run an event loop; the request lives there. Its UpdateAvailable
  // and NoUpdateAvailable reach `receiver`'s slots, given as SLOT() signatures.
  // `cameraInformation` (512 bytes, not owned) is read before this returns.
  void CheckForFirmwareUpdate(const char* cameraInformation, QObject* receiver, const char* updateAvailableSlot,
                              const char* noUpdateSlot);
  // Starts the firmware download from the calling (camera) thread; Progress,
  // DownloadComplete and Error reach `receiver`'s slots. Returns the request's
  // uid, which cancelRequest takes.
  QString DownloadFirmware(const QString& firmwareUrl, const QString& expectedHash, QObject* receiver,
                           const char* progressSlot, const char* completeSlot, const char* errorSlot);
  void UploadMetrics() override;
  // Starts a log upload; progress comes as logCollectProgress, the end as
  // logCollectComplete.
  void CollectLogs();
  // Starts the version check; its end comes as supportedVersionsUpdated.
  void CheckVersions();

  // What the session's requests hand back to the application, which builds
  // the session in its QML view and then hands it these: the table of
  // supported versions the version check fills (asked when its reply is in,
  // so a check started while the view loaded still reaches it) and the
  // thumbnail jobs an upload waits on. Either may be null; the table must
  // outlive the session. GUI thread.
  void SetSupportedVersionsTable(ISupportedVersionsTable* table) { m_versionsTable = table; }
  void SetPictureJobs(std::weak_ptr<IPictureJobs> pictureJobs) { m_pictureJobs = std::move(pictureJobs); }

  // Adds a request made through this session's factory to the list, connects
  // its Complete to leaving the list and a deferred delete (direct unless said
  // otherwise) and starts it. The caller has connected the request's own
  // signals. May be called from any thread that runs an event loop; the
  // request must live in that thread.
  void StartRequest(ServerRequest* request, Qt::ConnectionType completeConnection = Qt::DirectConnection);
  // Runs `make` with the current factory under the factory's lock (the
  // factory may be replaced by setServer at any time on the GUI thread).
  template <typename Make>
  auto WithFactory(Make make) {
    std::lock_guard lock(m_factoryMutex);
    return make(*m_requestFactory);
  }
  // The uids of the listed requests, in start order.
  QStringList RunningRequestUids() const;

  // What the requests read and report (IRequestSession).
  QString GetAuthToken() const override { return m_loginData.authToken; }
  QSharedPointer<QNetworkAccessManager> GetNetworkAccessManager() const override { return m_networkAccessManager; }
  void SetLastNetworkError(int code) override { m_lastNetworkError.store(code); }
  int LastNetworkError() const { return m_lastNetworkError.load(); }
  void AuthenticationDemanded() override;
  void SetFacebookCredentials(const QString& facebookUid, const QString& accessToken) override;
  void SetFacebookIdentity(const QString& facebookUid, const QString& username, const QString& name,
                           const QString& email) override;

  // Replaces the shared manager, which gets a cookie jar of the session's
  // network factory (tests use a manager that fails a sentinel host).
  void UseNetworkAccessManager(QSharedPointer<QNetworkAccessManager> manager);
  // Replaces the credential store (before initialize; tests use one in memory).
  void UseCredentialStore(std::shared_ptr<Platform::ICredentialStore> store);
  NetworkFactory& GetNetworkFactory() { return m_networkFactory; }

 signals:
  void loginSuccessful(QString fullName);
  void loginFailure(QString errorMessage);
  void loggedInChanged();
  void facebookLoginFailure(QString errorMessage);
  void localeSuccessful(QVariantList countryList);
  void registerFailure(QString errorMessage);
  void uploadProgress(QString uid, QString text, float percentage);
  void uploadTimeRemaining(QString uid, int seconds);
  void uploadFailure(QString uid, QString name, QString error);
  void uploadComplete(QString uid);
  void uploadCanceled(QString uid);
  void logCollectProgress(QString uid, QString text, float percentage);
  void logCollectComplete(QString uid);
  void authenticationRequired();
  void facebookInfoUpdated();
  void supportedVersionsUpdated(QString uid);
  void startUploadSelectedPictures(int errorCode, QString errorMessage);
  void initComplete();
  void associateWithFacebookConfirmed(int errorCode);

 public slots:
  // Takes the request of this uid off the list and deletes it (deferred).
  void RequestComplete(QString uid);
  void RegisterFailure(QString errorMessage);
  void LoginSuccessful(const LoginResponseData& data);
  void UploadComplete(const ServerSession::UploadInfo& info);
  void UploadCanceled(const ServerSession::UploadInfo& info);

 private slots:
  void onCheckLoginStatusForUpload2(bool kelvoConnected, bool facebookConnected, bool facebookValid);
  void onCheckLoginStatusForUpload3(bool valid);
  void onAssociateWithFacebook2(int errorCode, QString facebookUid);
  void onAssociateWithFacebook3(bool valid);

 private:
  void LoadSettings();
  void SaveSettings();
  // Calls the slot (Cancel or Restart, by signature and as `call`) of every
  // listed request of that uid, in the request's thread.
  void ForEachListed(const QString& uid, const char* slot, void (ServerRequest::*call)());
  void ClearFacebookCredentialsAndSave();
  // Starts the check of fbAccessToken's permission to post, its verdict to `slot`.
  void StartPermissionCheck(void (ServerSession::*slot)(bool));

  NetworkFactory m_networkFactory;
  QSharedPointer<QNetworkAccessManager> m_networkAccessManager;
  ISupportedVersionsTable* m_versionsTable = nullptr;
  std::weak_ptr<IPictureJobs> m_pictureJobs;
  std::unique_ptr<RequestFactory> m_requestFactory;  // guarded by m_factoryMutex
  mutable std::mutex m_factoryMutex;
  std::shared_ptr<RequestList> m_requests;
  LoginResponseData m_loginData;
  std::atomic<int> m_lastNetworkError{0};
  QString m_username;
  QString m_server;
  QHash<QString, UploadInfo> m_uploads;
  QString m_fbAccessToken;
  QString m_fbUid;
  QString m_fbUsername;
  QString m_fbName;
  QString m_fbEmail;
  bool m_postToFacebook = false;
  QString m_pendingFacebookToken;
  std::shared_ptr<Platform::ICredentialStore> m_credentials;
};

Q_DECLARE_METATYPE(ServerSession::UploadInfo)
