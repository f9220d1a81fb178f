/*
 * Lets a test decide when a pool task proceeds and how it ends, and then check what was signalled.
 * A task logs its start before it blocks at its gate, so StartLog counts tasks that are still
 * held. Gate and StartLog lock because pool threads share them with the test; Recorder has no
 * lock, so its events belong to the thread its slots run on.
 */
#include "pcapp/processing/processing_test_support.h"

#include <QTest>
#include <stdexcept>
#include <utility>

#include "lfe/foundation/thread_pool.h"

namespace ProcessingTest {

void Gate::Open() {
  // Under the lock: a waiter that returns may destroy the gate at once.
  std::lock_guard lock(mutex);
  open = true;
  opened.notify_all();
}

void Gate::Wait() {
  std::unique_lock lock(mutex);
  opened.wait(lock, [this] { return open; });
}

bool Gate::WaitFor(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex);
  return opened.wait_for(lock, grace, [this] { return open; });
}

void StartLog::Add(const std::string& name) {
  std::lock_guard lock(mutex);
  names.push_back(name);
}

std::vector<std::string> StartLog::Names() const {
  std::lock_guard lock(mutex);
  return names;
}

std::size_t StartLog::Count() const {
  std::lock_guard lock(mutex);
  return names.size();
}

FakeTask::FakeTask(std::shared_ptr<LFEManager> manager, std::string name, std::int64_t reservation,
                   Outcome outcome, Gate* gate, StartLog* log)
    : LFEWorker(std::move(manager), std::move(name), reservation), outcome(outcome), gate(gate), log(log) {}

void FakeTask::run() {
  // Declared first, so it is destroyed last, after Done or Error was emitted.
  CompletedNotifier completed(this);
  if (log != nullptr) log->Add(name);
  LFE::ThreadStatusBoolPtr status(&canceled);
  try {
    if (gate != nullptr) gate->Wait();
    // Checked after the gate, so a cancel made while the task waits overrides the scripted
    // outcome.
    status.CheckCanceled();
    switch (outcome) {
      case Outcome::Done:
        emit Done(QString::fromStdString(name));
        break;
      case Outcome::ThrowStandard:
        throw std::runtime_error("scripted failure");
      case Outcome::ThrowOther:
        // An int is no std::exception, so this reaches the catch-all handler.
        throw 42;
    }
  } catch (const LFE::CancelException&) {
    emit Error(true);
  } catch (const std::exception&) {
    emit Error(false);
  } catch (...) {
    emit Error(false);
  }
}

void Recorder::SlotDone(QString) { events.push_back("Done"); }

void Recorder::SlotError(bool canceled) { events.push_back(canceled ? "Error(true)" : "Error(false)"); }

void Recorder::SlotCompleted(const LFEWorker*, int64_t reservedPeakMemory) {
  events.push_back("Completed(" + std::to_string(reservedPeakMemory) + ")");
}

// Waits up to two minutes, processing events so that queued signals arrive.
bool PumpUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 120000); }

}  // namespace ProcessingTest
