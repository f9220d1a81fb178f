/*
 * Posts the login and password as one JSON object and turns the reply into signals.
 * NetworkFinished sorts the replies by error code and gives those whose body may hold an account
 * answer to HandleAccountReply, which emits the result; Complete then follows from
 * NetworkFinished. Start ends the request itself only when building or posting the body throws.
 */
#include "pcapp/server/login_request.h"

#include <exception>
#include <utility>

#include "json/json.h"
#include "pcapp/server/reply_readers.h"
#include "pcapp/server/request_session.h"

LoginRequest::LoginRequest(IRequestSession* session, QString address, QString login, QString password)
    : ServerRequest(session, std::move(address)), m_login(std::move(login)), m_password(std::move(password)) {}

void LoginRequest::Start() {
  try {
    json::Value body;
    json::Value& user = json::EditMember(body, "user");
    json::EditMember(user, "login") = m_login.toStdString();
    json::EditMember(user, "password") = m_password.toStdString();
    PostJson(BaseAddress() + "users/sign_in.json", body);
  } catch (const std::exception& e) {
    emit LoginCompleted(false);
    EmitFailure(QString::fromLocal8Bit(e.what()));
    EmitComplete();
  }
}

void LoginRequest::Cancel() {}

void LoginRequest::NetworkError(QNetworkReply::NetworkError) {}

void LoginRequest::NetworkUploadProgress(qint64, qint64) {}

void LoginRequest::NetworkErrorInternal(QNetworkReply::NetworkError code) { NetworkError(code); }

void LoginRequest::NetworkFinished() {
  try {
    const QByteArray body = ReadReplyBody();
    const QNetworkReply::NetworkError code = ReplyError();
    Session()->SetLastNetworkError(code);
    // An authentication refusal is read like a success: its body goes through ReadLoginReply, so
    // the user sees the failure message from there instead of the general network error text.
    if (code == QNetworkReply::NoError || code == QNetworkReply::AuthenticationRequiredError) {
      HandleAccountReply(body);
    } else if (code == QNetworkReply::HostNotFoundError) {
      emit LoginFailure(QStringLiteral("Host not found"));
      emit LoginCompleted(false);
    } else {
      EmitFailure(ReplyErrorString());
      emit LoginCompleted(false);
    }
  } catch (const std::exception& e) {
    emit LoginCompleted(false);
    EmitFailure(QString::fromLocal8Bit(e.what()));
  }
  EmitComplete();
}

void LoginRequest::HandleAccountReply(const QByteArray& body) {
  LoginReply reply = ReadLoginReply(body, m_login);
  if (!reply.success) {
    emit LoginCompleted(false);
    EmitFailure(reply.failureMessage);
    return;
  }
  reply.data.requestUid = uid();
  reply.data.networkError = 0;
  // Only the uid is tested, so ReadLoginReply must set the token whenever it sets the uid. The
  // credentials are stored before the signals, so directly connected slots already find them in
  // the session.
  if (reply.facebookUid) Session()->SetFacebookCredentials(*reply.facebookUid, *reply.facebookToken);
  emit LoginCompleted(true);
  emit LoginSuccessful(reply.data);
}

void LoginRequest::EmitFailure(const QString& message) {
  // The trimmed copy serves the test only; a message with other text in it is emitted with its
  // spaces.
  emit LoginFailure(message.trimmed().isEmpty() ? QString::fromLatin1(kUnreadableSignInText) : message);
}
