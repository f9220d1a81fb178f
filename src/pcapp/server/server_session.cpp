/*
 * Keeps the application's login and its Facebook link, and runs its web requests. A method asks
 * the factory for a request, connects the result signals to the session's slots or signals and
 * hands it to StartRequest, which lists it and has it deleted after Complete. Results flow back
 * into the login and Facebook members, which are saved to QSettings, the two tokens to the
 * credential store, and announced by signals. The list is shared by pointer, because requests of
 * other threads may finish while the session is being destroyed; the factory is exchanged under a
 * mutex. Stored values are read by initialize, not by the constructor.
 */
#include "pcapp/server/server_session.h"

#include <optional>
#include <string>
#include <utility>

#include <QDesktopServices>
#include <QMetaMethod>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QThread>
#include <QUrl>

#include "pcapp/server/facebook_requests.h"
#include "pcapp/server/firmware_requests.h"
#include "pcapp/server/locale_request.h"
#include "pcapp/server/log_collector.h"
#include "pcapp/server/login_request.h"
#include "pcapp/server/metrics_upload_request.h"
#include "pcapp/server/register_request.h"
#include "pcapp/server/request_factory.h"
#include "pcapp/server/request_list.h"
#include "pcapp/server/upload_request.h"
#include "pcapp/server/validate_access_request.h"
#include "pcapp/server/version_checker.h"
#include "pcapp/library/selected_pictures.h"
#include "platform/credential_store.h"
#include "util/log.h"

namespace {

constexpr char kGroup[] = "ServerSession";
// Both token keys name entries of the credential store. SaveSettings also uses them to remove the
// same keys from the settings file.
constexpr char kAuthTokenKey[] = "authToken";
constexpr char kFacebookTokenKey[] = "fbAccessToken";
// clang-format off
constexpr char kNoPermissionText[] = "We don't have permission to post to your Facebook wall. Please log in with Facebook again and allow us to post on your behalf.";
// clang-format on

}  // namespace

// The factory starts out on staging and stays there until setServer, called directly or by
// LoadSettings, names a known kind. The network manager is released with deleteLater, so its end
// waits for the event loop.
ServerSession::ServerSession(QQuickItem* parent)
    : QQuickItem(parent),
      m_networkAccessManager(m_networkFactory.create(nullptr), &QObject::deleteLater),
      m_requestFactory(std::make_unique<RequestFactory>(this, kServerStaging)),
      m_requests(std::make_shared<RequestList>(this, thread())),
      m_credentials(Platform::SystemCredentialStore()) {
  // The item draws nothing; it is a QQuickItem so that it can stand in a QML tree.
  setFlag(ItemHasContents, false);
  // Queued connections copy their arguments through the meta-type system, so the type must be
  // registered before a signal carrying it is queued.
  qRegisterMetaType<ServerSession::UploadInfo>();
}

// Saves while the members are still whole, then closes the list and gets rid of what is on it. A
// request leaves the list in its own destruction, so those of this thread are gathered first and
// deleted once Close has returned.
ServerSession::~ServerSession() {
  SaveSettings();
  std::vector<ServerRequest*> here;
  m_requests->Close([&](ServerRequest* request) {
    // A request of another thread (a camera thread's firmware request) is
    // deleted by its own thread's event loop, never from here.
    if (request->thread() == QThread::currentThread()) {
      here.push_back(request);
    } else {
      request->deleteLater();
    }
  });
  for (ServerRequest* request : here) {
    // Cut off first, so that nothing emitted during the deletion reaches a session that is half
    // destroyed.
    disconnect(request, nullptr, this, nullptr);
    delete request;
  }
  // The same lock that setServer and facebookAppId take around the factory pointer.
  std::lock_guard lock(m_factoryMutex);
  m_requestFactory.reset();
}

// "quintarn" and "localhost" share one id and "staging" has its own. Any other name, such as "qa"
// or an empty one, gets the production id.
QString ServerSession::facebookAppId() const {
  std::lock_guard lock(m_factoryMutex);
  const Endpoints& endpoints = m_requestFactory->GetEndpoints();
  if (m_server == "quintarn" || m_server == "localhost") return endpoints.facebookAppIdQuintarn;
  if (m_server == "staging") return endpoints.facebookAppIdStaging;
  return endpoints.facebookAppIdProduction;
}

