/*
 * Keeps credentials by group and key, either in a plain map or through libsecret with a cache in
 * front. In the libsecret store a call consults m_known first, then m_memoryOnly, and only then
 * the service, so whatever is cached stays readable after a failure. A service error ends in
 * FallBack, which sets m_memoryOnly and thereby stops further service calls. Each store holds its
 * one mutex for the whole operation, service call included.
 */
#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include "util/log.h"

namespace Platform {

ICredentialStore::~ICredentialStore() = default;

std::optional<std::string> MemoryCredentialStore::Read(const std::string& group, const std::string& key) {
  std::lock_guard lock(m_mutex);
  const auto it = m_secrets.find({group, key});
  if (it == m_secrets.end()) return std::nullopt;
  return it->second;
}

void MemoryCredentialStore::Write(const std::string& group, const std::string& key, const std::string& secret) {
  if (secret.empty()) {
    // Remove takes the non-recursive m_mutex itself, so it has to be called before the lock below.
    Remove(group, key);
    return;
  }
  std::lock_guard lock(m_mutex);
  m_secrets[{group, key}] = secret;
}

void MemoryCredentialStore::Remove(const std::string& group, const std::string& key) {
  std::lock_guard lock(m_mutex);
  m_secrets.erase({group, key});
}

namespace {

// The schema is static so the returned pointer stays valid; the entry with a null name ends the
// attribute list.
const SecretSchema* CredentialSchema() {
  static const SecretSchema schema = {
      "com.kelvo.Credentials",
      SECRET_SCHEMA_NONE,
      {
          {"group", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes over a GError; its message, or a fixed text when the call gave none.
std::string TakeMessage(GError* error) {
  // The text belongs to the error, so it is copied before the error is freed. A null error is
  // accepted because a store call may report failure through its result alone.
  std::string message = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

}  // namespace

SecretServiceStore::SecretServiceStore() = default;
SecretServiceStore::~SecretServiceStore() = default;

bool SecretServiceStore::InMemoryOnly() const {
  std::lock_guard lock(m_mutex);
  return m_memoryOnly;
}

// The caller holds m_mutex.
void SecretServiceStore::FallBack(const std::string& why) {
  m_memoryOnly = true;
  KLOG_WARN("ostrevin", "Credential store unavailable (%s): credentials are kept in memory for this run",
            why.c_str());
}

std::optional<std::string> SecretServiceStore::Read(const std::string& group, const std::string& key) {
  std::lock_guard lock(m_mutex);
  const auto known = m_known.find({group, key});
  if (known != m_known.end()) return known->second;
  if (m_memoryOnly) return std::nullopt;
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(CredentialSchema(), nullptr, &error, "group", group.c_str(), "key",
                                              key.c_str(), nullptr);
  if (error) {
    if (secret) secret_password_free(secret);
    FallBack(TakeMessage(error));
    return std::nullopt;
  }
  std::optional<std::string> value;
  if (secret) {
    value = std::string(secret);
    secret_password_free(secret);
  }
  // Absence is cached too, as an empty optional, so a repeated Read or a Remove of a missing entry
  // skips the service.
  m_known[{group, key}] = value;
  return value;
}

void SecretServiceStore::Write(const std::string& group, const std::string& key, const std::string& secret) {
  if (secret.empty()) {
    Remove(group, key);
    return;
  }
  std::lock_guard lock(m_mutex);
  // A key not seen before starts as an empty optional, which never equals a secret, so its first
  // write goes through.
  auto& known = m_known[{group, key}];
  if (known == secret) return;
  // Cached before the service is called, so the secret can still be read in this run if storing
  // fails.
  known = secret;
  if (m_memoryOnly) return;
  // For display only, such as "Kelvo ServerSession/authToken"; lookups go by the two attributes.
  const std::string label = "Kelvo " + group + "/" + key;
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(CredentialSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                     secret.c_str(), nullptr, &error, "group", group.c_str(), "key",
                                                     key.c_str(), nullptr);
  if (error || !stored) FallBack(TakeMessage(error));
}

void SecretServiceStore::Remove(const std::string& group, const std::string& key) {
  std::lock_guard lock(m_mutex);
  const auto known = m_known.find({group, key});
  if (known != m_known.end() && !known->second) return;
  // Noted before the call: even if clearing fails, this run reads the entry as gone.
  m_known[{group, key}] = std::nullopt;
  if (m_memoryOnly) return;
  GError* error = nullptr;
  secret_password_clear_sync(CredentialSchema(), nullptr, &error, "group", group.c_str(), "key", key.c_str(), nullptr);
  if (error) FallBack(TakeMessage(error));
}

std::shared_ptr<ICredentialStore> SystemCredentialStore() {
  // Built on the first call; C++ makes that initialisation happen once even with several threads.
  static const std::shared_ptr<ICredentialStore> store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace Platform
