#pragma once

// The fixture of the request tests against the loopback server: one server for
// the test suite, and per test empty settings, endpoints aimed at the server,
// a fresh session with its credentials in memory, and the signals the test
// records (the session's authenticationRequired among them).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pcapp/server/server_session.h"
#include "pcapp/server/server_test_support.h"
#include "platform/credential_store.h"

namespace ServerTest {

// What a request emitted, in order, as "Signal(arguments)".
using Signals = std::vector<std::string>;

class RequestsFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureApplication();
    s_server = new LoopbackServer();
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }

  void SetUp() override {
    ClearSettings();
    UseEndpoints(s_server->BaseUrl());
    AddSettings();
    s_server->Clear();
    m_session = std::make_unique<ServerSession>();
    m_session->UseCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    QObject::connect(m_session.get(), &ServerSession::authenticationRequired,
                     [this] { m_signals.push_back("authenticationRequired"); });
  }

  // Settings of the suite's own, written before the session reads them.
  virtual void AddSettings() {}

  static inline LoopbackServer* s_server = nullptr;
  std::unique_ptr<ServerSession> m_session;
  Signals m_signals;
};

}  // namespace ServerTest
