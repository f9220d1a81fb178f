/*
 * Tests a manager that admits tasks onto a thread pool by priority and within a memory budget.
 * Scheduling is checked by scenarios, lists of steps played through a real manager, where gates
 * hold started tasks until a step opens them, so that the budget and the queue can be compared at
 * known points. Further tests cover the wiring of slots, the lifetimes of manager and task, memory
 * calls from several threads, the passing of a turn between clients, and a subclass that keeps
 * launched tasks. Completions are handled on the test's own thread, so a test pumps events before
 * it looks at results.
 */
#include "pcapp/processing/lfe_manager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pcapp/processing/lfe_client.h"
#include "pcapp/processing/processing_test_support.h"
#include "util/log.h"
#include "util/util_test_support.h"

namespace {

using ProcessingTest::FakeTask;
using ProcessingTest::Gate;
using ProcessingTest::MakePool;
using ProcessingTest::Outcome;
using ProcessingTest::PumpUntil;
using ProcessingTest::Recorder;
using ProcessingTest::StartLog;

constexpr int kPoolThreads = 8;  // more than any scenario holds at its gates

// A fake task launched at priority 0 whose Done reaches the client.
QPointer<FakeTask> LaunchDone(const std::shared_ptr<LFEManager>& manager, Recorder& client, const char* name,
                              std::int64_t bytes, Gate* gate, int priorityClass = 0, int base = 0) {
  // The QPointer is taken before ownership moves into Launch and turns null when the task is
  // deleted, which is how the tests see its end. Completed is not connected to the client, so a
  // client of such a task records just "Done".
  QPointer<FakeTask> task = new FakeTask(manager, name, bytes, Outcome::Done, gate, nullptr);
  manager->Launch(std::unique_ptr<LFEWorker>(task.data()), &client, {{&FakeTask::Done, SLOT(SlotDone(QString))}},
                  priorityClass, base);
  return task;
}

// One step of a scheduling scenario. Every job is a fake task of its own
// client, held at its own gate until the scenario opens it.
struct Step {
  enum class Kind { Queue, Force, Give, Cancel, Stop, Open, OpenWhenIdle, Expect };
  Kind kind = Kind::Expect;
  std::string name;        // the job (Queue, Cancel, Open, OpenWhenIdle)
  std::int64_t bytes = 0;  // its reservation (Queue); Force, Give
  int priorityClass = 0;
  int base = 0;
  Outcome outcome = Outcome::Done;
  std::string started;  // Expect: every job started so far, one letter each
  std::int64_t free = 0;
  std::size_t queued = 0;
};

Step Make(Step::Kind kind, const char* name = "", std::int64_t bytes = 0) {
  Step s;
  s.kind = kind;
  s.name = name;
  s.bytes = bytes;
  return s;
}
// A job's name has to be a single letter, because Expect joins the names of started jobs and takes
// the length of its text as the number of starts.
Step Queue(const char* name, std::int64_t bytes, int priorityClass = 0, int base = 0,
           Outcome outcome = Outcome::Done) {
  Step s = Make(Step::Kind::Queue, name, bytes);
  s.priorityClass = priorityClass;
  s.base = base;
  s.outcome = outcome;
  return s;
}
// Free memory may fall below zero: 150 forced from a budget of 100 leaves -50. The scenario has to
// Give the same sum back, or the budget is not whole in the final check.
Step Force(std::int64_t bytes) { return Make(Step::Kind::Force, "", bytes); }
Step Give(std::int64_t bytes) { return Make(Step::Kind::Give, "", bytes); }
Step Cancel(const char* name) { return Make(Step::Kind::Cancel, name); }
// The program's end: StopAllTasks.
Step Stop() { return Make(Step::Kind::Stop); }
Step Open(const char* name) { return Make(Step::Kind::Open, name); }
// Opens the gate and lets the pool fall idle before the completion reaches
// the manager, so that its scheduling pass sees an idle pool.
Step OpenWhenIdle(const char* name) { return Make(Step::Kind::OpenWhenIdle, name); }
Step Expect(const char* started, std::int64_t free, std::size_t queued) {
  Step s = Make(Step::Kind::Expect);
  s.started = started;
  s.free = free;
  s.queued = queued;
  return s;
}

struct Scenario {
  const char* what;
  std::int64_t budget;
  std::vector<Step> steps;
};

// Runs the steps through a real manager on a real pool, then checks what
// must hold after any scenario: the budget whole again, no record left, and
// every started task's result followed by exactly one completion.
class ScenarioRun {
 public:
  explicit ScenarioRun(const Scenario& s)
      : pool(MakePool(kPoolThreads)), manager(std::make_shared<LFEManager>(nullptr, pool, s.budget)), budget(s.budget) {}

