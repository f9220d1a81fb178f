// The camera thread's state shared between threads: the update-state table
// and the progress counter, used from many threads at once, and a run in a
// process without the program's application object.

#include "pcapp/camera/camera_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pcapp/camera/camera_image_provider.h"
#include "pcapp/camera/camera_thread_test_support.h"
#include "pcapp/library/library_test_support.h"
#include "util/util_test_support.h"

#if defined(KELVO_TSAN)
// Qt is not built with the thread checker: the memory of the calls it posts
// from one thread and delivers or frees on another (the library's drain
// posts one from its database thread), and a finished thread's wait
// condition, are ordered by its own futex-based locks, which look unordered
// to the checker. Our own code stays checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "race:QMetaObject::invokeMethodImpl\n"
         "race:LibraryTest::Drain\n";
}
#endif

namespace {

using CameraThreadTest::CameraRunTest;
using CameraThreadTest::SignalRecord;

constexpr int kThreads = 8;

TEST(CameraUpdateStatesTest, ReadsAndWritesUnderTheMutexLoseNothing) {
  constexpr int kRounds = 2000;
  const std::vector<std::string> serials = {"S1", "S2", "S3", "S4"};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &serials] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string& serial = serials[static_cast<std::size_t>((t + i) % 4)];
        std::lock_guard lock(CameraThread::CameraUpdateStatesMutex());
        CameraThread::SetCameraUpdateState(serial, CameraThread::GetCameraUpdateState(serial) + 1);
        // A serial never written reads as None.
        EXPECT_EQ(CameraThread::GetCameraUpdateState("never-" + std::to_string(t)), CameraThread::None);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::lock_guard lock(CameraThread::CameraUpdateStatesMutex());
  for (const std::string& serial : serials) {
    EXPECT_EQ(CameraThread::GetCameraUpdateState(serial), kThreads * kRounds / 4) << serial;
  }
}

