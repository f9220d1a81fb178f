/*
 * Tests the memory store directly, and the libsecret store with the session bus address pointing
 * at a socket that does not exist. The second test redirects the environment and the log into a
 * temporary folder before making a store, drives the store through its fallback, then searches the
 * files in that folder for the secret.
 */
#include "platform/credential_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "util/log.h"

namespace {

namespace fs = std::filesystem;

TEST(MemoryCredentialStoreTest, KeepsSecretsByGroupAndKeyAndAnEmptyOneRemoves) {
  Platform::MemoryCredentialStore store;
  EXPECT_EQ(store.Read("ServerSession", "authToken"), std::nullopt);
  store.Write("ServerSession", "authToken", "t0k3n");
  store.Write("ServerSession", "fbAccessToken", "fb");
  // Same key under another group: it must stay separate and outlive the removals below.
  store.Write("Other", "authToken", "other");
  EXPECT_EQ(store.Read("ServerSession", "authToken"), "t0k3n");
  EXPECT_EQ(store.Read("ServerSession", "fbAccessToken"), "fb");
  EXPECT_EQ(store.Read("Other", "authToken"), "other");
  store.Write("ServerSession", "authToken", "");
  EXPECT_EQ(store.Read("ServerSession", "authToken"), std::nullopt);
  store.Remove("ServerSession", "fbAccessToken");
  EXPECT_EQ(store.Read("ServerSession", "fbAccessToken"), std::nullopt);
  EXPECT_EQ(store.Read("Other", "authToken"), "other");
}

// Without a session bus the store logs one line, keeps what it is given in
// memory and leaves nothing in the home, data or configuration folders.
TEST(SecretServiceStoreTest, WithoutASessionBusKeepsSecretsInMemoryAndLogsOnce) {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char pattern[] = "/tmp/kelvo-secrets-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "runtime");
  // Set before the first store call, since the bus address is looked up when a connection is made.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  SetLogPath(root / "log" / "log.txt");

  const std::string secret = "s3cr3t-7f9a1c";
  {
    Platform::SecretServiceStore store;
    // This first service call fails and triggers the fallback; the calls that follow on this store
    // are answered from m_known.
    EXPECT_EQ(store.Read("ServerSession", "authToken"), std::nullopt);
    EXPECT_TRUE(store.InMemoryOnly());
    store.Write("ServerSession", "authToken", secret);
    store.Write("ServerSession", "fbAccessToken", "fb-" + secret);
    EXPECT_EQ(store.Read("ServerSession", "authToken"), secret);
    EXPECT_EQ(store.Read("ServerSession", "fbAccessToken"), "fb-" + secret);
    store.Remove("ServerSession", "fbAccessToken");
    EXPECT_EQ(store.Read("ServerSession", "fbAccessToken"), std::nullopt);
  }
  // A new object has its own cache and fallback flag, so it finds nothing and logs its own line.
  Platform::SecretServiceStore fresh;
  EXPECT_EQ(fresh.Read("ServerSession", "authToken"), std::nullopt);

  std::ifstream logFile(root / "log" / "log.txt");
  std::stringstream log;
  log << logFile.rdbuf();
  const std::string text = log.str();
  int lines = 0;
  // Counts occurrences by resuming the search one character after each match.
  for (std::size_t at = text.find("Credential store unavailable"); at != std::string::npos;
       at = text.find("Credential store unavailable", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2) << text;  // one per store object
  EXPECT_EQ(text.find(secret), std::string::npos);
  // The log lies under root and is scanned as well. The other stored value, "fb-" plus the secret,
  // contains the secret, so one search covers both.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str().find(secret), std::string::npos) << entry.path();
  }
  // The log path moves out of root before root is deleted, so later messages do not go to a
  // removed folder.
  SetLogPath(fs::temp_directory_path() / "kelvo-platform-test-log.txt");
  fs::remove_all(root);
}

}  // namespace
