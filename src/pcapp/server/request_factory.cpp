#include "pcapp/server/request_factory.h"

#include "pcapp/server/login_check_request.h"
#include "pcapp/server/login_request.h"
#include "pcapp/server/register_request.h"
#include "pcapp/server/validate_access_request.h"

RequestFactory::RequestFactory(ServerSession* session, int /*kind*/)
    : m_session(session),
      m_serverKind(kServerProduction),
      m_updateServerKind(kServerProduction),
      m_endpoints(Endpoints::FromSettings()) {}

RequestFactory::~RequestFactory() = default;

template <typename Request>
QPointer<Request> RequestFactory::Made(Request* request) const {
  TransferLimits limits;
  limits.inactivityMs = m_endpoints.inactivityTimeoutMs;
  limits.deadlineMs = m_endpoints.deadlineMs;
  limits.replyCapBytes = m_endpoints.jsonReplyCapBytes;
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

void RequestFactory::SetUpdateServer() {}
