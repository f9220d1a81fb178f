#include "pcapp/server/reply_readers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "json/json.h"

json::Value ParseReply(const QByteArray& body) {
  return json::Parse(std::string_view(body.constData(), std::size_t(body.size())), kReplyMaxDepth);
}

JsonLook JsonLook::operator[](std::string_view name) const {
  return m_value ? JsonLook(json::Find(*m_value, name)) : JsonLook();
}

JsonLook JsonLook::operator[](std::size_t index) const {
  if (!m_value || !m_value->is_array() || index >= m_value->size()) return {};
  return JsonLook(&(*m_value)[index]);
}

JsonLook::JsonLook(const json::Value* value) : m_value(value) {}

bool JsonLook::IsObject() const { return m_value && m_value->is_object(); }

bool JsonLook::Has(std::string_view name) const { return m_value && json::Find(*m_value, name); }

std::size_t JsonLook::Size() const { return m_value && m_value->is_array() ? m_value->size() : 0; }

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
  if (!m_value || !m_value->is_number()) return QStringLiteral("0");
  // Ids are integers: their exact decimal text, which "%g" gives only below
  // 1,000,000 (1234567 would become 1.23457e+06 and name another account).
  if (m_value->is_number_unsigned()) return QString::number(m_value->get<std::uint64_t>());
  if (m_value->is_number_integer()) return QString::number(m_value->get<std::int64_t>());
  const double number = m_value->get<double>();
  if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.2e18) {
    return QString::number(static_cast<std::int64_t>(number));
  }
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
  if (!user.Exists()) {
    reply.failureMessage = top["error"].Latin1Text();
    return reply;
  }
  reply.success = true;
  reply.data.userId = user["id"].IdText();
  reply.data.authToken = user["authentication_token"].Latin1Text();
  reply.data.avatarUrl = user["avatar_url"].Latin1Text();
  reply.data.fullName = user["first_name"].Utf8Text() + ' ' + user["last_name"].Utf8Text();
  if (reply.data.fullName.trimmed().isEmpty()) reply.data.fullName = login;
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
  if (user.Exists()) {
    reply.success = true;
    reply.userId = user["id"].IdText();
    reply.authToken = user["authentication_token"].Latin1Text();
    return reply;
  }
  struct FieldError {
    const char* member;
    const char* prefix;
  };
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
  for (std::size_t i = 0; i < authentications.Size(); ++i) {
    const JsonLook entry = authentications[i];
    if (entry["provider"].Latin1Text() != "facebook") continue;
    reply.facebookConnected = true;
    reply.facebookValid = entry["valid"].Bool();
  }
  return reply;
}
