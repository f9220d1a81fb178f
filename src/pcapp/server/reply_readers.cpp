/*
 * Turns reply bodies and the camera block into plain result structs. ParseReply builds the
 * document and JsonLook walks it by chained look-ups that carry a null pointer onward once a step
 * fails, so the readers need no check at each level. Sign-in and registration share UserOf,
 * HoldsAccount and AccountId, and so accept the same accounts. The parsed document is kept in a
 * named local because JsonLook values point into it; results are copied out before it goes.
 */
#include "pcapp/server/reply_readers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <QUrl>

#include "json/json.h"

json::Value ParseReply(const QByteArray& body) {
  return json::Parse(std::string_view(body.constData(), std::size_t(body.size())), kReplyMaxDepth);
}

// A look at nowhere answers with another, so top["error"]["message"] on a reply without "error"
// ends as nowhere instead of following a null pointer.
JsonLook JsonLook::operator[](std::string_view name) const {
  return m_value ? JsonLook(json::Find(*m_value, name)) : JsonLook();
}

JsonLook JsonLook::operator[](std::size_t index) const {
  if (!m_value || !m_value->is_array() || index >= m_value->size()) return {};
  return JsonLook(&(*m_value)[index]);
}

JsonLook::JsonLook(const json::Value* value) : m_value(value) {}

bool JsonLook::IsObject() const { return m_value && m_value->is_object(); }

bool JsonLook::IsNumber() const { return m_value && m_value->is_number(); }

bool JsonLook::IsText() const { return m_value && m_value->is_string(); }

bool JsonLook::Has(std::string_view name) const { return m_value && json::Find(*m_value, name); }

std::size_t JsonLook::Size() const { return m_value && m_value->is_array() ? m_value->size() : 0; }

