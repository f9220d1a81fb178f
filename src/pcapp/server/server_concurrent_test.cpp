#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QThread>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

#include "json/json.h"
#include "pcapp/metrics/metrics_manager.h"
#include "pcapp/server/firmware_requests.h"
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

// A camera thread's firmware updater: asks for an update, installs it when one
// is offered, and reports through the slots the session connects by signature.
// Lives in the camera thread; `events` is read after the thread has ended.
class FakeUpdater : public QObject {
  Q_OBJECT

 public:
  FakeUpdater(ServerSession* session, std::vector<char> block) : m_session(session), m_block(std::move(block)) {}

  std::vector<std::string> events;
  QByteArray image;
  std::atomic<bool> ended{false};
  std::atomic<qint64> received{0};
  std::mutex uidMutex;  // guards uid
  QString uid;

 public slots:
  void Begin() {
    m_session->CheckForFirmwareUpdate(m_block.data(), this, SLOT(SlotUpdateAvailable(QString,QString,QString,QString)),
                                      SLOT(SlotFinish()));
  }
  void SlotUpdateAvailable(QString url, QString hash, QString version, QString) {
    EXPECT_EQ(QThread::currentThread(), thread());
    events.push_back("update " + version.toStdString());
    const QString downloadUid = m_session->DownloadFirmware(url, hash, this, SLOT(SlotDownloadProgress(qint64,qint64)),
                                                            SLOT(SlotUpdate(QByteArray)), SLOT(SlotDownloadError(QString)));
    std::lock_guard lock(uidMutex);
    uid = downloadUid;
  }
  void SlotFinish() { End("finish"); }
  void SlotDownloadProgress(qint64 done, qint64) { received = done; }
  void SlotUpdate(QByteArray bytes) {
    image = bytes;
    End("installed");
  }
  void SlotDownloadError(QString error) { End("error " + error.toStdString()); }

 private:
  void End(std::string event) {
    EXPECT_EQ(QThread::currentThread(), thread());
    events.push_back(std::move(event));
    ended = true;
  }

  ServerSession* m_session;
  std::vector<char> m_block;
};