// Names are compared in lower case, so "QA" selects the same kind as "qa". An unknown name changes
// m_server alone, and the factory in use stays.
void ServerSession::setServer(QString server) {
  m_server = server.toLower();
  static const QHash<QString, int> kinds = {{"qa", kServerQa},
                                            {"quintarn", kServerQuintarn},
                                            {"staging", kServerStaging},
                                            {"production", kServerProduction},
                                            {"localhost", kServerLocalhost}};
  const auto kind = kinds.find(m_server);
  if (kind == kinds.end()) return;
  // Built before the lock is taken, so other threads wait only for the swap. The old factory is
  // destroyed after the lock is released, because locals go in reverse order of their declaration.
  auto factory = std::make_unique<RequestFactory>(this, kind.value());
  std::lock_guard lock(m_factoryMutex);
  m_requestFactory.swap(factory);
}

void ServerSession::setUpdateServer(QString updateServer) {
  // Every server kind updates from the production endpoint.
  Q_UNUSED(updateServer);
}

// Forgets the login, the Facebook link and the cookies. If the last network error was host not
// found, the login itself is kept: a server that could not be reached has not refused the token,
// so a user who is offline stays signed in. The Facebook data goes in both cases.
void ServerSession::logout() {
  if (m_lastNetworkError.load() != QNetworkReply::HostNotFoundError) {
    m_username.clear();
    m_loginData.userId.clear();
    m_loginData.authToken.clear();
    m_loginData.avatarUrl.clear();
    emit loggedInChanged();
  }
  m_fbAccessToken.clear();
  m_fbUid.clear();
  m_fbUsername.clear();
  m_fbName.clear();
  m_fbEmail.clear();
  SaveSettings();
  m_networkFactory.ClearCookies();
}

void ServerSession::login(QString username, QString password) {
  // The argument is moved from here, so the lambda below must read m_username and not username.
  m_username = std::move(username);
  const QPointer<LoginRequest> request =
      WithFactory([&](RequestFactory& factory) { return factory.CreateLoginRequest(m_username, password); });
  connect(request, &LoginRequest::LoginSuccessful, this, &ServerSession::LoginSuccessful);
  connect(request, &LoginRequest::LoginFailure, this, &ServerSession::loginFailure);
  StartRequest(request);
}

// First of three steps. The token stays pending until the server accepts the association;
// onAssociateWithFacebook2 then adopts it and starts the permission check, and
// onAssociateWithFacebook3 reports the result. Either later step may end the chain with
// associateWithFacebookConfirmed.
void ServerSession::associateWithFacebook(QString accessToken) {
  m_pendingFacebookToken = accessToken;
  const QPointer<FacebookAssociate> request =
      WithFactory([&](RequestFactory& factory) { return factory.CreateFacebookAssociate(accessToken); });
  connect(request, &FacebookAssociate::AssociationComplete, this, &ServerSession::onAssociateWithFacebook2);
  StartRequest(request);
}

void ServerSession::onAssociateWithFacebook2(int errorCode, QString facebookUid) {
  // On 0 nothing is reported yet, as the permission check has the last word. Any other code is
  // passed on unchanged and leaves the stored token and uid as they were.
  if (errorCode == 0) {
    m_fbAccessToken = m_pendingFacebookToken;
    m_fbUid = facebookUid;
    StartPermissionCheck(&ServerSession::onAssociateWithFacebook3);
    return;
  }
  if (errorCode == 2) KLOG_ERROR("ostrevin", "User is already associated with another facebook account, not this one");
  emit associateWithFacebookConfirmed(errorCode);
}

// 3 is added on this side: the association worked, but the token lacks the permission.
void ServerSession::onAssociateWithFacebook3(bool valid) { emit associateWithFacebookConfirmed(valid ? 0 : 3); }