// The bytes C3 A9 give two characters here and one in Utf8Text, so the two are not interchangeable
// outside ASCII. The size is passed along, so a NUL inside the string does not cut it short.
QString JsonLook::Latin1Text() const {
  if (!m_value || !m_value->is_string()) return {};
  const auto& text = m_value->get_ref<const std::string&>();
  return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QString JsonLook::Utf8Text() const {
  if (!m_value || !m_value->is_string()) return {};
  const auto& text = m_value->get_ref<const std::string&>();
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool JsonLook::Bool() const { return m_value && m_value->is_boolean() && m_value->get<bool>(); }

QString JsonLook::IdText() const {
  // A missing value gives "0" too, so a caller that must tell an id from none has to test the kind
  // or refuse "0".
  if (!m_value || !m_value->is_number()) return QStringLiteral("0");
  // Ids are integers: their exact decimal text, which "%g" gives only below
  // 1,000,000 (1234567 would become 1.23457e+06 and name another account).
  if (m_value->is_number_unsigned()) return QString::number(m_value->get<std::uint64_t>());
  if (m_value->is_number_integer()) return QString::number(m_value->get<std::int64_t>());
  const double number = m_value->get<double>();
  // The bound lies just under 2^63, about 9.223e18, so the cast cannot overflow: 1234567.0 gives
  // "1234567".
  if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.2e18) {
    return QString::number(static_cast<std::int64_t>(number));
  }
  // Reached by fractions and by values beyond that bound: 1.5 gives "1.5" and 1e19 gives "1e+19".
  char text[32];
  std::snprintf(text, sizeof text, "%g", number);
  return QString::fromLatin1(text);
}

namespace {

// The "user" member, counted only when it is an object: a reply whose "user"
// is a number or a text holds no account and must not pass as a sign-in.
JsonLook UserOf(const JsonLook& top) {
  const JsonLook user = top["user"];
  return user.IsObject() ? user : JsonLook();
}

// Without a token later requests could not say who they are, and without an
// id the session would hold an account of nobody: that is no sign-in,
// whatever else the reply holds.
bool HoldsAccount(const JsonLook& user) {
  const JsonLook id = user["id"];
  return user.Exists() && !user["authentication_token"].Latin1Text().isEmpty() && (id.IsNumber() || id.IsText());
}

// Call it after HoldsAccount has passed, since a missing id would come back as "0". A text id is
// read as text because IdText answers "0" for it as well.
QString AccountId(const JsonLook& user) {
  const JsonLook id = user["id"];
  return id.IsText() ? id.Latin1Text() : id.IdText();
}

}  // namespace

LoginReply ReadLoginReply(const QByteArray& body, const QString& login) {
  LoginReply reply;
  if (body.isEmpty()) {
    reply.failureMessage = kNoResponseText;
    return reply;
  }
  const json::Value document = ParseReply(body);
  const JsonLook top(document);
  const JsonLook user = UserOf(top);
  // The account decides, not the "error" member: a reply holding both signs in, and one holding
  // neither fails with an empty message.
  if (!HoldsAccount(user)) {
    reply.failureMessage = top["error"].Latin1Text();
    return reply;
  }
  reply.success = true;
  reply.data.userId = AccountId(user);
  reply.data.authToken = user["authentication_token"].Latin1Text();
  reply.data.avatarUrl = user["avatar_url"].Latin1Text();
  // Two missing names leave the single blank, which trims to nothing and lets the login take their
  // place. The trimming serves that test alone: with only a last name, the leading blank stays.
  reply.data.fullName = user["first_name"].Utf8Text() + ' ' + user["last_name"].Utf8Text();
  if (reply.data.fullName.trimmed().isEmpty()) reply.data.fullName = login;
  // A Facebook entry in second place leaves both optionals unset. In first place it sets both, to
  // the empty text where "uid" or "token" is missing.
  const JsonLook first = user["authentications"][std::size_t(0)];
  if (first["provider"].Latin1Text() == "facebook") {
    reply.facebookUid = first["uid"].Latin1Text();
    reply.facebookToken = first["token"].Latin1Text();
  }
  return reply;
}

RegisterReply ReadRegisterReply(const QByteArray& body) {
  RegisterReply reply;
  if (body.isEmpty()) {
    reply.failureMessage = kNoResponseText;
    return reply;
  }
  const json::Value document = ParseReply(body);
  const JsonLook top(document);
  const JsonLook user = UserOf(top);
  if (HoldsAccount(user)) {
    reply.success = true;
    reply.userId = AccountId(user);
    reply.authToken = user["authentication_token"].Latin1Text();
    return reply;
  }
  struct FieldError {
    const char* member;
    const char* prefix;
  };
  // The order of this table, not of the reply, picks the message: errors for both "email" and
  // "username" report the username alone. A body of {"email": ["is taken"]} gives "Email is
  // taken".
  static constexpr FieldError kFieldErrors[] = {
      {"username", "Username "}, {"email", "Email "}, {"password", "Password "},
      {"last_name", "Last name "}, {"name", "Error: "},  {"country", "Error: "},
  };
  for (const FieldError& field : kFieldErrors) {
    if (!top.IsObject() || !top.Has(field.member)) continue;
    reply.failureMessage = QString::fromLatin1(field.prefix) + top[field.member][std::size_t(0)].Latin1Text();
    return reply;
  }
  reply.failureMessage = top["error"].Latin1Text();
  return reply;
}

AccessReply ReadAccessReply(const QByteArray& body) {
  AccessReply reply;
  const json::Value document = ParseReply(body);
  const JsonLook authentications = JsonLook(document)["authentications"];
  // The loop runs on after a match, so a later Facebook entry overwrites the verdict: valid true
  // followed by valid false ends connected but not valid.
  for (std::size_t i = 0; i < authentications.Size(); ++i) {
    const JsonLook entry = authentications[i];
    if (entry["provider"].Latin1Text() != "facebook") continue;
    reply.facebookConnected = true;
    reply.facebookValid = entry["valid"].Bool();
  }
  return reply;
}

GraphUser ReadGraphUser(const QByteArray& body) {
  GraphUser user;
  const json::Value document = ParseReply(body);
  const JsonLook top(document);
  if (top.Has("error")) {
    user.isError = true;
    user.errorMessage = top["error"]["message"].Utf8Text();
    return user;
  }
  user.id = top["id"].Utf8Text();
  user.name = top["name"].Utf8Text();
  user.username = top["username"].Utf8Text();
  user.email = top["email"].Utf8Text();
  return user;
}

bool ReadPermissionsReply(const QByteArray& body) {
  const json::Value document = ParseReply(body);
  const JsonLook grant = JsonLook(document)["data"][std::size_t(0)]["publish_stream"];
  // The numbers 1 and 1.0 both read as "1"; the text "1" and the boolean true read as "0" and
  // grant nothing.
  return grant.Exists() && grant.IdText() == "1";
}

QString ReadUsernameReply(const QByteArray& body) {
  const json::Value document = ParseReply(body);
  return JsonLook(document)["story"]["user"]["username"].Utf8Text();
}

void ReadCountryList(const QByteArray& body, QStringList& names) {
  const json::Value document = ParseReply(body);
  // Uses the raising accessors instead of JsonLook and appends as it goes, so a caller that wants
  // all names or none must pass a list of its own.
  for (const json::Value& country : json::AsArray(json::Member(document, "data"))) {
    names.append(QString::fromStdString(json::AsString(json::Member(country, "name"))));
  }
}

std::optional<FirmwareOffer> ReadFirmwareOffer(const QByteArray& body) {
  FirmwareOffer offer;
  // Parsing and the two required strings share one handler. The release part tests each kind
  // before reading, so a bad "release" still returns the address and hash already read.
  try {
    const json::Value document = ParseReply(body);
    offer.url = QString::fromStdString(json::AsString(json::Member(document, "url")));
    offer.hash = QString::fromStdString(json::AsString(json::Member(document, "hash")));
    // The release details are optional: the first one missing ends the reading.
    const json::Value* release = json::Find(document, "release");
    const json::Value* version = release ? json::Find(*release, "version") : nullptr;
    if (!version || !version->is_string()) return offer;
    offer.version = JsonLook(*version).Utf8Text();
    const json::Value* notes = json::Find(*release, "url");
    if (!notes || !notes->is_string()) return offer;
    offer.releaseNotes = JsonLook(*notes).Utf8Text();
  } catch (const json::Exception&) {
    return std::nullopt;
  }
  return offer;
}

CameraFields ReadCameraBlock(const char* block) {
  // Covers the bytes from begin up to, but not including, end. A NUL at offset 260 gives a serial
  // of 4 bytes; none before 384 gives all 128. QByteArray copies them, so the result does not
  // depend on the block afterwards.
  const auto field = [block](int begin, int end) {
    const void* nul = std::memchr(block + begin, 0, std::size_t(end - begin));
    const int length = nul ? int(static_cast<const char*>(nul) - (block + begin)) : end - begin;
    return QByteArray(block + begin, length);
  };
  return {field(0, 256), field(256, 384), field(384, kCameraBlockSize)};
}

MetricsVerdict ReadMetricsVerdict(const QByteArray& body) {
  const json::Value document = ParseReply(body);
  const JsonLook top(document);
  return {top["status"].Utf8Text(), top["message"].Utf8Text()};
}

CreatedRecord ReadCreatedRecord(const QByteArray& body, std::string_view member) {
  const json::Value document = ParseReply(body);
  const JsonLook record = JsonLook(document)[member];
  CreatedRecord created;
  const QString id = record["id"].IdText();
  // Refuses the "0" that IdText gives for a missing id; the digit test then drops forms such as
  // "-5", "1.5" and "1e+19".
  bool digits = !id.isEmpty() && id != QLatin1String("0");
  for (const QChar c : id) digits = digits && c >= '0' && c <= '9';
  if (digits) created.id = id;
  const QString url = record["url"].Utf8Text();
  const QUrl address(url, QUrl::StrictMode);
  // QUrl also counts relative addresses and other schemes as valid, so scheme and host are tested
  // too: "/story/5" has no scheme. The text is stored as received, not as QUrl would write it.
  if (address.isValid() && (address.scheme() == "https" || address.scheme() == "http") && !address.host().isEmpty()) {
    created.url = url;
  }
  return created;
}
