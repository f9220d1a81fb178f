// The end of the program while work on the global pool (a folder import, an
// export) still writes into the library: the end waits for that work before
// it closes the library. The work is held at the point where it writes.

#include <gtest/gtest.h>

#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/shell/program_quit.h"
#include "util/util_test_support.h"

namespace {

TEST(ProgramQuitWaitTest, TheEndWaitsForPoolWorkThatStillWritesBeforeTheLibraryCloses) {
  UtilTest::TempDir dir;
  Library library(dir.Path() / "library");
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  std::atomic<int> group{0};
  QThreadPool::globalInstance()->start([&] {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    lock.unlock();
    try {
      group = library.GetDbThread().CreateImportGroup();
    } catch (...) {
      group = -1;
    }
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  std::promise<void> ended;
  std::future<void> endSeen = ended.get_future();
  std::future_status atRelease = std::future_status::deferred;
  std::thread releaser([&] {
    atRelease = endSeen.wait_for(std::chrono::milliseconds(200));
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  });
  bool stopped = false;
  QuitSteps steps;
  steps.stopBackgroundWork = [&] { stopped = true; };
  steps.library = &library;
  EXPECT_EQ(QuitProgram(steps, 5), 5);
  ended.set_value();
  releaser.join();
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(atRelease, std::future_status::timeout) << "the end did not wait for the pool's work";
  EXPECT_EQ(group.load(), 1) << "the held work could not write into the library";
}

}  // namespace
