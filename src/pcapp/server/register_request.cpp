/*
 * Creates an account with one POST and reports the outcome through RegisterSuccessful or
 * RegisterFailure, followed by Complete. Start builds one of two user objects: one with user name,
 * password and country, or, when the session holds a Facebook uid, one with that identity in their
 * place. NetworkFinished joins the ids from the reply with the full name kept since construction.
 */
#include "pcapp/server/register_request.h"

#include <exception>
#include <utility>

#include <QRegularExpression>

#include "json/json.h"
#include "pcapp/server/reply_readers.h"
#include "pcapp/server/request_session.h"

RegisterRequest::RegisterRequest(IRequestSession* session, QString address, QString fullName, QString username,
                                 QString email, QString password, QString country, bool subscribe)
    : ServerRequest(session, std::move(address)),
      m_subscribe(subscribe),
      m_fullName(std::move(fullName)),
      m_username(std::move(username)),
      m_email(std::move(email)),
      m_password(std::move(password)),
      m_country(std::move(country)) {}

// The first piece becomes the first name and the rest, rejoined with single spaces, the last name:
// "Ana de  Souza" gives "Ana" and "de Souza", and "Ana" alone gives an empty last name.
std::pair<QString, QString> RegisterRequest::SplitFullName(const QString& fullName) {
  // Unicode white space, as the user types it (no-break and ideographic spaces too).
  static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
  // Keeping empty parts guarantees at least one element, so takeFirst is valid even for an empty
  // name, which gives two empty strings.
  QStringList parts = fullName.split(space, Qt::KeepEmptyParts);
  const QString first = parts.takeFirst();
  return {first, parts.join(' ')};
}

void RegisterRequest::Start() {
  try {
    const auto [firstName, lastName] = SplitFullName(m_fullName);
    json::Value body;
    json::Value& user = json::EditMember(body, "user");
    json::EditMember(user, "email") = m_email.toStdString();
    json::EditMember(user, "first_name") = firstName.toStdString();
    json::EditMember(user, "last_name") = lastName.toStdString();
    json::EditMember(user, "subscribe") = m_subscribe;
    const QString facebookUid = Session()->facebookUid();
    if (facebookUid.isEmpty()) {
      json::EditMember(user, "username") = m_username.toStdString();
      json::EditMember(user, "password") = m_password.toStdString();
      // The same stored value goes out twice, so a mistyped repetition cannot be noticed from here
      // on.
      json::EditMember(user, "password_confirmation") = m_password.toStdString();
      json::EditMember(user, "country") = m_country.toStdString();
    } else {
      // The identity is member "0" of an object, not the first element of an array:
      // {"authentications_attributes": {"0": {...}}}.
      json::Value& facebook = json::EditMember(json::EditMember(user, "authentications_attributes"), "0");
      json::EditMember(facebook, "provider") = "facebook";
      json::EditMember(facebook, "uid") = facebookUid.toStdString();
      json::EditMember(facebook, "token") = Session()->facebookAccessToken().toStdString();
    }
    PostJson(BaseAddress() + "users.json", body);
  } catch (const std::exception& e) {
    emit RegisterFailure(QString::fromLocal8Bit(e.what()));
    EmitComplete();
  }
}

void RegisterRequest::Cancel() {}

void RegisterRequest::NetworkError(QNetworkReply::NetworkError) {}

void RegisterRequest::NetworkUploadProgress(qint64, qint64) {}

void RegisterRequest::NetworkFinished() {
  try {
    const QNetworkReply::NetworkError code = ReplyError();
    const QByteArray body = ReadReplyBody();
    // Qt reports UnknownContentError for 4xx statuses that have no code of their own, such as 422.
    // Those bodies are parsed as well, so the failure message comes from ReadRegisterReply rather
    // than from the network layer.
    if (code != QNetworkReply::NoError && code != QNetworkReply::UnknownContentError) {
      emit RegisterFailure(ReplyErrorString());
    } else {
      const RegisterReply reply = ReadRegisterReply(body);
      if (reply.success) {
        LoginResponseData data;
        data.userId = reply.userId;
        data.authToken = reply.authToken;
        // The name as the user typed it, not one from the reply; avatarUrl and networkError keep
        // their defaults.
        data.fullName = m_fullName;
        data.requestUid = uid();
        emit RegisterSuccessful(data);
      } else {
        emit RegisterFailure(reply.failureMessage);
      }
    }
  } catch (const std::exception& e) {
    emit RegisterFailure(QString::fromLocal8Bit(e.what()));
  }
  EmitComplete();
}