// Checks the token in m_fbAccessToken, so callers must have set it before. The slot decides which
// chain goes on with the answer, the association or the upload check.
void ServerSession::StartPermissionCheck(void (ServerSession::*slot)(bool)) {
  const QPointer<FacebookPermissionsRequest> request = WithFactory(
      [&](RequestFactory& factory) { return factory.CreateFacebookPermissionsRequest(m_fbAccessToken); });
  connect(request, &FacebookPermissionsRequest::PermissionsValidated, this, slot);
  StartRequest(request, Qt::AutoConnection);
}

void ServerSession::loginWithFacebook(QString accessToken) {
  // Adopted before the server has answered, unlike in associateWithFacebook, where the token waits
  // as pending.
  m_fbAccessToken = accessToken;
  const QPointer<FacebookLogin> request =
      WithFactory([&](RequestFactory& factory) { return factory.CreateFacebookLogin(m_fbAccessToken); });
  connect(request, &FacebookLogin::LoginSuccessful, this, &ServerSession::LoginSuccessful);
  connect(request, &FacebookLogin::LoginFailure, this, &ServerSession::facebookLoginFailure);
  StartRequest(request);
}

void ServerSession::GetCountryList() {
  const QPointer<LocaleRequest> request =
      WithFactory([](RequestFactory& factory) { return factory.CreateLocaleRequest(); });
  // Direct, so localeSuccessful goes out before the request's own emit returns.
  connect(request, &LocaleRequest::LocalePopulated, this, &ServerSession::localeSuccessful, Qt::DirectConnection);
  StartRequest(request);
}

void ServerSession::CheckVersions() {
  const QPointer<VersionChecker> request =
      WithFactory([this](RequestFactory& factory) {
        // The table is looked up when the checker asks for it, not now. The QPointer turns a
        // session that has gone into a null table instead of a dangling read.
        return factory.CreateVersionChecker([session = QPointer<ServerSession>(this)]() -> ISupportedVersionsTable* {
          return session ? session->m_versionsTable : nullptr;
        });
      });
  // Before the session's own handling of Complete, which deletes the request.
  connect(request, &ServerRequest::Complete, this, &ServerSession::supportedVersionsUpdated);
  StartRequest(request);
}

void ServerSession::CollectLogs() {
  const QPointer<LogCollector> request =
      WithFactory([](RequestFactory& factory) { return factory.CreateLogCollector(); });
  connect(request, &LogCollector::LogCollectProgress, this, &ServerSession::logCollectProgress);
  connect(request, &LogCollector::LogCollectComplete, this, &ServerSession::logCollectComplete);
  StartRequest(request);
}

void ServerSession::UploadMetrics() {
  QPointer<MetricsUploadRequest> request =
      WithFactory([](RequestFactory& factory) { return factory.CreateMetricsUploadRequest(); });
  // Without the mark the request is neither listed nor started, so no Complete would ever delete
  // it and it has to be deleted here.
  if (!MetricsUploadRequest::TryMarkInProgress()) {
    delete request.data();
    return;
  }
  // Handed over before the start, because a request may complete while it is being started.
  request->AdoptMark();
  StartRequest(request);
}

// The receiver's slots come as SLOT() strings, so the connections are made by name. Signal and
// slot signatures are matched at run time, and a mismatch makes Qt print a warning and leaves the
// slot unconnected, which the compiler cannot catch.
void ServerSession::CheckForFirmwareUpdate(const char* cameraInformation, QObject* receiver,
                                           const char* updateAvailableSlot, const char* noUpdateSlot) {
  const QPointer<FirmwareCheck> request =
      WithFactory([&](RequestFactory& factory) { return factory.CreateFirmwareCheck(cameraInformation); });
  connect(request, SIGNAL(UpdateAvailable(QString, QString, QString, QString)), receiver, updateAvailableSlot);
  connect(request, SIGNAL(NoUpdateAvailable()), receiver, noUpdateSlot);
  StartRequest(request);
}

