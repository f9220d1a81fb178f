#pragma once

// The session as a web request sees it: what a request reads of the signed-in
// user when it sends (so a request restarted after a new sign-in sends the new
// token), the network manager they share, and what a request reports back.
// ServerSession implements it and stays the one class that knows every
// request; a request knows the session through this alone, so it is built and
// tested without it.

#include <QSharedPointer>
#include <QString>

class QNetworkAccessManager;

class IRequestSession {
 public:
  IRequestSession(const IRequestSession&) = delete;
  IRequestSession& operator=(const IRequestSession&) = delete;

  // The signed-in user's authentication token, empty when signed out.
  virtual QString GetAuthToken() const = 0;
  virtual QString kelvoUsername() const = 0;
  virtual QString facebookUid() const = 0;
  virtual QString facebookAccessToken() const = 0;
  virtual QString facebookName() const = 0;
  // The manager a request sends through unless it was given one of its own.
  virtual QSharedPointer<QNetworkAccessManager> GetNetworkAccessManager() const = 0;

  // Records the code of a network failure; any thread.
  virtual void SetLastNetworkError(int code) = 0;
  // Raises the session's authenticationRequired: at once in the session's
  // thread, posted to it from any other (where the caller holds the request
  // list's lock, which keeps the session).
  virtual void AuthenticationDemanded() = 0;
  // Sets the Facebook user id and access token; no signal, no save.
  virtual void SetFacebookCredentials(const QString& facebookUid, const QString& accessToken) = 0;
  // Sets the Facebook identity, emits facebookInfoUpdated() and saves.
  virtual void SetFacebookIdentity(const QString& facebookUid, const QString& username, const QString& name,
                                   const QString& email) = 0;
  // Starts a metrics upload unless one runs in the process.
  virtual void UploadMetrics() = 0;

 protected:
  IRequestSession() = default;
  ~IRequestSession() = default;
};
