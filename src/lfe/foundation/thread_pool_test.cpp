/*
 * Exercises the path of a task from AddTask through a worker to WaitForAll, where errors and
 * cancellations come back to the caller as exceptions. Small function-backed tasks raise, count or
 * spin, and a helper turns whatever WaitForAll raises into text that tests can compare. Further
 * tests cover the order in which WorkerThreads runs its jobs and how RunInBands splits rows, polls
 * the caller's status and recovers from a failing pool. Latches replace sleeps wherever a test
 * needs a certain interleaving.
 */
#include "lfe/foundation/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "lfe/foundation/bands.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/std_thread_pool.h"

namespace LFE {
namespace {

// Adapts a callable to Task. Captures by reference must stay alive until the pool has been waited
// for, since the body runs later on a worker.
class FunctionTask : public Task {
 public:
  explicit FunctionTask(std::function<void(ThreadStatusBoolPtr&)> body) : m_body(std::move(body)) {}
  void Run(ThreadStatusBoolPtr& status) override { m_body(status); }

 private:
  std::function<void(ThreadStatusBoolPtr&)> m_body;
};

// Captures only the pointer, so the text must outlive the task; the tests pass message constants.
// The caller hands the returned task to a pool, which deletes it.
Task* Raising(const char* message) {
  return new FunctionTask([message](ThreadStatusBoolPtr&) { Throw(message); });
}

// Reduces the outcome of WaitForAll to a string, empty when nothing was raised. The std::exception
// handler has to come last: CancelException derives from it and would otherwise lose its "cancel:
// " prefix.
std::string TextOfWaitForAll(ThreadPool& pool) {
  try {
    pool.WaitForAll();
  } catch (const LightfieldException&) {
    return "LightfieldException";  // must never happen through a pool
  } catch (const CancelException& e) {
    return std::string("cancel: ") + e.what();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ThreadStatusTest, NullFlagNeverCancelsAndAFlagCancelsItsCopiesToo) {
  ThreadStatusBoolPtr never(nullptr);
  EXPECT_NO_THROW(never.CheckCanceled());

  bool flag = false;
  ThreadStatusBoolPtr status(&flag);
  // The copy holds the same flag address, so one write to the flag below stops both.
  ThreadStatusBoolPtr copy(status);
  EXPECT_NO_THROW(status.CheckCanceled());
  status.Cancel();  // only the owner of the flag cancels
  EXPECT_NO_THROW(status.CheckCanceled());
  EXPECT_FALSE(flag);

  flag = true;
  for (const ThreadStatusBoolPtr* s : {&status, &copy}) {
    try {
      s->CheckCanceled();
      ADD_FAILURE() << "not cancelled";
    } catch (const CancelException& e) {
      EXPECT_STREQ(e.what(), "Task was canceled.");
    }
  }
}

TEST(StdThreadPoolTest, FirstErrorWinsAndStaysUntilReset) {
  for (int threads : {1, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    StdThreadPool pool(threads);
    pool.AddTask(Raising(Msg::kBufferSizeMismatch0008), 0);
    pool.AddTask(Raising(Msg::kInvalidMatrixSize0114), 0);
    const std::string first = TextOfWaitForAll(pool);
    // A single worker takes the tasks in the order they were added, so the first error is known.
    // With eight, either task may record its error first.
    if (threads == 1) {
      EXPECT_EQ(first, "Buffer size mismatch (0008)");
    } else {
      EXPECT_TRUE(first == "Buffer size mismatch (0008)" || first == "Invalid matrix size (0114)") << first;
    }
    // Waiting reports the error without clearing it, so a second wait raises the same text again.
    EXPECT_EQ(TextOfWaitForAll(pool), first);
    pool.Reset();
    pool.AddTask(new FunctionTask([](ThreadStatusBoolPtr&) {}), 0);
    EXPECT_EQ(TextOfWaitForAll(pool), "");
  }
}

TEST(StdThreadPoolTest, ResetWhileTasksRecordErrorsTakesTheLock) {
  // Without the pool's lock, clearing the stored error races with a worker
  // storing one (the thread sanitizer build reports it).
  StdThreadPool pool(4);
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 4; ++i) pool.AddTask(Raising(Msg::kBufferSizeMismatch0008), 0);
    // Runs while the four tasks may be waiting, running or done. An error stored before this call
    // is wiped and one stored after it survives, so both an empty text and the error are valid
    // below.
    pool.Reset();
    const std::string text = TextOfWaitForAll(pool);
    EXPECT_TRUE(text.empty() || text == "Buffer size mismatch (0008)") << text;
    // No task is left after the wait, so this reset surely clears the error before the next round.
    pool.Reset();
  }
  pool.AddTask(new FunctionTask([](ThreadStatusBoolPtr&) {}), 0);
  EXPECT_EQ(TextOfWaitForAll(pool), "");
}

TEST(StdThreadPoolTest, EngineErrorsArriveAsPlainStandardExceptions) {
  StdThreadPool pool(2);
  pool.AddTask(Raising(Msg::kInvalidLighfield0121), 0);
  try {
    pool.WaitForAll();
    // FAIL leaves the test at once, unlike ADD_FAILURE.
    FAIL() << "nothing raised";
  } catch (const LightfieldException&) {
    FAIL() << "a handler for engine errors must not see pool errors";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Invalid lighfield (0121)");
  }
}

TEST(StdThreadPoolTest, CancelledBeforeStartSkipsEveryTask) {
  StdThreadPool pool(4);
  // Cancelling comes before the first AddTask, so no task can slip through and the count must be
  // exactly 0.
  pool.Cancel();
  std::atomic<int> ran = 0;
  for (int i = 0; i < 100; ++i) pool.AddTask(new FunctionTask([&](ThreadStatusBoolPtr&) { ++ran; }), 0);
  EXPECT_EQ(TextOfWaitForAll(pool), "cancel: Task was canceled.");
  EXPECT_EQ(ran, 0);
}

TEST(StdThreadPoolTest, RunningTasksSeeTheCancellation) {
  StdThreadPool pool(2);
  // Counts to two, so the test goes on only once both tasks are running at the same time, which
  // takes both workers. Cancelling earlier could skip a task before it started, and its polling
  // would go untested.
  std::latch started(2);
  for (int i = 0; i < 2; ++i) {
    pool.AddTask(new FunctionTask([&](ThreadStatusBoolPtr& status) {
                   started.count_down();
                   // The exception from CheckCanceled is the only way out of this loop; a status
                   // that missed the cancellation would hang the test.
                   for (;;) status.CheckCanceled();
                 }),
                 0);
  }
  started.wait();
  pool.Cancel();
  EXPECT_EQ(TextOfWaitForAll(pool), "cancel: Task was canceled.");
}

TEST(StdThreadPoolTest, AFailureBeatsACancellation) {
  StdThreadPool pool(1);
  pool.AddTask(new FunctionTask([&](ThreadStatusBoolPtr&) {
                 // The task cancels its own pool and then fails, leaving both conditions set.
                 // RethrowErrors looks at the stored error before the cancel flag, so the failure
                 // is reported.
                 pool.Cancel();
                 Throw(Msg::kInvalidFunction0098);
               }),
               0);
  EXPECT_EQ(TextOfWaitForAll(pool), "Invalid function (0098)");
}

TEST(StdThreadPoolTest, ResetKeepsAnUnknownError) {
  StdThreadPool pool(1);
  // An int is not a std::exception, so there is no text to copy and the pool can only note that
  // something unknown was raised.
  pool.AddTask(new FunctionTask([](ThreadStatusBoolPtr&) { throw 42; }), 0);
  const std::string unknown = TextOfWaitForAll(pool);
  EXPECT_FALSE(unknown.empty());
  pool.Reset();
  pool.AddTask(new FunctionTask([](ThreadStatusBoolPtr&) {}), 0);
  EXPECT_EQ(TextOfWaitForAll(pool), unknown);
}

TEST(StdThreadPoolTest, NullTaskIsIgnoredAndEveryTaskIsDeleted) {
  // Tracks live instances: the constructor adds one and the destructor takes one away, so any
  // leaked task leaves the count above 0.
  struct Counted : Task {
    explicit Counted(std::atomic<int>& alive) : alive(alive) { ++alive; }
    ~Counted() override { --alive; }
    void Run(ThreadStatusBoolPtr&) override {}
    std::atomic<int>& alive;
  };
  std::atomic<int> alive = 0;
  StdThreadPool pool(3);
  pool.AddTask(nullptr, 0);
  for (int i = 0; i < 50; ++i) pool.AddTask(new Counted(alive), 0);
  // The first 50 tasks may have run or still be queued, while the next 50 arrive at a cancelled
  // pool. All 100 must be deleted, whether they ran or were skipped.
  pool.Cancel();
  for (int i = 0; i < 50; ++i) pool.AddTask(new Counted(alive), 0);
  EXPECT_EQ(TextOfWaitForAll(pool), "cancel: Task was canceled.");
  EXPECT_EQ(alive, 0);
}

TEST(StdThreadPoolTest, AWaitingWorkerLendsItsSlotBack) {
  // One slot only: the outer job waits on a pool of the same workers, which
  // can make progress only if the waiting worker gives its slot back.
  WorkerThreads workers(1);
  std::atomic<int> inner = 0;
  std::latch finished(1);
  workers.Submit(
      [&] {
        // Built on the existing workers rather than on a thread count, so its tasks compete for
        // the one slot this job occupies.
        StdThreadPool pool(workers);
        for (int i = 0; i < 4; ++i) pool.AddTask(new FunctionTask([&](ThreadStatusBoolPtr&) { ++inner; }), 0);
        pool.WaitForAll();
        finished.count_down();
      },
      0);
  finished.wait();
  EXPECT_EQ(inner, 4);
}

TEST(WorkerThreadsTest, RunsHigherPriorityFirstThenInArrivalOrder) {
  std::vector<int> order;
  std::mutex mutex;
  std::latch gate(1);
  {
    WorkerThreads workers(1);
    // Priority 100 puts this job ahead of the others even if the worker wakes up only after they
    // are queued. All five are therefore waiting when the gate opens.
    workers.Submit([&] { gate.wait(); }, 100);  // holds the only slot
    const std::pair<int, int> jobs[] = {{1, 0}, {2, 5}, {3, 0}, {4, 5}, {5, -1}};
    for (auto [id, priority] : jobs) {
      workers.Submit(
          [&, id = id] {
            // id is copied into the job because the loop variable is gone by the time the job
            // runs.
            std::lock_guard lock(mutex);
            order.push_back(id);
          },
          priority);
    }
    gate.count_down();
  }
  // Checked after the block has destroyed the workers, so it relies on their destructor finishing
  // the queued jobs. Priority 5 gives 2 and 4, priority 0 gives 1 and 3, and -1 puts 5 last.
  EXPECT_EQ(order, (std::vector<int>{2, 4, 1, 3, 5}));
}

// An image stand-in: every row written by its own band.
std::vector<int> FillInBands(ThreadPool* pool, int rows, int cols, int bandRows) {
  std::vector<int> pixels(static_cast<size_t>(rows) * cols, -1);
  ThreadStatusBoolPtr status(nullptr);
  RunInBands(pool, status, rows, bandRows, [&](int begin, int end, const IThreadStatus& s) {
    for (int y = begin; y < end; ++y) {
      s.CheckCanceled();
      // Adding begin makes the value depend on the band split as well as on the position: with
      // bands of 256, row 300 and x 2 give 300000 + 2 + 256 = 300258. Bands write separate rows,
      // so no lock is needed.
      for (int x = 0; x < cols; ++x) pixels[static_cast<size_t>(y) * cols + x] = y * 1000 + x + begin;
    }
  });
  return pixels;
}

TEST(RunInBandsTest, SameResultWithoutAPoolAndWithOneTwoAndEightThreads) {
  // 1001 is not a multiple of 256, so the last band is a short one, rows 768 to 1001.
  const std::vector<int> inline_ = FillInBands(nullptr, 1001, 37, 256);
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    StdThreadPool pool(threads);
    EXPECT_EQ(FillInBands(&pool, 1001, 37, 256), inline_);
  }
}

TEST(RunInBandsTest, BandsCoverEveryRowOnceInOrder) {
  struct Case {
    int rows, band;
    std::vector<std::pair<int, int>> want;
  };
  const Case cases[] = {
      {0, 16, {}}, {5, 16, {{0, 5}}}, {33, 16, {{0, 16}, {16, 32}, {32, 33}}}, {32, 16, {{0, 16}, {16, 32}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows in bands of " << c.band);
    std::vector<std::pair<int, int>> seen;
    ThreadStatusBoolPtr status(nullptr);
    RunInBands(nullptr, status, c.rows, c.band, [&](int b, int e, const IThreadStatus&) { seen.emplace_back(b, e); });
    EXPECT_EQ(seen, c.want);
    // One worker keeps the bands in order and lets them append to seen without a lock.
    StdThreadPool pool(1);
    seen.clear();
    RunInBands(&pool, status, c.rows, c.band, [&](int b, int e, const IThreadStatus&) { seen.emplace_back(b, e); });
    EXPECT_EQ(seen, c.want);
  }
}

TEST(RunInBandsTest, ABandHeightBelowOneIsRefusedBeforeAnyWork) {
  // A height of 0 would never advance.
  ThreadStatusBoolPtr status(nullptr);
  StdThreadPool pool(2);
  for (ThreadPool* p : {static_cast<ThreadPool*>(nullptr), static_cast<ThreadPool*>(&pool)}) {
    for (int band : {0, -1}) {
      SCOPED_TRACE(testing::Message() << (p ? "pool" : "inline") << ", band height " << band);
      int calls = 0;
      EXPECT_THROW(RunInBands(p, status, 10, band, [&](int, int, const IThreadStatus&) { ++calls; }),
                   std::invalid_argument);
      EXPECT_EQ(calls, 0);
    }
  }
}

TEST(RunInBandsTest, InlineBandsPollTheCallersStatus) {
  bool flag = true;
  ThreadStatusBoolPtr status(&flag);
  EXPECT_THROW(RunInBands(nullptr, status, 10, 4, [](int, int, const IThreadStatus& s) { s.CheckCanceled(); }),
               CancelException);
}

// A tile's own cancel flag, set before the work starts, stops every band
// whatever the pool, and the call does not return as if the rows were done.
TEST(RunInBandsTest, PooledBandsPollTheCallersStatusFirst) {
  bool flag = true;
  ThreadStatusBoolPtr status(&flag);
  // 0 stands for no pool, which makes RunInBands work inline.
  for (int threads : {0, 1, 2, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    std::unique_ptr<StdThreadPool> pool = threads > 0 ? std::make_unique<StdThreadPool>(threads) : nullptr;
    std::atomic<int> rowsDone = 0;
    EXPECT_THROW(RunInBands(pool.get(), status, 100, 10,
                            [&](int begin, int end, const IThreadStatus& s) {
                              for (int y = begin; y < end; ++y) {
                                s.CheckCanceled();
                                ++rowsDone;
                              }
                            }),
                 CancelException);
    EXPECT_EQ(rowsDone, 0);
    // The pool's own state is untouched: its next batch runs.
    if (pool) {
      ThreadStatusBoolPtr never(nullptr);
      // Two bands of five rows add 10 to a count that is still 0, showing that the caller's
      // cancellation did not stick to the pool.
      RunInBands(pool.get(), never, 10, 5, [&](int begin, int end, const IThreadStatus&) { rowsDone += end - begin; });
      EXPECT_EQ(rowsDone, 10);
    }
  }
}

// A pool that fails to take its third task and counts its waits; the tasks
// it did take run when it is waited for.
class FailingPool : public ThreadPool {
 public:
  void AddTask(Task* task, int) override {
    // Two tasks are already held, so this is the third.
    if (tasks.size() == 2) {
      delete task;  // the pool owns what it is given, even when it fails
      throw std::bad_alloc();
    }
    tasks.emplace_back(task);
  }
  void WaitForAll() override {
    ++waits;
    ThreadStatusBoolPtr status(nullptr);
    // Tasks run here on the waiting thread, one after another, so their bodies need no locking.
    for (auto& t : tasks) t->Run(status);
    tasks.clear();
    RethrowErrors();
  }
  std::vector<std::unique_ptr<Task>> tasks;
  int waits = 0;
};

TEST(RunInBandsTest, AFailedAddWaitsForTheBandsAlreadyAdded) {
  FailingPool pool;
  ThreadStatusBoolPtr status(nullptr);
  std::vector<int> done;
  // 100 rows in bands of 10 call for ten tasks, but the third add fails. The two accepted tasks
  // still refer to the body, so RunInBands has to wait for them before letting bad_alloc out.
  EXPECT_THROW(RunInBands(&pool, status, 100, 10, [&](int b, int, const IThreadStatus&) { done.push_back(b); }),
               std::bad_alloc);
  EXPECT_EQ(pool.waits, 1);
  // The accepted bands start at rows 0 and 10; no later band was run inline in place of the
  // refused one.
  EXPECT_EQ(done, (std::vector<int>{0, 10}));
}

}  // namespace
}  // namespace LFE