QString ServerSession::DownloadFirmware(const QString& firmwareUrl, const QString& expectedHash, QObject* receiver,
                                        const char* progressSlot, const char* completeSlot, const char* errorSlot) {
  const QPointer<FirmwareDownload> request = WithFactory(
      [&](RequestFactory& factory) { return factory.CreateFirmwareDownload(firmwareUrl, expectedHash); });
  connect(request, SIGNAL(Progress(qint64, qint64)), receiver, progressSlot);
  connect(request, SIGNAL(DownloadComplete(QByteArray)), receiver, completeSlot);
  connect(request, SIGNAL(Error(QString)), receiver, errorSlot);
  // Read before the start: a request that completes early may be deleted, and the QPointer is then
  // null. The caller can give the uid to cancelRequest.
  const QString uid = request->uid();
  StartRequest(request);
  return uid;
}

void ServerSession::registerUser(QString fullname, QString username, QString email, QString password,
                                 QString country, bool subscribe) {
  m_username = std::move(username);
  const QPointer<RegisterRequest> request = WithFactory([&](RequestFactory& factory) {
    return factory.CreateRegisterRequest(fullname, m_username, email, password, country, subscribe);
  });
  // A successful registration signs the user in along the same path as a login. A failure goes
  // through the session's slot, which signs out first.
  connect(request, &RegisterRequest::RegisterSuccessful, this, &ServerSession::LoginSuccessful);
  connect(request, &RegisterRequest::RegisterFailure, this, &ServerSession::RegisterFailure);
  StartRequest(request);
}

// Starts the check whose verdict is startUploadSelectedPictures(code, text): 0 go ahead, 1 no
// login, 2 Facebook refused with a text for the user, 3 Facebook link no longer valid. The wish to
// post is kept in a member, because the answer arrives later in another slot.
void ServerSession::checkLoginStatusForUpload(bool postToFacebook) {
  m_postToFacebook = postToFacebook;
  const QPointer<ValidateAccessRequest> request =
      WithFactory([](RequestFactory& factory) { return factory.CreateValidateAccessRequest(); });
  connect(request, &ValidateAccessRequest::AccessValidated, this, &ServerSession::onCheckLoginStatusForUpload2);
  StartRequest(request, Qt::AutoConnection);
}

// Settles the login first, then Facebook if posting is wanted. Example: logged in, posting wanted,
// the server reports no Facebook connection but a uid is stored here, and the token is not valid:
// the stored link is cleared and the code is 3. Had the server reported the connection, it would
// be 2 with a text.
void ServerSession::onCheckLoginStatusForUpload2(bool kelvoConnected, bool facebookConnected, bool facebookValid) {
  const bool hasFacebookUid = !m_fbUid.isEmpty();
  if (!kelvoConnected) {
    // As in logout, an unreachable host proves nothing about the token, so it is dropped only when
    // the last error was a different one. The upload is turned down with 1 either way.
    if (m_lastNetworkError.load() != QNetworkReply::HostNotFoundError) {
      m_loginData.authToken.clear();
      SaveSettings();
    }
    emit startUploadSelectedPictures(1, QString());
    return;
  }
  if (!m_postToFacebook) {
    emit startUploadSelectedPictures(0, QString());
    return;
  }
  if (facebookConnected || hasFacebookUid) {
    // A valid Facebook connection: the verdict comes from the check of the
    // token's permission to post.
    if (facebookValid) {
      StartPermissionCheck(&ServerSession::onCheckLoginStatusForUpload3);
      return;
    }
    ClearFacebookCredentialsAndSave();
    if (facebookConnected) {
      emit startUploadSelectedPictures(
          2, QStringLiteral("Your Facebook account needs to be verified. Please log in with Facebook again."));
    } else {
      emit startUploadSelectedPictures(3, QString());
    }
    return;
  }
  // No Facebook link on either side: a leftover token is dropped and the upload goes ahead with 0.
  ClearFacebookCredentialsAndSave();
  emit startUploadSelectedPictures(0, QString());
}

// Last step of the upload check, reached only with a login and a valid Facebook connection.
// Without the permission to post the link is dropped, so the next attempt needs a new Facebook
// login.
void ServerSession::onCheckLoginStatusForUpload3(bool valid) {
  if (valid) {
    emit startUploadSelectedPictures(0, QString());
    return;
  }
  ClearFacebookCredentialsAndSave();
  emit startUploadSelectedPictures(2, QString::fromLatin1(kNoPermissionText));
}