  // False once a step has failed in a way the next steps cannot build on.
  bool Do(const Step& step) {
    switch (step.kind) {
      case Step::Kind::Queue: {
        // A map never moves its elements, so the gate and client addresses handed out here stay
        // valid while later Queue steps add jobs.
        Job& job = jobs[step.name];
        job.outcome = step.outcome;
        job.bytes = step.bytes;
        job.canceled = stopped;
        auto task = std::make_unique<FakeTask>(manager, step.name, step.bytes, step.outcome, &job.gate, &log);
        job.task = task.get();
        QObject::connect(task.get(), &LFEWorker::Completed, &job.client, &Recorder::SlotCompleted);
        manager->Launch(std::move(task), &job.client,
                        {{&FakeTask::Done, SLOT(SlotDone(QString))}, {&FakeTask::Error, SLOT(SlotError(bool))}},
                        step.priorityClass, step.base);
        break;
      }
      case Step::Kind::Force:
        EXPECT_TRUE(manager->ReserveMemory(step.bytes, true));
        break;
      case Step::Kind::Give:
        // A release also makes the manager look at its queue again, so Give(0) serves to run a
        // scheduling pass without changing the free memory.
        manager->ReleaseMemory(step.bytes);
        break;
      case Step::Kind::Cancel:
        // Each job has a client of its own, so cancelling by client hits just this one task. The
        // mark makes CheckTheEnd expect Error(true) in place of the job's own outcome.
        jobs[step.name].canceled = true;
        manager->CancelClientTasks(&jobs[step.name].client);
        break;
      case Step::Kind::Stop:
        stopped = true;
        for (auto& [name, job] : jobs) job.canceled = true;
        manager->StopAllTasks();
        break;
      case Step::Kind::Open:
      case Step::Kind::OpenWhenIdle: {
        Job& job = jobs[step.name];
        job.gate.Open();
        // waitForDone blocks without running this thread's event loop, so the completion stays
        // undelivered until the pumping below. Without the wait, the scheduling pass could still
        // find the finishing thread active and start nothing behind a large head.
        if (step.kind == Step::Kind::OpenWhenIdle && !pool->waitForDone(120000)) {
          ADD_FAILURE() << "the pool never fell idle";
          return false;
        }
        // The manager deletes a task once it has handled its completion.
        if (!PumpUntil([&] { return job.task.isNull(); })) {
          ADD_FAILURE() << step.name << " never completed";
          return false;
        }
        break;
      }
      case Step::Kind::Expect: {
        SCOPED_TRACE("expecting " + step.started + " started");
        // Waits for at least the expected number of starts, as pool threads log them in their own
        // time. A start too many shows up in the comparison below as an extra letter.
        if (!PumpUntil([&] { return log.Count() >= step.started.size(); })) {
          ADD_FAILURE() << "started only " << log.Count();
          return false;
        }
        std::string started;
        for (const std::string& n : log.Names()) started += n;
        // Tasks handed to the pool by one pass may begin in any order: each
        // expectation checks the ones new since the last as a set.
        std::string fresh = started.substr(checked);
        // If "K" was checked before and the log now reads K, T, S against an expected "KST", fresh
        // is "TS" and wanted is "ST"; sorted, both are "ST". The min keeps substr in range when a
        // step expects fewer starts than were already checked, where it would throw.
        std::string wanted = step.started.substr(std::min(checked, step.started.size()));
        std::sort(fresh.begin(), fresh.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(fresh, wanted);
        checked = started.size();
        const LFEManager::Snapshot state = manager->State();
        EXPECT_EQ(state.freeMemory, step.free);
        EXPECT_EQ(state.queued, step.queued);
        return fresh == wanted;
      }
    }
    return true;
  }

  // After a failed step: cancels what is left, so that the scenario ends.
  void Abandon() {
    for (auto& [name, job] : jobs) {
      job.canceled = true;
      manager->CancelClientTasks(&job.client);
    }
    // Cancelling leaves waiting tasks in the queue; this release of 0 bytes runs the pass that
    // drops them.
    manager->ReleaseMemory(0);
    for (auto& [name, job] : jobs) job.gate.Open();
    PumpUntil([&] {
      return std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j.second.task.isNull(); });
    });
  }

