#pragma once

// The protected store of the user's credentials (authentication tokens): the
// desktop's Secret Service, which keeps them encrypted for the signed-in user,
// or memory alone where there is none. Secrets are addressed by a group and a
// key, the names the plain settings would use. Nothing here ever writes a
// secret to a file of its own, and nothing logs a secret.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace Platform {

class ICredentialStore {
 public:
  virtual ~ICredentialStore();

  // The secret stored under group and key, or nothing when none is stored.
  virtual std::optional<std::string> Read(const std::string& group, const std::string& key) = 0;
  // Stores the secret (an empty one removes the entry).
  virtual void Write(const std::string& group, const std::string& key, const std::string& secret) = 0;
  virtual void Remove(const std::string& group, const std::string& key) = 0;
};

// Secrets in memory for the life of the object. Thread-safe.
class MemoryCredentialStore : public ICredentialStore {
 public:
  std::optional<std::string> Read(const std::string& group, const std::string& key) override;
  void Write(const std::string& group, const std::string& key, const std::string& secret) override;
  void Remove(const std::string& group, const std::string& key) override;

 private:
  std::mutex m_mutex;  // guards m_secrets
  std::map<std::pair<std::string, std::string>, std::string> m_secrets;
};

// The Secret Service of the session bus, through libsecret, under the schema
// "com.kelvo.Credentials" (attributes "group" and "key"), in the default
// collection. The first failure of any call (no session bus, no service, a
// locked or refused collection, an error while reading) logs one line and
// turns the store into memory alone for the rest of the run, starting from what
// it had read and written so far: a store that could not be read is then never
// written or cleared, so a credential kept there survives the run. Writing the
// value the store already holds does not call the service. Thread-safe; calls
// block while the service answers.
class SecretServiceStore : public ICredentialStore {
 public:
  SecretServiceStore();
  ~SecretServiceStore() override;

  std::optional<std::string> Read(const std::string& group, const std::string& key) override;
  void Write(const std::string& group, const std::string& key, const std::string& secret) override;
  void Remove(const std::string& group, const std::string& key) override;

  // True once the store has fallen back to memory.
  bool InMemoryOnly() const;

 private:
  void FallBack(const std::string& why);

  mutable std::mutex m_mutex;  // guards everything below and serialises service calls
  bool m_memoryOnly = false;
  // What the service holds as far as this run knows: a value, or nothing (known absent).
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> m_known;
};

// The application's store: one SecretServiceStore for the process.
std::shared_ptr<ICredentialStore> SystemCredentialStore();

}  // namespace Platform