// Clears what makes the link usable, the token and the uid. The Facebook names and the e-mail
// address stay; logout clears those as well.
void ServerSession::ClearFacebookCredentialsAndSave() {
  m_fbAccessToken.clear();
  m_fbUid.clear();
  SaveSettings();
}

void ServerSession::cancelRequest(QString uid) { ForEachListed(uid, "Cancel()", &ServerRequest::Cancel); }

void ServerSession::restartRequest(QString uid) { ForEachListed(uid, "Restart()", &ServerRequest::Restart); }

// `slot` and `call` must name the same method: the text is for requests of other threads, the
// pointer for those of this one. A uid that is not listed does nothing.
void ServerSession::ForEachListed(const QString& uid, const char* slot, void (ServerRequest::*call)()) {
  // A request may complete inside the call and leave the list at once: walk a
  // copy. A request of another thread gets the call posted while the list's
  // lock keeps it from being destroyed; should it be destroyed before its
  // turn, the framework drops the call with it.
  std::vector<QPointer<ServerRequest>> here;
  m_requests->ForEach([&](ServerRequest* request) {
    if (request->uid() != uid) return;
    if (request->thread() == QThread::currentThread()) {
      here.emplace_back(request);
    } else {
      PostMethodCall(request, ServerRequest::staticMetaObject, slot);
    }
  });
  for (const QPointer<ServerRequest>& request : here) {
    // The QPointer is null when the request was destroyed after the walk that collected it.
    if (request) (request.data()->*call)();
  }
}

// The order matters: the request joins the list and gets its Complete handler before Start, since
// it may complete inside Start. The request is itself the receiver, so the handler runs in its
// thread and is dropped if it is destroyed first.
void ServerSession::StartRequest(ServerRequest* request, Qt::ConnectionType completeConnection) {
  request->JoinList(m_requests);
  // Through the list alone: a request of another thread may complete while
  // the session is going.
  connect(
      request, &ServerRequest::Complete, request,
      [list = m_requests, request] {
        // Remove tells whether this call took the request off the list. If the destructor or
        // RequestComplete was quicker it is false, and the request is not scheduled for deletion
        // from here as well.
        if (list->Remove(request)) request->deleteLater();
      },
      completeConnection);
  request->Start();
}

QStringList ServerSession::RunningRequestUids() const { return m_requests->Uids(); }

void ServerSession::RequestComplete(QString uid) {
  // Take gives null for a uid that has already left the list, and then nothing happens.
  if (ServerRequest* done = m_requests->Take(uid)) done->deleteLater();
}

void ServerSession::RegisterFailure(QString errorMessage) {
  // Signed out before the signal, so its receivers find the session in its final state.
  logout();
  emit registerFailure(errorMessage);
}

// Members first, then the signals, so that receivers read the new login. The reply's network error
// replaces the recorded one; an earlier host not found therefore no longer holds back a later
// logout.
void ServerSession::LoginSuccessful(const LoginResponseData& data) {
  m_loginData = data;
  m_lastNetworkError.store(data.networkError);
  emit loggedInChanged();
  SaveSettings();
  emit loginSuccessful(m_loginData.fullName);
}

void ServerSession::UploadComplete(const ServerSession::UploadInfo& info) {
  // The request is deleted after Complete, so the name, address and Facebook flag are kept here
  // under its uid for the getters. They are stored before the signal because a receiver may ask at
  // once.
  m_uploads.insert(info.uid, info);
  emit uploadComplete(info.uid);
}

void ServerSession::UploadCanceled(const ServerSession::UploadInfo& info) {
  // Kept for a canceled upload too, so the getters answer for it in the same way.
  m_uploads.insert(info.uid, info);
  emit uploadCanceled(info.uid);
}