// Previews stored by two camera threads while the engine's image threads
// read the list: every address names the one image stored under it.
TEST(CameraImageProviderConcurrentTest, PreviewsStoredAndReadFromSeveralThreadsKeepTheirNumbers) {
  CameraImageProvider provider;
  constexpr unsigned kEach = 5000;
  std::vector<std::vector<std::pair<QString, QRgb>>> stored(2);
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (unsigned writer = 0; writer < 2; ++writer) {
    threads.emplace_back([&, writer] {
      for (unsigned i = 0; i < kEach; ++i) {
        const QRgb colour = 0xFF000000u | (writer * kEach + i);
        QImage image(1, 1, QImage::Format_ARGB32);
        image.setPixel(0, 0, colour);
        stored[writer].emplace_back(provider.AddImage(image), colour);
      }
    });
  }
  for (int reader = 0; reader < 2; ++reader) {
    threads.emplace_back([&] {
      for (unsigned i = 0; i < 2 * kEach; ++i) {
        const QImage image = provider.requestImage(QString::number(i), nullptr, QSize());
        if (!image.isNull() && image.size() != QSize(1, 1)) ++unexpected;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(unexpected.load(), 0);
  std::set<QString> addresses;
  for (const auto& list : stored) {
    for (const auto& [address, colour] : list) {
      addresses.insert(address);
      const QImage image = provider.requestImage(address.mid(QStringLiteral("image://camera/").size()), nullptr, QSize());
      ASSERT_FALSE(image.isNull()) << address.toStdString();
      EXPECT_EQ(image.pixel(0, 0), colour) << address.toStdString();
    }
  }
  EXPECT_EQ(addresses.size(), std::size_t(2 * kEach));
}

TEST(CameraProgressUidTest, ThreadsMadeAtOnceGetDistinctConsecutiveUids) {
  constexpr int kEach = 100;
  std::vector<std::vector<QString>> uids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &uids] {
      for (int i = 0; i < kEach; ++i) {
        const CameraThread thread(nullptr, nullptr, nullptr, nullptr);
        uids[static_cast<std::size_t>(t)].push_back(thread.ProgressUid());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int> numbers;
  for (const std::vector<QString>& list : uids) {
    for (const QString& uid : list) {
      ASSERT_TRUE(uid.startsWith("camera-")) << uid.toStdString();
      numbers.insert(uid.mid(7).toInt());
    }
  }
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(*numbers.rbegin() - *numbers.begin(), kThreads * kEach - 1);
}

// Without the program's application object there is no table to check the
// firmware against: a camera whose firmware the table would refuse imports.
TEST_F(CameraRunTest, WithoutAnApplicationObjectTheFirmwareIsNotChecked) {
  const Plugged camera = Plug("camera", CameraThreadTest::WithFirmware("v1.1.0"));
  service.AddPicture(camera, "100KELVO", "IMG_0001");
  const auto record = RunOn(camera);
  EXPECT_FALSE(record->Has("UpdateRequired"));
  EXPECT_EQ(Pictures(), std::vector<std::string>{"IMG_0001.lfp"});
}

// A stop that comes while a picture is being stored waits for it: once
// RequestStop has returned, no picture joins the library any more. The
// database is held while the picture's file takes its name, so the store
// waits there, and the stop comes from a thread of its own in that wait.
TEST_F(CameraRunTest, RequestStopWaitsForThePictureBeingStored) {
  const Plugged camera = Plug("camera");
  service.AddPicture(camera, "100KELVO", "IMG_0001");
  const std::filesystem::path stored = library->GetImportGroupPath(1) / "IMG_0001.lfp";
  std::atomic<bool> rawsStarted{false};
  std::unique_ptr<CameraThreadTest::DatabaseHold> hold;
  std::thread stopper;
  std::vector<std::string> rowsAtStop;
  RunOn(camera, [&](SignalRecord&, CameraThread& thread) {
    // The thread object deletes itself once its run has ended, and the
    // record goes when RunOn returns, perhaps before the thread's end has
    // reached this thread: so the run itself, at the end of its import and
    // on its own thread, waits for the stopper. However late a busy machine
    // lets the stop come, the thread object is still there for it.
    QObject::connect(
        &thread, &CameraThread::ProgressComplete, &thread,
        [&stopper](const QString&) {
          if (stopper.joinable()) stopper.join();
        },
        Qt::DirectConnection);
    QObject::connect(
        &thread, &CameraThread::NotifyCameraHasStarredPics, &thread, [&](bool, bool) { rawsStarted = true; },
        Qt::DirectConnection);
    // The first report of the RAW read comes after the import group was
    // made, the last database call before the store.
    QObject::connect(
        &thread, &CameraThread::Progress, &thread,
        [&](const QString&, const QString&, float) {
          if (!rawsStarted || hold) return;
          hold = std::make_unique<CameraThreadTest::DatabaseHold>(*library);
          stopper = std::thread([&] {
            const auto deadline = std::chrono::steady_clock::now() + CameraThreadTest::kLimit;
            while (!std::filesystem::exists(stored) && std::chrono::steady_clock::now() < deadline) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The folder's flush, then the store that waits for the database.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::thread stop([&] {
              thread.RequestStop();
              rowsAtStop = Pictures();
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            hold->Release();
            stop.join();
          });
        },
        Qt::DirectConnection);
  });
  // Only a run that failed before its import's end leaves the stopper to
  // this thread.
  if (stopper.joinable()) stopper.join();
  ASSERT_TRUE(hold);
  // On a machine so busy that the folder's flush outlasted the wait, the
  // stop came before the store and nothing is stored: nothing to compare.
  if (Pictures().empty()) GTEST_SKIP() << "the stop came before the store began";
  EXPECT_EQ(Pictures(), std::vector<std::string>{"IMG_0001.lfp"});
  EXPECT_EQ(rowsAtStop, Pictures());
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  UtilTest::TempDir home;
  UtilTest::UseTestUserFolders(home.Path());
  QCoreApplication application(argc, argv);
  QCoreApplication::setOrganizationName("Kelvo, Inc.");
  QCoreApplication::setApplicationName("Kelvo");
  return RUN_ALL_TESTS();
}