  void CheckTheEnd() {
    for (auto& [name, job] : jobs) job.gate.Open();
    ASSERT_TRUE(PumpUntil([&] {
      return std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j.second.task.isNull(); });
    })) << "tasks left in the manager";
    const LFEManager::Snapshot state = manager->State();
    EXPECT_EQ(state.freeMemory, budget);
    EXPECT_EQ(state.queued, 0u);
    EXPECT_EQ(state.tasks, 0u);
    EXPECT_EQ(state.clients, 0u);
    EXPECT_EQ(state.filterClients, 0u);

    const std::vector<std::string> names = log.Names();
    for (const auto& [name, job] : jobs) {
      SCOPED_TRACE("job " + name);
      const auto runs = std::count(names.begin(), names.end(), name);
      // A task dropped from the queue, such as X cancelled while A held the budget, must vanish
      // without any signal to its client, Completed included.
      if (runs == 0) {
        // The message, and with it events.front(), is evaluated only when the check fails, so an
        // empty list is never read.
        EXPECT_TRUE(job.client.events.empty()) << "a task that never ran sent " << job.client.events.front();
        continue;
      }
      EXPECT_EQ(runs, 1);
      // Cancellation outranks the job's own outcome. B of the first scenario throws with 100 bytes
      // reserved and is not cancelled, so it must record Error(false), then Completed(100); the
      // cancelled S of the idle walk records Error(true), then Completed(40).
      const char* result = job.canceled                             ? "Error(true)"
                           : job.outcome == Outcome::Done ? "Done"
                                                                    : "Error(false)";
      const std::vector<std::string> wanted = {result, "Completed(" + std::to_string(job.bytes) + ")"};
      EXPECT_EQ(job.client.events, wanted);
    }
  }

 private:
  struct Job {
    Gate gate;
    Recorder client;
    QPointer<FakeTask> task;
    Outcome outcome = Outcome::Done;
    std::int64_t bytes = 0;
    bool canceled = false;
  };

  // The order matters: the manager is built from the pool, so the pool comes first. Fields are
  // destroyed in reverse, so jobs and log go before the manager; hence CheckTheEnd and Abandon
  // wait for the tasks to be gone, as a task left over could still use its gate or the log.
  std::shared_ptr<QThreadPool> pool;
  std::shared_ptr<LFEManager> manager;
  std::int64_t budget;
  StartLog log;
  std::map<std::string, Job> jobs;
  std::size_t checked = 0;  // starts already compared
  bool stopped = false;     // a Stop step ran
};

