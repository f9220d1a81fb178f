/*
 * Posts the session's token and reduces the answer to one boolean: a reply without a network error
 * gives true, and the failure paths go through Fail and give false. LoginCompleted is emitted
 * before Complete either way.
 */
#include "pcapp/server/login_check_request.h"

#include <exception>
#include <utility>

#include "json/json.h"
#include "pcapp/server/request_session.h"
#include "util/log.h"

LoginCheckRequest::LoginCheckRequest(IRequestSession* session, QString address)
    : ServerRequest(session, std::move(address)) {}

void LoginCheckRequest::Start() {
  try {
    json::Value body;
    json::EditMember(body, "auth_token") = Session()->GetAuthToken().toStdString();
    PostJson(BaseAddress() + "users/sign_in.json", body);
  } catch (const std::exception& e) {
    Fail(QString::fromLocal8Bit(e.what()));
  }
}

void LoginCheckRequest::Cancel() {}

void LoginCheckRequest::NetworkError(QNetworkReply::NetworkError) {}

// Takes the place of the base class's handling and does nothing, so the error is acted on in
// NetworkFinished alone.
void LoginCheckRequest::NetworkErrorInternal(QNetworkReply::NetworkError code) { NetworkError(code); }

void LoginCheckRequest::NetworkFinished() {
  try {
    const QNetworkReply::NetworkError code = ReplyError();
    // Recorded before the check, so a success overwrites the code of an earlier failure.
    Session()->SetLastNetworkError(code);
    if (code != QNetworkReply::NoError) {
      Fail(ReplyErrorString());
      return;
    }
    emit LoginCompleted(true);
    EmitComplete();
  } catch (const std::exception& e) {
    Fail(QString::fromLocal8Bit(e.what()));
  }
}

void LoginCheckRequest::Fail(const QString& message) {
  KLOG_ERROR("ostrevin", "[upload]: failed: %s", RedactedErrorText(message).toLocal8Bit().constData());
  emit LoginCompleted(false);
  EmitComplete();
}