QString ServerSession::upload(QVariant selector, QString name, QString description, bool publicAlbum,
                              bool postToFacebook, QString facebookMessage) {
  // lock() gives a null pointer when the picture jobs no longer exist, and the request is then
  // created without them.
  const QPointer<UploadRequest> request =
      WithFactory([this](RequestFactory& factory) { return factory.CreateUploadRequest(m_pictureJobs.lock()); });
  request->SetName(name);
  request->SetDescription(description);
  request->SetPublic(publicAlbum);
  // A null message becomes an empty one that is not null. Without posting the setter is not called
  // at all, so a post without text remains distinct from no post.
  if (postToFacebook) request->SetFacebookMessage(facebookMessage.isNull() ? QString("") : facebookMessage);
  *request->GetPictures() = GetSelectedPictures(ToSelectedPictures(selector), false);
  connect(request, &UploadRequest::Progress, this, &ServerSession::uploadProgress);
  connect(request, &UploadRequest::UploadTimeRemaining, this, &ServerSession::uploadTimeRemaining);
  connect(request, &UploadRequest::UploadFailure, this, &ServerSession::uploadFailure);
  connect(request, &UploadRequest::UploadComplete, this, &ServerSession::UploadComplete);
  connect(request, &UploadRequest::UploadCanceled, this, &ServerSession::UploadCanceled);
  // Taken before the start for the same reason as in DownloadFirmware.
  const QString uid = request->uid();
  StartRequest(request);
  return uid;
}

QString ServerSession::getActiveUploadUid() const {
  // Stays empty when no upload is active. The walk cannot be stopped early, so once a uid is found
  // the remaining requests are passed over.
  QString uid;
  m_requests->ForEach([&](ServerRequest* request) {
    // Uploads live in this thread; a request of another thread may be in its
    // destruction and is no upload anyway.
    if (!uid.isEmpty() || request->thread() != QThread::currentThread()) return;
    const auto* upload = qobject_cast<const UploadRequest*>(request);
    if (upload && upload->IsActive()) uid = upload->uid();
  });
  return uid;
}

// For a uid without an entry, value() returns a default UploadInfo; this getter and the next two
// then give its defaults instead of failing.
QString ServerSession::getUploadName(QString uid) const { return m_uploads.value(uid).name; }

QString ServerSession::getUploadUrl(QString uid) const { return m_uploads.value(uid).url; }

bool ServerSession::uploadPostedToFacebook(QString uid) const { return m_uploads.value(uid).postedToFacebook; }

// Needs user id, token and full name together to treat the stored login as good, and then reports
// loginSuccessful without asking the server. If one is missing, the rest is cleared by logout. The
// version check follows the loading, because the stored server name may have exchanged the factory
// that builds its request.
void ServerSession::initialize() {
  LoadSettings();
  if (!m_loginData.userId.isEmpty() && !m_loginData.authToken.isEmpty() && !m_loginData.fullName.isEmpty()) {
    emit loginSuccessful(m_loginData.fullName);
  } else {
    logout();
  }
  CheckVersions();
  emit initComplete();
}

void ServerSession::openKelvoPicturesUrl() {
  // The lambda returns a copy of the address, which stays valid if setServer exchanges the factory
  // afterwards.
  const QString site = WithFactory([](RequestFactory& factory) { return factory.GetEndpoints().picturesSite; });
  // The token goes into the query percent-encoded: a "&" in it becomes %26 and a "+" becomes %2B,
  // so it can neither end the value early nor be read as a space.
  QUrl url(site);
  // The site signs the user in by this token alone.
  url.setQuery("auth_token=" + QString::fromLatin1(QUrl::toPercentEncoding(m_loginData.authToken)),
               QUrl::StrictMode);
  QDesktopServices::openUrl(url);
}

// May be called from a request's thread. Away from the session's thread the signal is queued, so
// that it is emitted in the session's own thread; within that thread it goes out before this
// returns.
void ServerSession::AuthenticationDemanded() {
  if (QThread::currentThread() == thread()) {
    emit authenticationRequired();
  } else {
    QMetaMethod::fromSignal(&ServerSession::authenticationRequired).invoke(this, Qt::QueuedConnection);
  }
}

