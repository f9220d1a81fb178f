#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

#include "pcapp/server/network_factory.h"
#include "pcapp/server/server_session.h"
#include "pcapp/server/server_test_support.h"
#include "platform/credential_store.h"

#if defined(KELVO_TSAN)
// Qt is not built with the thread checker: the events it hands from one
// thread to another, under its own futex-based locks, look unordered to it
// when the receiving thread frees them. Our own code stays checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libQt6Core.so.6\n"; }
#endif

namespace {

using ServerTest::ProbeRequest;
using Clock = std::chrono::steady_clock;

// Runs this thread's events, deferred deletes included.
void RunEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A second thread (as a camera thread does) starts requests through the
// session, some completing on their own, others only when the GUI thread
// cancels them; the GUI thread cancels, restarts and starts its own meanwhile.
TEST(ServerSessionConcurrentTest, RequestsOfTwoThreadsShareTheListSafely) {
  ServerTest::EnsureApplication();
  ServerTest::ClearSettings();
  ServerTest::UseEndpoints("http://127.0.0.1:9/");
  auto session = std::make_unique<ServerSession>();
  session->UseCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());

  constexpr int kEach = 150;
  std::mutex uidsMutex;  // guards uids
  std::set<QString> uids;
  std::atomic<int> workerAlive{0};
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    QEventLoop loop;  // gives the thread its event dispatcher, as a camera thread has
    std::vector<QPointer<ProbeRequest>> probes;
    for (int i = 0; i < kEach; ++i) {
      auto* probe = new ProbeRequest(session.get(), QString());
      probe->completeOnStart = i % 2 == 0;
      probe->completeOnCancel = true;
      {
        std::lock_guard lock(uidsMutex);
        uids.insert(probe->uid());
      }
      probes.emplace_back(probe);
      session->StartRequest(probe);
      if (i % 16 == 0) RunEvents();
    }
    workerAlive = kEach;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      RunEvents();
      int alive = 0;
      for (const auto& probe : probes) alive += probe ? 1 : 0;
      workerAlive = alive;
      if (alive == 0) break;
      session->SetLastNetworkError(3);
    }
    workerDone = true;
  });

  std::vector<QPointer<ProbeRequest>> own;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  int round = 0;
  while (!workerDone && Clock::now() < deadline) {
    if (round < kEach) {
      auto* probe = new ProbeRequest(session.get(), QString());
      probe->completeOnStart = true;
      {
        std::lock_guard lock(uidsMutex);
        uids.insert(probe->uid());
      }
      own.emplace_back(probe);
      session->StartRequest(probe);
    }
    const QStringList running = session->RunningRequestUids();
    for (int i = 0; i < running.size(); ++i) {
      if ((i + round) % 3 == 0) {
        session->restartRequest(running[i]);
      } else {
        session->cancelRequest(running[i]);
      }
    }
    session->SetLastNetworkError(0);
    RunEvents();
    ++round;
  }
  worker.join();
  ASSERT_TRUE(workerDone);
  EXPECT_EQ(workerAlive.load(), 0);
  ASSERT_TRUE(ServerTest::WaitUntil([&] {
    for (const auto& probe : own) {
      if (probe) return false;
    }
    return true;
  }));
  EXPECT_TRUE(session->RunningRequestUids().isEmpty());
  EXPECT_EQ(int(uids.size()), kEach + std::min(round, kEach));
}

// Managers made on two other threads (as the QML engine's loaders do) while
// the GUI thread empties every jar.
TEST(NetworkFactoryConcurrentTest, CreatesOnAnyThreadWhileClearing) {
  ServerTest::EnsureApplication();
  NetworkFactory factory;
  // The application makes its first manager on the GUI thread (the session's);
  // that also sets up Qt's own lazily made globals, whose locks the thread
  // checker cannot see.
  delete factory.create(nullptr);
  std::atomic<int> finished{0};
  const auto make = [&] {
    QEventLoop loop;
    std::vector<QNetworkAccessManager*> managers;
    for (int i = 0; i < 80; ++i) {
      managers.push_back(factory.create(nullptr));
      if (i % 2 == 1) {
        delete managers.back();
        managers.pop_back();
      }
      if (i % 8 == 0) RunEvents();
    }
    for (QNetworkAccessManager* manager : managers) {
      RunEvents();
      delete manager;
    }
    ++finished;
  };
  std::thread first(make);
  std::thread second(make);
  while (finished < 2) {
    factory.ClearCookies();
    EXPECT_LE(factory.JarCount(), 160);
  }
  first.join();
  second.join();
  factory.ClearCookies();
  EXPECT_EQ(factory.JarCount(), 0);

  QNetworkAccessManager* here = factory.create(nullptr);
  here->cookieJar()->insertCookie(QNetworkCookie("c", "v"));
  factory.ClearCookies();
  EXPECT_TRUE(here->cookieJar()->cookiesForUrl(QUrl("http://x/")).isEmpty());
  delete here;
}

}  // namespace
