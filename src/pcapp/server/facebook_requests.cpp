/*
 * Runs the web requests that involve a Facebook access token or user name: signing in, linking an
 * account, checking permissions and fetching a name. Each Start sends a request and
 * NetworkFinished judges the reply. Sign-in and linking take two round trips through the same
 * NetworkFinished, first to the Graph API and then to the main service, and a flag tells which
 * reply has arrived. Apart from the second sign-in reply, which the base class handles, outcomes
 * are reported by a result signal followed by EmitComplete.
 */
#include "pcapp/server/facebook_requests.h"

#include <exception>
#include <utility>

#include <QUrl>

#include "json/json.h"
#include "pcapp/server/endpoints.h"
#include "pcapp/server/reply_readers.h"
#include "pcapp/server/request_session.h"
#include "util/log.h"

namespace {

// An error object of Facebook's without a message still refuses the token.
constexpr char kGraphErrorText[] = "Facebook did not accept the sign-in. Please try again.";

// A Graph resource whose query ends with "access_token=": the token follows.
QString GraphAddress(const QString& base, const char* resource, const QString& token) {
  // Encoding keeps characters of the token from being read as query syntax: "a&b" is sent as
  // "a%26b". The base must already end with a slash, since none is added.
  return base + resource + QString::fromLatin1(QUrl::toPercentEncoding(token));
}

// Takes the built-in base, not the configured one, so a graphBase entry in the settings does not
// reach the requests through this function.
QString GraphBaseDefault() { return Endpoints::Defaults().graphBase; }

}  // namespace

// Returns the error text, or an empty string on success, which is why an error without a message
// needs the substitute text. The session's Facebook identity is written only on success.
QString FacebookParser::Parse(const QByteArray& bytes) {
  const GraphUser user = ReadGraphUser(bytes);
  if (user.isError) return user.errorMessage.isEmpty() ? QString::fromLatin1(kGraphErrorText) : user.errorMessage;
  m_session->SetFacebookIdentity(user.id, user.username, user.name, user.email);
  return {};
}

// The login name starts empty because it is known only after the Graph reply; the access token
// takes the password's place and is read back through Password().
FacebookLogin::FacebookLogin(IRequestSession* session, QString address, QString accessToken)
    : LoginRequest(session, std::move(address), QString(), std::move(accessToken)),
      m_parser(session),
      m_graphBase(GraphBaseDefault()) {}

void FacebookLogin::Start() {
  // Resetting the flag makes a repeated Start begin with the Graph phase again.
  m_signingIn = false;
  Get(GraphAddress(m_graphBase, "me?access_token=", Password()));
}

void FacebookLogin::NetworkFinished() {
  if (m_signingIn) {
    LoginRequest::NetworkFinished();
    return;
  }
  // The Graph phase is judged by its body alone: an empty one, or Facebook's
  // error object, whatever the reply's error state.
  try {
    const QByteArray body = ReadReplyBody();
    if (body.isEmpty()) {
      Fail(QString::fromLatin1(kNoResponseText));
      return;
    }
    const QString error = m_parser.Parse(body);
    if (!error.isEmpty()) {
      Fail(error);
      return;
    }
    // Parse has just stored the identity in the session, so the name and uid read from here on
    // belong to this token.
    SetLogin(Session()->facebookName());
    json::Value signIn;
    json::Value& authentication = json::EditMember(signIn, "authentication");
    json::EditMember(authentication, "provider") = "facebook";
    json::EditMember(authentication, "uid") = Session()->facebookUid().toStdString();
    json::EditMember(authentication, "token") = Password().toStdString();
    // Set before the post so that its reply goes to LoginRequest::NetworkFinished instead of being
    // parsed as a Graph user.
    m_signingIn = true;
    PostJson(BaseAddress() + "users/sign_in.json", signIn);
  } catch (const std::exception& e) {
    Fail("Exception: " + QString::fromLocal8Bit(e.what()));
  }
}

void FacebookLogin::Fail(const QString& message) {
  emit LoginCompleted(false);
  emit LoginFailure(message);
  EmitComplete();
}

FacebookAssociate::FacebookAssociate(IRequestSession* session, QString address, QString accessToken)
    : ServerRequest(session, std::move(address)), m_accessToken(std::move(accessToken)), m_graphBase(GraphBaseDefault()) {}

// Resets the phase and the uid, so nothing from an earlier run is reported with this one.
void FacebookAssociate::Start() {
  m_graphPhase = true;
  m_facebookUid.clear();
  // Facebook's refusal concerns its token, not the user's sign-in.
  SetAuthenticationDemand(AuthenticationDemand::Fail);
  Get(GraphAddress(m_graphBase, "me?access_token=", m_accessToken));
}

void FacebookAssociate::Cancel() {}

// Errors are judged in NetworkFinished through ReplyError(), so nothing is reported here.
void FacebookAssociate::NetworkError(QNetworkReply::NetworkError) {}

