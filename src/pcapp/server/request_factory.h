#pragma once

// Creates every web request with the session and the address of its endpoint.
// Every factory addresses the production endpoints, whatever kind it was given:
// the kind names matter only to the session (the Facebook application id). The
// endpoints and the transfer limits come from the settings when the factory is
// constructed; requests already created keep what they were given. Each
// creation returns a new request without parent, which the caller owns and starts.

#include <QPointer>
#include <QString>

#include "pcapp/server/endpoints.h"

class LoginCheckRequest;
class LoginRequest;
class RegisterRequest;
class ServerRequest;
class ServerSession;
class ValidateAccessRequest;

// The server kinds; no kind has the number 3.
enum ServerKind { kServerQa = 0, kServerQuintarn = 1, kServerStaging = 2, kServerLocalhost = 4, kServerProduction = 5 };

class RequestFactory {
 public:
  // `session` is passed to every request; not owned.
  RequestFactory(ServerSession* session, int kind);
  RequestFactory(const RequestFactory&) = delete;
  RequestFactory& operator=(const RequestFactory&) = delete;
  virtual ~RequestFactory();

  QPointer<LoginRequest> CreateLoginRequest(const QString& username, const QString& password);
  QPointer<LoginCheckRequest> CreateLoginCheckRequest();
  QPointer<ValidateAccessRequest> CreateValidateAccessRequest();
  QPointer<RegisterRequest> CreateRegisterRequest(const QString& fullname, const QString& username,
                                                  const QString& email, const QString& password,
                                                  const QString& country, bool subscribe);
  // Leaves the update-server kind at production.
  void SetUpdateServer();

  int ServerKindNumber() const { return m_serverKind; }
  int UpdateServerKindNumber() const { return m_updateServerKind; }
  const Endpoints& GetEndpoints() const { return m_endpoints; }

 private:
  // Gives a new request the factory's transfer limits.
  template <typename Request>
  QPointer<Request> Made(Request* request) const;

  ServerSession* m_session;
  int m_serverKind;
  int m_updateServerKind;
  Endpoints m_endpoints;
};
