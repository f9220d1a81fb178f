#include "pcapp/processing/qlfe_thread_pool.h"

#include <gtest/gtest.h>

#include <QRunnable>
#include <QThreadPool>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "lfe/foundation/bands.h"
#include "pcapp/processing/lfe_worker.h"
#include "pcapp/processing/processing_test_support.h"
#include "util/crash_handler.h"
#include "util/thread_checker.h"
#include "util/util_test_support.h"

namespace {

using ProcessingTest::Gate;
using ProcessingTest::MakePool;

static_assert(!std::is_base_of_v<std::exception, QLFEThreadPool::SubTaskFailure>,
              "the failure mark must reach the task's catch-all path");

// An engine sub-task doing what the test scripts.
class Scripted : public LFE::Task {
 public:
  explicit Scripted(std::function<void(LFE::ThreadStatusBoolPtr&)> body) : body(std::move(body)) {}
  void Run(LFE::ThreadStatusBoolPtr& status) override { body(status); }

 private:
  std::function<void(LFE::ThreadStatusBoolPtr&)> body;
};

LFE::Task* Counting(std::atomic<int>& runs) {
  return new Scripted([&runs](LFE::ThreadStatusBoolPtr&) { ++runs; });
}
LFE::Task* Throwing(const char* text) {
  return new Scripted([text](LFE::ThreadStatusBoolPtr&) { throw std::logic_error(text); });
}
LFE::Task* ThrowingOther() {
  return new Scripted([](LFE::ThreadStatusBoolPtr&) { throw 7; });
}

// What WaitForAll raised: "" for nothing, else "standard: <text>",
// "failure" or "canceled".
std::string BridgeOutcome(QLFEThreadPool& bridge) {
  try {
    bridge.WaitForAll();
    return "";
  } catch (const LFE::CancelException&) {
    return "canceled";
  } catch (const std::runtime_error& e) {
    return std::string("standard: ") + e.what();
  } catch (const QLFEThreadPool::SubTaskFailure&) {
    return "failure";
  } catch (...) {
    return "something else";
  }
}

// An engine task as the manager starts one: built, then handed to the pool.
class EngineTask : public QRunnable {
 public:
  explicit EngineTask(std::function<void()> body) : body(std::move(body)) {}
  void run() override {
    ThreadChecker::TakeOver(this);
    body();
  }

