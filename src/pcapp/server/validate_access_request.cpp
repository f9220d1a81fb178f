/*
 * Posts the session's token and turns the outcome into one AccessValidated signal followed by
 * Complete. Start sends the body and NetworkFinished reads the reply. Both catch exceptions and
 * end in Fail, which reports three false flags, so a caller waiting for the verdict is answered
 * either way.
 */
#include "pcapp/server/validate_access_request.h"

#include <exception>
#include <utility>

#include "json/json.h"
#include "pcapp/server/reply_readers.h"
#include "pcapp/server/request_session.h"
#include "util/log.h"

ValidateAccessRequest::ValidateAccessRequest(IRequestSession* session, QString address)
    : ServerRequest(session, std::move(address)) {}

void ValidateAccessRequest::Start() {
  try {
    json::Value body;
    json::EditMember(body, "auth_token") = Session()->GetAuthToken().toStdString();
    PostJson(BaseAddress() + "users/validate_access.json", body);
  } catch (const std::exception& e) {
    Fail(QString::fromLocal8Bit(e.what()));
  }
}

void ValidateAccessRequest::Cancel() {}

// Reports nothing, because NetworkFinished checks ReplyError itself; a signal from here would be a
// second outcome.
void ValidateAccessRequest::NetworkError(QNetworkReply::NetworkError) {}

void ValidateAccessRequest::NetworkFinished() {
  try {
    if (ReplyError() != QNetworkReply::NoError) {
      Fail(ReplyErrorString());
      return;
    }
    const AccessReply reply = ReadAccessReply(ReadReplyBody());
    emit AccessValidated(true, reply.facebookConnected, reply.facebookValid);
    EmitComplete();
  } catch (const std::exception& e) {
    Fail(QString::fromLocal8Bit(e.what()));
  }
}

void ValidateAccessRequest::Fail(const QString& message) {
  KLOG_ERROR("ostrevin", "[validate_access]: failed: %s", RedactedErrorText(message).toLocal8Bit().constData());
  emit AccessValidated(false, false, false);
  EmitComplete();
}
