#pragma once

// The base of every engine task: a QObject, so that it can send its results
// as signals, and a QRunnable, so that the application's shared thread pool
// can run it. The engine manager (lfe_manager.h) creates each task, queues it
// by priority within its memory budget, starts it and deletes it once its
// completion has arrived.
//
// Every task's run() follows one shape: create a CompletedNotifier first; log
// the start with `name`; run the engine with an LFE::ThreadStatusBoolPtr over
// `canceled` (and a QLFEThreadPool where the engine takes a pool); emit the
// task's Done on success; catch LFE::CancelException (Error with true, or
// Canceled), other standard exceptions (logged with their text) and anything
// else (logged without) as Error with false. No exception leaves run().

#include <QObject>
#include <QRunnable>
#include <cstdint>
#include <memory>
#include <string>

class LFEManager;

class LFEWorker : public QObject, public QRunnable {
  Q_OBJECT

 public:
  // Emits Completed when it goes out of scope, however run() leaves: every
  // started task reports its completion exactly once, after its last result
  // signal, because the guard is the first object run() creates. Made, it
  // gives the pool thread an alternate signal stack (for the crash handler).
  class CompletedNotifier {
   public:
    explicit CompletedNotifier(LFEWorker* task);
    CompletedNotifier(const CompletedNotifier&) = delete;
    CompletedNotifier& operator=(const CompletedNotifier&) = delete;
    ~CompletedNotifier();

   private:
    LFEWorker* task;
  };

  // Auto-deletion is on until the manager queues the task and takes it over.
  LFEWorker(std::shared_ptr<LFEManager> manager, std::string name, std::int64_t reservedPeakMemory);
  ~LFEWorker() override;

  // Whether `canceled` is set, read as the engine reads it.
  bool IsCanceled() const;
  // Sets `canceled`; a task whose engine work watches another flag sets
  // that one too, so that a cancelled task stops wherever it is. Called by
  // the manager on the GUI thread.
  virtual void Cancel();

  // Set (false to true, never back) by the manager on the GUI thread and
  // read by the engine on a pool thread while the task runs: written and
  // read through std::atomic_ref, relaxed, as LFE::ThreadStatusBoolPtr reads
  // it; a late read only delays the stop.
  bool canceled = false;
  // The owner, kept alive for as long as any of its tasks exists.
  std::shared_ptr<LFEManager> manager;
  // Shown in every log line of the task: the picture's file, or the stack
  // file a saving task writes.
  std::string name;
  // Bytes taken from the manager's budget before the start and given back on
  // completion; fixed by the task class (task_table.h).
  std::int64_t reservedPeakMemory;
  // Queue and pool priority, set by the manager when it queues the task.
  std::int32_t priority = 0;

 protected:
  // Called on the pool thread once a task's engine work has returned and
  // before its last look at its cancel flag. Does nothing; tests override it
  // to cancel at that moment, which no timing reaches reliably.
  virtual void EngineWorkReturned() {}

 private:
  friend class LFEManager;

  // Set (release) by the pool thread once its emission of Completed has
  // returned; until then Qt may still read the task there, so the manager
  // deletes it only after seeing this (acquire).
  bool returned = false;

 public:

 signals:
  // Emitted once at the end of every run, with the task's reservation. Only
  // the manager connects to it.
  void Completed(const LFEWorker* task, int64_t reservedPeakMemory);
};