void FacebookAssociate::NetworkFinished() {
  try {
    // Read before the error is looked at, in both phases, so an exception thrown here ends with
    // code 4 whatever the reply's error.
    const QByteArray body = ReadReplyBody();
    const QNetworkReply::NetworkError error = ReplyError();
    if (m_graphPhase) {
      if (error != QNetworkReply::NoError) {
        Fail(1, ReplyErrorString());
        return;
      }
      // Kept in a member because the success signal needs it after the second reply, which is not
      // parsed for it.
      m_facebookUid = ReadGraphUser(body).id;
      json::Value association;
      json::Value& attributes = json::EditMember(json::EditMember(association, "_user"), "authentications_attributes");
      // The attributes form a list with one entry, giving {"_user": {"authentications_attributes":
      // [{"uid": ..., "provider": ..., "token": ...}]}, "auth_token": ...}.
      json::Value& entry = json::EditItem(attributes, 0);
      json::EditMember(entry, "uid") = m_facebookUid.toStdString();
      json::EditMember(entry, "provider") = "facebook";
      json::EditMember(entry, "token") = m_accessToken.toStdString();
      json::EditMember(association, "auth_token") = Session()->GetAuthToken().toStdString();
      m_graphPhase = false;
      // From here a refusal concerns the user's own sign-in with the main service, so the demand
      // changes before the put is sent.
      SetAuthenticationDemand(AuthenticationDemand::FailAndTell);
      PutJson(BaseAddress() + "users.json", association);
      return;
    }
    const int status = Reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without a network error, or with status 422, the result is code 0 and the uid. Otherwise 409
    // gives code 2 and the rest code 1, including a reply without a status, which reads as 0.
    if (error == QNetworkReply::NoError || status == 422) {
      emit AssociationComplete(0, m_facebookUid);
      EmitComplete();
      return;
    }
    Fail(status == 409 ? 2 : 1, ReplyErrorString());
  } catch (const std::exception& e) {
    Fail(4, QString::fromLocal8Bit(e.what()));
  }
}

// The text passes through RedactedErrorText before it is logged, and receivers get only the code
// with an empty uid.
void FacebookAssociate::Fail(int code, const QString& text) {
  KLOG_ERROR(kAppLogModule, "[associate]: failed: %s", RedactedErrorText(text).toLocal8Bit().constData());
  emit AssociationComplete(code, QString());
  EmitComplete();
}

// The base address is empty because this request goes only to the Graph API.
FacebookPermissionsRequest::FacebookPermissionsRequest(IRequestSession* session, QString accessToken)
    : ServerRequest(session, QString()), m_accessToken(std::move(accessToken)), m_graphBase(GraphBaseDefault()) {
  SetAuthenticationDemand(AuthenticationDemand::Fail);
}

void FacebookPermissionsRequest::Start() { Get(GraphAddress(m_graphBase, "me/permissions?access_token=", m_accessToken)); }

void FacebookPermissionsRequest::Cancel() {}

void FacebookPermissionsRequest::NetworkError(QNetworkReply::NetworkError) {}

void FacebookPermissionsRequest::NetworkFinished() {
  // Starts as false so that a reply error and an exception while reading both end in the same
  // single signal below, reporting the permissions as not valid.
  bool valid = false;
  if (ReplyError() == QNetworkReply::NoError) {
    try {
      valid = ReadPermissionsReply(ReadReplyBody());
    } catch (const std::exception& e) {
      KLOG_ERROR(kAppLogModule, "Facebook association network finish error: %s",
                 RedactedErrorText(QString::fromLocal8Bit(e.what())).toLocal8Bit().constData());
    }
  }
  emit PermissionsValidated(valid);
  EmitComplete();
}

FacebookUsernameRequest::FacebookUsernameRequest(IRequestSession* session, QString address)
    : ServerRequest(session, std::move(address)) {
  SetAuthenticationDemand(AuthenticationDemand::FailAndTell);
}

// An exception while building or sending the body is reported from inside Start, so receivers
// should be connected before it is called.
void FacebookUsernameRequest::Start() {
  try {
    json::Value body;
    json::EditMember(body, "auth_token") = Session()->GetAuthToken().toStdString();
    PostJson(BaseAddress() + "stories.json", body);
  } catch (const std::exception& e) {
    Fail(QString::fromLocal8Bit(e.what()));
  }
}

void FacebookUsernameRequest::Cancel() {}

void FacebookUsernameRequest::NetworkError(QNetworkReply::NetworkError) {}

void FacebookUsernameRequest::NetworkFinished() {
  try {
    if (ReplyError() != QNetworkReply::NoError) {
      Fail(ReplyErrorString());
      return;
    }
    const QString username = ReadUsernameReply(ReadReplyBody());
    emit UsernameReceived(username);
    EmitComplete();
  } catch (const std::exception& e) {
    Fail(QString::fromLocal8Bit(e.what()));
  }
}

// Failure is told to receivers only by an empty user name; the reason goes to the log.
void FacebookUsernameRequest::Fail(const QString& text) {
  KLOG_ERROR("ostrevin", "[upload]: failed: %s", RedactedErrorText(text).toLocal8Bit().constData());
  emit UsernameReceived(QString());
  EmitComplete();
}