 private:
  std::function<void()> body;
};

void StartEngineTask(QThreadPool& pool, std::function<void()> body) {
  auto* task = new EngineTask(std::move(body));
  ThreadChecker::HandOff(task);
  pool.start(task);
}

// Runs `body` as an engine task on the pool and waits for it from outside.
void RunAsEngineTask(QThreadPool& pool, const std::function<void()>& body) {
  Gate finished;
  StartEngineTask(pool, [&] {
    body();
    finished.Open();
  });
  ASSERT_TRUE(finished.WaitFor(std::chrono::minutes(2))) << "the engine task never finished";
  pool.waitForDone();
}

volatile int g_overflowDepth = 1;
volatile int g_overflowSink = 0;

// Deep enough to overflow any thread's stack; each frame is used after the
// call, so the recursion cannot become a loop.
__attribute__((noinline, no_sanitize("address"))) int Overflow(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (g_overflowDepth != 0) Overflow(depth + 1);
  return frame[0] + frame[sizeof frame - 1];
}

// An engine task whose own run overflows its stack.
class OverflowingWorker : public LFEWorker {
 public:
  OverflowingWorker() : LFEWorker(nullptr, "overflow", 0) {}
  void run() override {
    CompletedNotifier completed(this);
    g_overflowSink = Overflow(0);
  }
};

// A stack overflow in engine work on the application's pool, in an engine
// task's own run or in a sub-task it hands to the bridge, ends the program
// with a crash dump: Qt's pool threads start without an alternate signal
// stack, and without one the crash handler has no stack to run on. The
// suite's name puts it before every other test, while this is the
// process's one thread, so the death test's fork leaves no thread behind.
TEST(QLFEThreadPoolDeathTest, AStackOverflowInEngineWorkOnThePoolWritesADump) {
#if defined(KELVO_TSAN)
  GTEST_SKIP() << "the thread checker takes the overflow's signal itself";
#endif
  GTEST_FLAG_SET(death_test_style, "fast");
  const auto overflowInASubTask = [] {
    auto pool = MakePool(2);
    RunAsEngineTask(*pool, [&] {
      QLFEThreadPool bridge(pool);
      bridge.AddTask(new Scripted([](LFE::ThreadStatusBoolPtr&) { g_overflowSink = Overflow(0); }), 0);
      bridge.WaitForAll();
    });
  };
  const auto overflowInATask = [] {
    auto pool = MakePool(2);
    auto* task = new OverflowingWorker;
    ThreadChecker::HandOff(task);
    pool->start(task);
    pool->waitForDone();
  };
  const struct {
    const char* where;
    std::function<void()> overflow;
  } cases[] = {{"a sub-task", overflowInASubTask}, {"an engine task", overflowInATask}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const UtilTest::TempDir data;
    // Without a reporter beside the test the handler logs that, after the
    // dump; the crash then goes on to the handler in place before (the
    // system's, or a memory checker's, which exits with a status).
    EXPECT_EXIT(
        {
          setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
          InstallCrashHandler();
          c.overflow();
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
    const std::filesystem::path reports = data.Path() / "Kelvo" / "Crash Reports";
    int dumps = 0;
    if (std::filesystem::is_directory(reports)) {
      for (const auto& entry : std::filesystem::directory_iterator(reports)) dumps += entry.path().extension() == ".dmp";
    }
    EXPECT_EQ(dumps, 1);
  }
}

TEST(QLFEThreadPoolTest, NothingAddedReturnsAtOnceOrRaisesWhatIsStored) {
  auto pool = MakePool(2);
  QLFEThreadPool bridge(pool);
  bridge.AddTask(nullptr, 0);
  EXPECT_EQ(BridgeOutcome(bridge), "");
  bridge.Cancel();
  EXPECT_EQ(BridgeOutcome(bridge), "canceled");
  EXPECT_EQ(BridgeOutcome(bridge), "canceled");  // kept until Reset
  bridge.Reset();
  EXPECT_EQ(BridgeOutcome(bridge), "");
}

// On a pool of one thread whose only thread waits, the sub-tasks run one
// after the other on the lent slot, in the order added, so "first" is exact.
TEST(QLFEThreadPoolTest, ReportsTheFirstStandardErrorThenTheFailureMarkThenTheCancellation) {
  struct Case {
    const char* what;
    std::function<void(QLFEThreadPool&, std::atomic<int>&)> add;
    bool cancelAfterTheWait;
    const char* raised;
    int runs;  // of the counting sub-tasks, the one added after Reset included
  };
  const Case cases[] = {
      {"two standard errors",
       [](QLFEThreadPool& b, std::atomic<int>& runs) {
         b.AddTask(Counting(runs), 0);
         b.AddTask(Throwing("first"), 0);
         b.AddTask(Throwing("second"), 0);
         b.AddTask(Counting(runs), 0);
       },
       false, "standard: first", 3},
      {"a failure that is no standard exception",
       [](QLFEThreadPool& b, std::atomic<int>& runs) {
         b.AddTask(ThrowingOther(), 0);
         b.AddTask(Counting(runs), 0);
       },
       false, "failure", 2},
      {"a standard error after the failure still comes first",
       [](QLFEThreadPool& b, std::atomic<int>& runs) {
         b.AddTask(ThrowingOther(), 0);
         b.AddTask(Throwing("standard"), 0);
         b.AddTask(Counting(runs), 0);
       },
       false, "standard: standard", 2},
      {"the failure before the cancellation",
       [](QLFEThreadPool& b, std::atomic<int>& runs) {
         b.AddTask(ThrowingOther(), 0);
         b.AddTask(Counting(runs), 0);
       },
       true, "failure", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pool = MakePool(1);
    std::atomic<int> runs{0};
    std::string first, again, afterReset;
    int runsAfterReset = 0;
    RunAsEngineTask(*pool, [&] {
      QLFEThreadPool bridge(pool);
      c.add(bridge, runs);
      first = BridgeOutcome(bridge);
      if (c.cancelAfterTheWait) bridge.Cancel();
      again = BridgeOutcome(bridge);
      bridge.Reset();
      bridge.AddTask(Counting(runs), 0);
      afterReset = BridgeOutcome(bridge);
      runsAfterReset = runs.load();
    });
    EXPECT_EQ(first, c.raised);
    EXPECT_EQ(again, c.raised);  // reporting clears nothing
    EXPECT_EQ(afterReset, "");
    EXPECT_EQ(runsAfterReset, c.runs);
  }
}

// Cancelling while a sub-task runs: those not started yet are skipped but
// counted down, and the wait raises the cancellation, unless the running one
// stored an error, which wins.
TEST(QLFEThreadPoolTest, CancelSkipsTheSubTasksNotYetStarted) {
  for (bool runningOneFails : {false, true}) {
    SCOPED_TRACE(runningOneFails ? "the running sub-task fails" : "the running sub-task sees the cancellation");
    auto pool = MakePool(1);
    QLFEThreadPool bridge(pool);
    Gate gate;
    Gate entered;
    std::atomic<int> runs{0};
    bridge.AddTask(new Scripted([&](LFE::ThreadStatusBoolPtr& status) {
                     entered.Open();
                     gate.Wait();
                     if (runningOneFails) throw std::runtime_error("while cancelled");
                     status.CheckCanceled();
                     ++runs;
                   }),
                   0);
    entered.Wait();  // the pool's one thread is busy: the rest stays queued
    for (int i = 0; i < 5; ++i) bridge.AddTask(Counting(runs), 0);
    bridge.Cancel();
    gate.Open();
    EXPECT_EQ(BridgeOutcome(bridge), runningOneFails ? "standard: while cancelled" : "canceled");
    EXPECT_EQ(runs.load(), 0);
  }
}

// A bridge destroyed while one of its sub-tasks still runs (its engine task
// left by an exception before it waited) waits for the sub-task, which
// would otherwise count down in a bridge that is gone.
TEST(QLFEThreadPoolTest, ABridgeDestroyedWhileASubTaskRunsWaitsForIt) {
  auto pool = MakePool(2);
  auto bridge = std::make_unique<QLFEThreadPool>(pool);
  Gate entered;
  Gate gate;
  std::atomic<bool> subTaskDone{false};
  bridge->AddTask(new Scripted([&](LFE::ThreadStatusBoolPtr&) {
                    entered.Open();
                    gate.Wait();
                    subTaskDone = true;
                  }),
                  0);
  entered.Wait();
  std::promise<bool> destroyed;
  std::future<bool> doneWhenDestroyed = destroyed.get_future();
  std::thread destroyer([&] {
    bridge.reset();
    destroyed.set_value(subTaskDone.load());
  });
  // Held at the sub-task: the destruction must not end meanwhile.
  EXPECT_EQ(doneWhenDestroyed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the bridge went while its sub-task ran";
  gate.Open();
  EXPECT_TRUE(doneWhenDestroyed.get());
  destroyer.join();
  EXPECT_TRUE(pool->waitForDone(60000));
}

// The waiting task lends its slot: on a pool of one thread, the sub-tasks
// of the task holding that thread still run.
TEST(QLFEThreadPoolTest, NestedWorkFinishesOnAPoolOfOneThread) {
  auto pool = MakePool(1);
  std::vector<int> rows(100, 0);
  std::string raised = "not run";
  RunAsEngineTask(*pool, [&] {
    QLFEThreadPool bridge(pool);
    const LFE::ThreadStatusBoolPtr never(nullptr);
    LFE::RunInBands(&bridge, never, static_cast<int>(rows.size()), 7, [&](int begin, int end, const LFE::IThreadStatus&) {
      for (int y = begin; y < end; ++y) rows[y] += y;
    });
    raised = BridgeOutcome(bridge);
  });
  EXPECT_EQ(raised, "");
  for (int y = 0; y < static_cast<int>(rows.size()); ++y) ASSERT_EQ(rows[y], y) << y;
}

// 64 engine tasks, each waiting for 16 sub-tasks, on four threads: without
// the lent slots every thread would wait for sub-tasks that cannot start.
TEST(QLFEThreadPoolTest, ManyWaitingEngineTasksFinishOnABoundedPool) {
  constexpr int kTasks = 64;
  constexpr int kSubTasks = 16;
  auto pool = MakePool(4);
  std::atomic<int> subTasks{0};
  std::atomic<int> clean{0};
  for (int t = 0; t < kTasks; ++t) {
    StartEngineTask(*pool, [&] {
      QLFEThreadPool bridge(pool);
      for (int s = 0; s < kSubTasks; ++s) bridge.AddTask(Counting(subTasks), 0);
      if (BridgeOutcome(bridge).empty()) ++clean;
    });
  }
  ASSERT_TRUE(pool->waitForDone(120000));
  EXPECT_EQ(subTasks.load(), kTasks * kSubTasks);
  EXPECT_EQ(clean.load(), kTasks);
}

}  // namespace
