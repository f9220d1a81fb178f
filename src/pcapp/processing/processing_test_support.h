#pragma once

// Fake engine tasks for the tests of this folder: they run through the real
// manager on a real QThreadPool, wait at a gate the test opens, and end as
// scripted, with the shape every task's run() has.

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pcapp/processing/lfe_worker.h"

namespace ProcessingTest {

// A door that pool threads wait at until the test opens it.
class Gate {
 public:
  void Open();
  void Wait();
  // False when the gate stayed shut for the whole grace time.
  bool WaitFor(std::chrono::milliseconds grace);

 private:
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
};

// The names of the tasks whose run() began, in that order, from any thread.
class StartLog {
 public:
  void Add(const std::string& name);
  std::vector<std::string> Names() const;
  std::size_t Count() const;

 private:
  mutable std::mutex mutex;
  std::vector<std::string> names;
};

enum class Outcome { Done, ThrowStandard, ThrowOther };

// Waits at its gate (when given one), then checks its cancel flag like an
// engine call and ends as scripted: Done, or Error with the cancelled flag
// set for a cancellation and clear for anything thrown.
class FakeTask : public LFEWorker {
  Q_OBJECT

 public:
  FakeTask(std::shared_ptr<LFEManager> manager, std::string name, std::int64_t reservation, Outcome outcome,
           Gate* gate, StartLog* log);
  void run() override;

 signals:
  void Done(QString name);
  void Error(bool canceled);

 private:
  Outcome outcome;
  Gate* gate;
  StartLog* log;
};

// A client of the manager on the GUI thread that writes down what reaches it:
// "Done", "Error(true)", "Error(false)" and "Completed(<bytes>)".
class Recorder : public QObject {
  Q_OBJECT

 public:
  std::vector<std::string> events;

 public slots:
  void SlotDone(QString name);
  void SlotError(bool canceled);
  void SlotCompleted(const LFEWorker* task, int64_t reservedPeakMemory);
};

// Runs the GUI thread's events until `done` holds; false after a long grace
// (a hang in the code under test fails the test instead of blocking it).
bool PumpUntil(const std::function<bool()>& done);

// A pool of its own for one test, with `threads` threads at most.
inline std::shared_ptr<QThreadPool> MakePool(int threads) {
  auto pool = std::make_shared<QThreadPool>();
  pool->setMaxThreadCount(threads);
  return pool;
}

}  // namespace ProcessingTest