// The class outweighs the base: in the first scenario D, with class 1 and base 100, starts before
// B and C, with class 0 and base 500, although it was queued last.
TEST(LFEManagerTest, AdmitsByPriorityWithinTheBudget) {
  // In the case of the large head, K reserves 0 and Force(900) leaves 100 free, too little for H's
  // 500. While K runs, S and T wait behind H although they would fit. Once the pool is idle they
  // start, leaving 100 - 80 = 20, and U's 600 stays queued with H. After S and T end and 900 comes
  // back, H takes 500 of 1000; U waits for H's end and then leaves 400.
  const Scenario scenarios[] = {
      {"equal priorities first come first served, 10100 before 500, failures complete too",
       100,
       {Queue("A", 100, 0, 500), Expect("A", 0, 0), Queue("B", 100, 0, 500, Outcome::ThrowStandard),
        Queue("C", 100, 0, 500, Outcome::ThrowOther), Queue("D", 100, 1, 100), Expect("A", 0, 3), Open("A"),
        Expect("AD", 0, 2), Open("D"), Expect("ADB", 0, 1), Open("B"), Expect("ADBC", 0, 0), Open("C")}},
      {"a head of exactly the free memory starts, one byte more waits even on an idle pool",
       1000000,
       {Queue("A", 1000000), Expect("A", 0, 0), Open("A"), Queue("B", 1000001), Expect("A", 1000000, 1), Cancel("B"),
        Give(0), Expect("A", 1000000, 0)}},
      {"a head of exactly the free memory starts beside a running task",
       1000,
       {Queue("K", 0), Expect("K", 1000, 0), Queue("A", 1000), Expect("KA", 0, 0), Open("K"), Open("A")}},
      {"a large head: a busy pool starts nothing behind it, an idle one the later tasks that fit",
       1000,
       {Queue("K", 0), Force(900), Queue("H", 500), Queue("S", 40), Queue("T", 40), Queue("U", 600),
        Expect("K", 100, 4), OpenWhenIdle("K"), Expect("KST", 20, 2), Open("S"), Open("T"), Give(900),
        Expect("KSTH", 500, 1), Open("H"), Expect("KSTHU", 400, 0), Open("U")}},
      {"the idle walk starts a single cancelled task, which reports its cancellation",
       1000,
       {Queue("K", 0), Force(900), Queue("H", 500), Queue("S", 40), Cancel("S"), Expect("K", 100, 2),
        OpenWhenIdle("K"), Expect("KS", 60, 1), Open("S"), Give(900), Expect("KSH", 500, 0), Open("H")}},
      {"a cancelled head is dropped inside the completion that frees memory, the next starts at once",
       100,
       {Queue("A", 100), Queue("X", 50), Queue("Y", 50), Expect("A", 0, 2), Cancel("X"), Open("A"),
        Expect("AY", 50, 0), Open("Y")}},
      {"a cancelled head is dropped by a memory release without touching the budget",
       100,
       {Queue("A", 100), Queue("X", 50), Expect("A", 0, 1), Cancel("X"), Give(0), Expect("A", 0, 0), Open("A")}},
      {"after the end running tasks report their cancellation, and tasks queued later never start",
       1000,
       {Queue("A", 100), Queue("B", 950), Expect("A", 900, 1), Stop(), Queue("C", 100), Expect("A", 900, 0),
        Open("A"), Expect("A", 1000, 0)}},
      {"forced reservations below zero hold even a task of 0 bytes",
       100,
       {Force(150), Queue("Z", 0), Expect("", -50, 1), Give(150), Expect("Z", 100, 0), Open("Z")}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    ScenarioRun run(s);
    bool whole = true;
    // Stops at the first step that fails for good, because later steps may wait for jobs that
    // never started.
    for (const Step& step : s.steps) {
      whole = run.Do(step);
      if (!whole) break;
    }
    if (whole) {
      run.CheckTheEnd();
    } else {
      run.Abandon();
    }
  }
}

TEST(LFEManagerTest, ReserveMemoryTakesOnlyWhatFitsUnlessForced) {
  struct Case {
    std::int64_t free;
    std::int64_t bytes;
    bool force;
    bool granted;
    std::int64_t after;
  };
  // Zero bytes are granted even at -5 free, where a queued task of 0 bytes has to wait. A refusal
  // leaves the sum untouched: 101 of 100 keeps 100, while the forced call goes to -1.
  const Case cases[] = {
      {100, 99, false, true, 1},   {100, 100, false, true, 0},  {100, 101, false, false, 100},
      {100, 101, true, true, -1},  {-5, 0, false, true, -5},    {-5, 1, false, false, -5},
      {0, 0, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " of " << c.free << (c.force ? " forced" : ""));
    auto manager = std::make_shared<LFEManager>(nullptr, MakePool(kPoolThreads), 100);
    // The manager starts with 100 free, and a forced reservation of the difference brings it to
    // the wanted start: 105 bytes for -5.
    if (c.free < 100) {
      ASSERT_TRUE(manager->ReserveMemory(100 - c.free, true));
    }
    EXPECT_EQ(manager->ReserveMemory(c.bytes, c.force), c.granted);
    EXPECT_EQ(manager->State().freeMemory, c.after);
  }
}

// Launch connects only the slots it is given, and a filter cancellation
// reaches only the tasks launched as filter tasks.
TEST(LFEManagerTest, LaunchWiresTheGivenSlotsAndMarksFilterTasks) {
  auto pool = MakePool(kPoolThreads);
  auto manager = std::make_shared<LFEManager>(nullptr, pool, 100);
  StartLog log;
  Gate blockerGate;
  Gate open;
  open.Open();
  Recorder blockerClient;
  Recorder client;
  std::vector<QPointer<FakeTask>> tasks;
  const auto launch = [&](Recorder& to, const char* name, std::int64_t bytes, Outcome outcome, Gate& gate,
                          const char* doneSlot, const char* errorSlot, bool filter) {
    auto task = std::make_unique<FakeTask>(manager, name, bytes, outcome, &gate, &log);
    tasks.emplace_back(task.get());
    QObject::connect(task.get(), &LFEWorker::Completed, &to, &Recorder::SlotCompleted);
    manager->Launch(std::move(task), &to, {{&FakeTask::Done, doneSlot}, {&FakeTask::Error, errorSlot}}, 0, 0,
                    filter);
  };
  // A takes the whole budget of 100, so F, N and E must queue and can still be cancelled before
  // they run.
  launch(blockerClient, "A", 100, Outcome::Done, blockerGate, SLOT(SlotDone(QString)), nullptr, false);
  launch(client, "F", 50, Outcome::Done, open, SLOT(SlotDone(QString)), SLOT(SlotError(bool)), true);
  launch(client, "N", 30, Outcome::Done, open, nullptr, SLOT(SlotError(bool)), false);
  launch(client, "E", 20, Outcome::ThrowStandard, open, SLOT(SlotDone(QString)), nullptr, true);
  EXPECT_EQ(manager->State().filterClients, 1u);
  manager->CancelFilterTasks(&client);  // F and E, still queued behind A
  blockerGate.Open();
  ASSERT_TRUE(PumpUntil([&] {
    return std::all_of(tasks.begin(), tasks.end(), [](const QPointer<FakeTask>& t) { return t.isNull(); });
  }));
  // F and E never start, so E never throws and neither sends Completed. N belongs to the same
  // client but is no filter task, so it runs.
  EXPECT_EQ(log.Names(), (std::vector<std::string>{"A", "N"}));
  EXPECT_EQ(blockerClient.events, (std::vector<std::string>{"Done", "Completed(100)"}));
  EXPECT_EQ(client.events, (std::vector<std::string>{"Completed(30)"}));  // N's Done had no slot
  const LFEManager::Snapshot state = manager->State();
  EXPECT_EQ(state.freeMemory, 100);
  EXPECT_EQ(state.tasks + state.clients + state.filterClients, 0u);
}

// The application lets go of the manager while tasks run; the last task's
// completion then ends it, from inside its own completion handling.
TEST(LFEManagerTest, TheLastTaskEndsAReleasedManager) {
  auto pool = MakePool(kPoolThreads);
  auto manager = std::make_shared<LFEManager>(nullptr, pool, 100);
  // Watches the manager without keeping it alive: after the reset below, the running task's own
  // reference is what holds it.
  const std::weak_ptr<LFEManager> watch = manager;
  Gate gate;
  Recorder client;
  LaunchDone(manager, client, "A", 10, &gate);
  manager.reset();
  EXPECT_FALSE(watch.expired());
  gate.Open();
  ASSERT_TRUE(PumpUntil([&] { return watch.expired(); }));
  EXPECT_EQ(client.events, (std::vector<std::string>{"Done"}));
}

// The completion can be handled while the pool thread is still inside its
// emission of Completed (here held there by a direct slot); the task must
// outlive that.
TEST(LFEManagerTest, AFinishedTaskIsDeletedOnlyOnceItsThreadHasLetGoOfIt) {
  auto pool = MakePool(kPoolThreads);
  auto manager = std::make_shared<LFEManager>(nullptr, pool, 100);
  Gate run;
  Gate leaveEmission;
  Recorder client;
  const QPointer<FakeTask> task = LaunchDone(manager, client, "A", 10, &run);
  // A direct connection runs the lambda on the emitting pool thread, which then waits inside the
  // emission until leaveEmission opens, while this thread goes on handling the completion.
  QObject::connect(
      task.data(), &LFEWorker::Completed, task.data(), [&](const LFEWorker*, int64_t) { leaveEmission.Wait(); },
      Qt::DirectConnection);
  run.Open();
  ASSERT_TRUE(PumpUntil([&] { return manager->State().tasks == 0; }));  // the completion was handled
  EXPECT_EQ(manager->State().freeMemory, 100);
  QCoreApplication::processEvents();
  // The budget is whole and the record gone, yet the object must stay: if it were deleted now, the
  // pool thread would return from the slot into freed memory.
  EXPECT_FALSE(task.isNull());
  leaveEmission.Open();
  ASSERT_TRUE(PumpUntil([&] { return task.isNull(); }));
  EXPECT_EQ(client.events, (std::vector<std::string>{"Done"}));
}

// Clients on other threads reserve and release memory while the GUI thread
// queues tasks and handles their completions: both locks are taken from both
// sides, and the budget comes out whole.
TEST(LFEManagerTest, MemoryCallsFromOtherThreadsKeepTheBudgetWhole) {
  constexpr int kTasks = 200;
  constexpr std::int64_t kBudget = 1000;
  auto pool = MakePool(4);
  auto manager = std::make_shared<LFEManager>(nullptr, pool, kBudget);
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int t = 0; t < 3; ++t) {
    clients.emplace_back([&, t] {
      while (!stop.load()) {
        const std::int64_t bytes = 1 + t;
        // Thread 0 forces its 1 byte; the others ask for 2 and 3 and may be refused. Only a
        // granted reservation is given back, or the budget would grow.
        if (manager->ReserveMemory(bytes, t == 0)) manager->ReleaseMemory(bytes);
      }
    });
  }
  Recorder client;
  std::vector<QPointer<FakeTask>> tasks;
  // The sizes run from 0 to 60 and add up to 5940 bytes against a budget of 1000, so the tasks
  // cannot all hold their memory at once. With no gate, nothing holds them once started.
  for (int i = 0; i < kTasks; ++i) tasks.push_back(LaunchDone(manager, client, "t", 10 * (i % 7), nullptr, i % 2, i % 5));
  ASSERT_TRUE(PumpUntil([&] {
    return std::all_of(tasks.begin(), tasks.end(), [](const QPointer<FakeTask>& t) { return t.isNull(); });
  }));
  // Has to come before the joins, since the loops end only on this flag.
  stop = true;
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(client.events.size(), static_cast<std::size_t>(kTasks));
  const LFEManager::Snapshot state = manager->State();
  EXPECT_EQ(state.freeMemory, kBudget);
  EXPECT_EQ(state.queued + state.tasks + state.clients, 0u);
}