// The firmware path as the camera link runs it: the requests made, answered
// and deleted in a camera thread with its own event loop, the session on the
// GUI thread, a cancel coming from the GUI thread.
TEST(FirmwareConcurrentTest, UpdatesFromACameraThread) {
  ServerTest::EnsureApplication();
  ServerTest::ClearSettings();
  ServerTest::LoopbackServer server;
  ServerTest::UseEndpoints(server.BaseUrl());
  auto session = std::make_unique<ServerSession>();
  session->UseCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
  QByteArray image(1 << 20, '\0');
  for (int i = 0; i < image.size(); ++i) image[i] = char(i * 7 + (i >> 9));
  const std::string hash = Sha1HashText(image).toStdString();
  const json::Value imageReply = {{"body_b64", ServerTest::Base64(image)},
                                  {"headers", json::Value::array({json::Value::array({"Content-Type", "application/octet-stream"})})}};
  struct Case {
    const char* name;
    std::string offeredHash;
    bool slow;
    bool cancel;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"installs", hash, false, false, {"update 2.1", "installed"}},
      {"refuses another digest", "sha1-" + std::string(40, 'f'), false, false,
       {"update 2.1", "error Firmware download failed: hash does not match"}},
      {"no update", "", false, false, {"finish"}},
      {"cancelled from the GUI thread", hash, true, true, {"update 2.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Clear();
    json::Value offer = {{"url", (server.BaseUrl() + "fw.bin").toStdString()}, {"release", {{"version", "2.1"}}}};
    if (!c.offeredHash.empty()) json::EditMember(offer, "hash") = c.offeredHash;
    server.Script("/camera-update", json::Value::array({{{"body_json", offer}}}));
    json::Value reply = imageReply;
    if (c.slow) json::EditMember(reply, "pace") = json::Value::array({16384, 0.01});
    server.Script("/fw.bin", json::Value::array({reply}));

    std::vector<char> block(512, '\0');
    std::memcpy(block.data() + 256, "SN-1", 4);
    QThread camera;
    auto* updater = new FakeUpdater(session.get(), block);
    updater->moveToThread(&camera);
    camera.start();
    QMetaObject::invokeMethod(updater, "Begin", Qt::QueuedConnection);
    if (c.cancel) {
      ASSERT_TRUE(ServerTest::WaitUntil([&] { return updater->received.load() > 0; }));
      std::lock_guard lock(updater->uidMutex);
      session->cancelRequest(updater->uid);
    }
    ASSERT_TRUE(ServerTest::WaitUntil([&] {
      return (c.cancel || updater->ended.load()) && session->RunningRequestUids().isEmpty();
    }));
    camera.quit();
    camera.wait();
    EXPECT_EQ(updater->events, c.events);
    if (c.events.back() == "installed") {
      EXPECT_EQ(updater->image, image);
    }
    delete updater;
  }
}

// A camera thread's request tells the session of an authentication demand and
// a missing host through the GUI thread; one deleted while listed leaves the
// list; one that outlives the session (its deferred delete still queued)
// tells it nothing more.
TEST(ServerSessionConcurrentTest, RequestsOfAnotherThreadOutliveTheSessionSafely) {
  ServerTest::EnsureApplication();
  ServerTest::ClearSettings();
  ServerTest::UseEndpoints("http://127.0.0.1:9/");
  auto session = std::make_unique<ServerSession>();
  session->UseCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
  int demands = 0;
  QObject::connect(session.get(), &ServerSession::authenticationRequired, [&] { ++demands; });

  std::atomic<int> step{0};
  QString deletedUid;
  QString keptUid;
  QPointer<ProbeRequest> kept;
  const auto waitFor = [&](int value) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (step.load() < value && Clock::now() < deadline) std::this_thread::yield();
    return step.load() >= value;
  };
  std::thread camera([&] {
    QEventLoop loop;
    auto* deleted = new ProbeRequest(session.get(), QString());
    auto* probe = new ProbeRequest(session.get(), QString());
    deletedUid = deleted->uid();
    keptUid = probe->uid();
    kept = probe;
    session->StartRequest(deleted);
    session->StartRequest(probe);
    delete deleted;
    probe->NetworkErrorInternal(QNetworkReply::AuthenticationRequiredError);
    probe->NetworkErrorInternal(QNetworkReply::HostNotFoundError);
    step = 1;
    if (!waitFor(2)) return;
    // The session has gone: nothing reaches it any more.
    probe->NetworkErrorInternal(QNetworkReply::AuthenticationRequiredError);
    probe->NetworkErrorInternal(QNetworkReply::HostNotFoundError);
    RunEvents();
    step = 3;
  });
  ASSERT_TRUE(waitFor(1));
  EXPECT_EQ(session->RunningRequestUids(), QStringList{keptUid});
  session->cancelRequest(deletedUid);
  EXPECT_TRUE(ServerTest::WaitUntil([&] { return demands == 1; }));
  EXPECT_EQ(session->LastNetworkError(), int(QNetworkReply::HostNotFoundError));
  session.reset();
  step = 2;
  camera.join();
  EXPECT_EQ(step.load(), 3);
  EXPECT_FALSE(kept);  // deleted by its own thread
  ServerTest::Spin(20);
  EXPECT_EQ(demands, 1);
}

TEST(MetricsConcurrentTest, IncrementsFromTwoThreadsAreAllCounted) {
  ServerTest::EnsureApplication();
  QFile::remove(MetricsManager::settingsPath());
  constexpr int kEach = 100;
  const auto count = [] {
    for (int i = 0; i < kEach; ++i) MetricsManager::incrementCount("picturesImported");
  };
  std::thread camera(count);
  count();
  camera.join();
  EXPECT_EQ(QSettings(MetricsManager::settingsPath(), QSettings::IniFormat).value("Metrics/picturesImported").toInt(),
            2 * kEach);
}

}  // namespace

#include "server_concurrent_test.moc"