// Changes the members alone, with no signal and no saving; they reach the disk with the next
// SaveSettings.
void ServerSession::SetFacebookCredentials(const QString& facebookUid, const QString& accessToken) {
  m_fbUid = facebookUid;
  m_fbAccessToken = accessToken;
}

// Leaves the token as it is, and unlike SetFacebookCredentials it announces and saves the change
// at once.
void ServerSession::SetFacebookIdentity(const QString& facebookUid, const QString& username, const QString& name,
                                        const QString& email) {
  m_fbUid = facebookUid;
  m_fbUsername = username;
  m_fbName = name;
  m_fbEmail = email;
  emit facebookInfoUpdated();
  SaveSettings();
}

void ServerSession::UseNetworkAccessManager(QSharedPointer<QNetworkAccessManager> manager) {
  // Must come before the move, which leaves `manager` null. The jar is that of m_networkFactory,
  // whose cookies logout clears.
  m_networkFactory.GiveCookieJar(manager.data());
  m_networkAccessManager = std::move(manager);
}

// Nothing is copied from the old store. Tokens already loaded stay in the members, and the next
// SaveSettings writes them to the new one.
void ServerSession::UseCredentialStore(std::shared_ptr<Platform::ICredentialStore> store) {
  m_credentials = std::move(store);
}

// Values that are not stored leave their members as they are, so defaults survive a first start.
// The keys must match those of SaveSettings.
void ServerSession::LoadSettings() {
  QSettings settings;
  settings.beginGroup(kGroup);
  const auto load = [&settings](const char* key, QString& member) {
    const QVariant value = settings.value(key);
    if (value.isValid() && !value.isNull()) member = value.toString();
  };
  // Returns whether the store had the token; a missing one leaves the member untouched.
  const auto loadSecret = [this](const char* key, QString& member) {
    const std::optional<std::string> secret = m_credentials->Read(kGroup, key);
    if (!secret) return false;
    member = QString::fromStdString(*secret);
    return true;
  };
  load("server", m_server);
  load("fullname", m_loginData.fullName);
  load("username", m_username);
  load("userId", m_loginData.userId);
  if (loadSecret(kAuthTokenKey, m_loginData.authToken)) emit loggedInChanged();
  load("avatarUrl", m_loginData.avatarUrl);
  loadSecret(kFacebookTokenKey, m_fbAccessToken);
  load("fbUid", m_fbUid);
  load("fbUsername", m_fbUsername);
  load("fbName", m_fbName);
  load("fbEmail", m_fbEmail);
  settings.endGroup();
  // Last, since it exchanges the factory for the stored server kind. Without a stored name the
  // current factory stays.
  if (!m_server.isEmpty()) setServer(m_server);
}

void ServerSession::SaveSettings() {
  QSettings settings;
  settings.beginGroup(kGroup);
  // Only changed values are written: every write rewrites and syncs the whole
  // settings file, which would cost more than the sign-in itself.
  const auto save = [&settings](const char* key, const QString& value) {
    const QVariant stored = settings.value(key);
    // A key that does not exist yet is written even for an empty value: stored "ann" against "ann"
    // writes nothing, a missing key against "" writes once.
    if (!stored.isValid() || stored.toString() != value) settings.setValue(key, value);
  };
  // The tokens go to the credential store only; a settings file of an older
  // build that held them loses them here.
  const auto saveSecret = [&](const char* key, const QString& secret) {
    // Written on each save without a comparison, so a token cleared by logout also replaces the
    // stored one.
    m_credentials->Write(kGroup, key, secret.toStdString());
    if (settings.contains(key)) settings.remove(key);
  };
  save("server", m_server);
  save("fullname", m_loginData.fullName);
  save("username", m_username);
  save("userId", m_loginData.userId);
  saveSecret(kAuthTokenKey, m_loginData.authToken);
  save("avatarUrl", m_loginData.avatarUrl);
  saveSecret(kFacebookTokenKey, m_fbAccessToken);
  save("fbUid", m_fbUid);
  save("fbUsername", m_fbUsername);
  save("fbName", m_fbName);
  save("fbEmail", m_fbEmail);
  settings.endGroup();
}