// Notes its name when the manager grants it the turn. The list is shared by reference, so it shows
// the order of grants across clients, and it must outlive them.
class TurnClient : public LFEClient {
 public:
  TurnClient(std::shared_ptr<LFEManager> manager, std::string name, std::vector<std::string>& turns)
      : LFEClient(std::move(manager)), name(std::move(name)), turns(turns) {}
  void StartParallax() override { turns.push_back(name); }

  std::string name;
  std::vector<std::string>& turns;
};

// Returns the lines added to the log after its first skip lines, which were there before the test
// began. A missing file gives an empty list, and lines that do not parse are left out.
std::vector<UtilTest::LogLine> LogLinesOfThisTest(const std::filesystem::path& log, std::size_t skip) {
  std::vector<UtilTest::LogLine> lines;
  if (!std::filesystem::exists(log)) return lines;
  const std::vector<std::string> all = UtilTest::SplitLines(UtilTest::ReadFile(log));
  for (std::size_t i = skip; i < all.size(); ++i) {
    if (auto line = UtilTest::ParseLogLine(all[i])) lines.push_back(*line);
  }
  return lines;
}

TEST(LFEManagerTest, ThePerspectiveTurnPassesInOrderSkippingGoneAndCancelledClients) {
  const std::filesystem::path logFile = GetLogDirectory() / "log.txt";
  const std::size_t before =
      std::filesystem::exists(logFile) ? UtilTest::SplitLines(UtilTest::ReadFile(logFile)).size() : 0;
  auto manager = std::make_shared<LFEManager>(nullptr, MakePool(kPoolThreads), 100);
  std::vector<std::string> turns;
  TurnClient a(manager, "a", turns);
  TurnClient b(manager, "b", turns);
  auto gone = std::make_unique<TurnClient>(manager, "gone", turns);
  TurnClient canceled(manager, "canceled", turns);
  TurnClient c(manager, "c", turns);

  manager->RequestParallax(&a, "a.lfp");
  EXPECT_EQ(turns, (std::vector<std::string>{"a"}));
  for (TurnClient* waiting : {&b, gone.get(), &canceled, &c}) manager->RequestParallax(waiting, waiting->name + ".lfp");
  EXPECT_EQ(manager->State().parallaxWaiting, 4u);
  EXPECT_EQ(turns, (std::vector<std::string>{"a"}));
  gone.reset();
  canceled.canceled = true;
  QPointer<LFEClient> destroyed;
  manager->RequestParallax(destroyed, "never.lfp");  // a client already gone asks for nothing

  manager->StartNextParallaxClient();
  EXPECT_EQ(turns, (std::vector<std::string>{"a", "b"}));
  // This one call passes over both gone and canceled and reaches c.
  manager->StartNextParallaxClient();
  EXPECT_EQ(turns, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(manager->State().parallaxBusy);
  // Nobody is left waiting, so the call just frees the turn.
  manager->StartNextParallaxClient();
  EXPECT_FALSE(manager->State().parallaxBusy);
  manager->RequestParallax(&a, "a.lfp");  // a free turn is granted at once
  EXPECT_EQ(turns, (std::vector<std::string>{"a", "b", "c", "a"}));

  std::vector<std::string> queueing;
  // The line is written when a client queues up, so gone and canceled have one each, though they
  // never get a turn. The requests of a, granted at once, and never.lfp leave none.
  for (const UtilTest::LogLine& line : LogLinesOfThisTest(logFile, before)) {
    if (line.module == "ostrevin") {
      EXPECT_EQ(line.level, "INFO");
      queueing.push_back(line.message);
    }
  }
  EXPECT_EQ(queueing, (std::vector<std::string>{"Queueing up start of Parallax processing for b.lfp.",
                                                "Queueing up start of Parallax processing for gone.lfp.",
                                                "Queueing up start of Parallax processing for canceled.lfp.",
                                                "Queueing up start of Parallax processing for c.lfp."}));
}

// A client's destructor gives its held memory back, which lets a waiting
// task start.
TEST(LFEManagerTest, AClientGivesItsHeldMemoryBackWhenDestroyed) {
  auto pool = MakePool(kPoolThreads);
  auto manager = std::make_shared<LFEManager>(nullptr, pool, 100);
  auto holder = std::make_unique<LFEClient>(manager);
  ASSERT_TRUE(manager->ReserveMemory(100, true));
  // Set by hand to match the forced reservation above; the destructor releases this figure, so
  // another one would leave the budget off 100 at the end.
  holder->heldMemory = 100;
  Recorder client;
  const QPointer<FakeTask> task = LaunchDone(manager, client, "W", 60, nullptr);
  EXPECT_EQ(manager->State().queued, 1u);
  holder.reset();
  ASSERT_TRUE(PumpUntil([&] { return task.isNull(); }));
  EXPECT_EQ(client.events, (std::vector<std::string>{"Done"}));
  EXPECT_EQ(manager->State().freeMemory, 100);
}

// How the image controller's tests see its launches: a manager whose
// QueueTask keeps the wired task, so that the test reads its inputs and
// sends its results straight into the client, with nothing on the pool.
class RecordingManager : public LFEManager {
 public:
  using LFEManager::LFEManager;
  // The raw pointer carries ownership, which the unique_ptr takes over here. The base class is not
  // called, so the task is neither queued nor started and leaves no record in the manager's state.
  void QueueTask(int priorityClass, LFEWorker* task, int basePriority, QObject* client, bool filterTask) override {
    launched.push_back({std::unique_ptr<LFEWorker>(task), priorityClass, basePriority, client, filterTask});
  }
  struct Launched {
    std::unique_ptr<LFEWorker> task;
    int priorityClass;
    int basePriority;
    QObject* client;
    bool filterTask;
  };
  // A recorded task refers back to the manager that stores it, so the two keep each other alive
  // until this list is cleared.
  std::vector<Launched> launched;
};

TEST(LFEManagerTest, AClientTestCanTakeTheLaunchedTasksInsteadOfRunningThem) {
  auto pool = MakePool(kPoolThreads);
  auto manager = std::make_shared<RecordingManager>(nullptr, pool, 100);
  Recorder client;
  manager->Launch(std::make_unique<FakeTask>(manager, "R", 40, Outcome::Done, nullptr, nullptr), &client,
                  {{&FakeTask::Done, SLOT(SlotDone(QString))}, {&FakeTask::Error, SLOT(SlotError(bool))}}, 1, 260,
                  true);
  ASSERT_EQ(manager->launched.size(), 1u);
  const RecordingManager::Launched& launch = manager->launched[0];
  EXPECT_EQ(launch.task->name, "R");
  EXPECT_EQ(launch.task->reservedPeakMemory, 40);
  EXPECT_EQ(launch.priorityClass, 1);
  EXPECT_EQ(launch.basePriority, 260);
  EXPECT_EQ(launch.client, &client);
  EXPECT_TRUE(launch.filterTask);
  emit static_cast<FakeTask*>(launch.task.get())->Error(true);  // on this thread: delivered at once
  EXPECT_EQ(client.events, (std::vector<std::string>{"Error(true)"}));
  EXPECT_EQ(pool->activeThreadCount(), 0);
  EXPECT_EQ(manager->State().tasks, 0u);
  manager->launched.clear();  // each task holds the manager: the test lets go of them
}

TEST(LFEManagerTest, HasFilterIgnoresLetterCase) {
  auto manager = std::make_shared<LFEManager>(nullptr, MakePool(kPoolThreads), 100);
  struct Case {
    const char* name;
    bool known;
  };
  // Only letter case is forgiven: a name one letter short is unknown, and so is an empty one.
  const Case cases[] = {{"Film Noir", true}, {"FILM NOIR", true}, {"film noir", true},
                        {"8-track", true},   {"Film Noi", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(manager->HasFilter(c.name), c.known) << c.name;
}

}  // namespace
