#pragma once

// Reading the JSON replies of the picture web service: a look-up that never
// fails, and the readers of the account replies, from body bytes to result
// with no network involved. Only a body that does not parse (or nests deeper
// than kReplyMaxDepth) raises json::Exception; a missing member, a missing
// item or a value of another kind reads as the empty text, 0, false or an
// empty object or array.

#include <cstddef>
#include <optional>
#include <string_view>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "json/json_fwd.h"
#include "pcapp/server/login_response_data.h"

// Replies nested deeper than this are refused as not parsing.
inline constexpr int kReplyMaxDepth = 256;

// Parses a reply body (any value at the top).
json::Value ParseReply(const QByteArray& body);

// A position in a parsed reply, or nowhere. Holds a pointer into the document,
// which must outlive it.
class JsonLook {
 public:
  JsonLook() = default;
  explicit JsonLook(const json::Value& value) : m_value(&value) {}

  // The member of an object, or nowhere.
  JsonLook operator[](std::string_view name) const;
  // The item of an array, or nowhere.
  JsonLook operator[](std::size_t index) const;

  bool Exists() const { return m_value != nullptr; }
  bool IsObject() const;
  bool IsNumber() const;
  bool IsText() const;
  // The object has the member (of any kind).
  bool Has(std::string_view name) const;
  // The number of items of an array; 0 for anything else.
  std::size_t Size() const;

  // A string's bytes taken one for one as Latin-1 characters; else empty.
  QString Latin1Text() const;
  // A string decoded as UTF-8; else empty.
  QString Utf8Text() const;
  // A boolean; false for anything else.
  bool Bool() const;
  // A number (0 for anything else) as decimal text: an integral value in the
  // 64-bit range exactly, any other value in the printf "%g" form.
  QString IdText() const;

 private:
  explicit JsonLook(const json::Value* value);

  const json::Value* m_value = nullptr;
};

// The sign-in reply. Success carries the account data (without request uid) and,
// when the first authentication is Facebook's, its uid and token. Only an
// account with a token (a text, not empty) and an id (a number, or a text
// taken as it is) signs in; any other reply that parses fails with the text
// of its "error".
struct LoginReply {
  bool success = false;
  QString failureMessage;
  LoginResponseData data;
  std::optional<QString> facebookUid;
  std::optional<QString> facebookToken;
};
// `login` is the login as typed, the full name when the reply gives none.
LoginReply ReadLoginReply(const QByteArray& body, const QString& login);

// The registration reply: the new account's id and token, or the message of
// the first field error (or of "error").
struct RegisterReply {
  bool success = false;
  QString failureMessage;
  QString userId;
  QString authToken;
};
RegisterReply ReadRegisterReply(const QByteArray& body);

// The access check reply: whether a Facebook authentication is listed and
// whether the last one listed is valid.
struct AccessReply {
  bool facebookConnected = false;
  bool facebookValid = false;
};
AccessReply ReadAccessReply(const QByteArray& body);

// Facebook's description of the token's user, or its error object. Without
// "error": id, name, username and email (each empty when missing or not a
// string). With "error": its "message" (empty when missing or not a string).
struct GraphUser {
  bool isError = false;
  QString errorMessage;
  QString id;
  QString username;
  QString name;
  QString email;
};
GraphUser ReadGraphUser(const QByteArray& body);

// Whether the permissions reply grants posting: the first item of "data" holds
// "publish_stream" as the number 1.
bool ReadPermissionsReply(const QByteArray& body);

// The text at "story" / "user" / "username"; empty when a level is missing or
// of another kind.
QString ReadUsernameReply(const QByteArray& body);

// The country names of "data", appended to `names` in order. Raises
// json::Exception when the body does not parse, "data" is no array, an item no
// object or its "name" no string; the names appended before stay.
void ReadCountryList(const QByteArray& body, QStringList& names);

// The camera-update answer: the image's address and hash (both required
// strings), the version and release-notes address of "release" (the first one
// missing or of another kind ends the reading there, leaving the rest empty).
struct FirmwareOffer {
  QString url;
  QString hash;
  QString version;
  QString releaseNotes;
};
// Empty when the body does not parse or "url" or "hash" is missing or no string.
std::optional<FirmwareOffer> ReadFirmwareOffer(const QByteArray& body);

// The camera information block: 512 bytes of NUL-terminated 8-bit fields.
inline constexpr int kCameraBlockSize = 512;
struct CameraFields {
  QByteArray sku;
  QByteArray serial;
  QByteArray firmwareVersion;
};
// Each field ends at its first NUL or at the field's end, whichever comes
// first, so a field without its NUL never reads into the next one.
CameraFields ReadCameraBlock(const char* block);

// The analytics endpoint's verdict: "status" and "message" (empty when missing
// or not strings).
struct MetricsVerdict {
  QString status;
  QString message;
};
MetricsVerdict ReadMetricsVerdict(const QByteArray& body);

// What a story or upload-record post created: the id of "<member>" / "id"
// as exact decimal text, empty unless it is a positive integer (a missing,
// negative, fractional or out-of-range id names no record of ours), and the
// story's "url", empty unless it is an absolute http or https address.
struct CreatedRecord {
  QString id;
  QString url;
};
CreatedRecord ReadCreatedRecord(const QByteArray& body, std::string_view member);

// The text a reply without body gives the user.
inline constexpr char kNoResponseText[] = "No response from server. Please try again.\n";
// The text of a sign-in that failed without a text of its own (a reply that
// names no "error", an error without a description): the user must always
// read why nothing happened.
inline constexpr char kUnreadableSignInText[] = "The sign-in reply could not be read.";
