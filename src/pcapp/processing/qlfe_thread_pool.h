#pragma once

// The engine's pool interface over the application's one shared QThreadPool,
// the pool the engine tasks themselves run on. An engine task makes one
// bridge for its run and hands it to the engine calls, which split their work
// into sub-tasks and wait for them. The waiting thread is itself a pool
// thread: while it waits it lends its slot back to the pool, so that the
// sub-tasks run even when every pool thread holds a waiting engine task.

#include <QRunnable>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "lfe/foundation/thread_pool.h"

class QThreadPool;

class QLFEThreadPool : public LFE::ThreadPool {
 public:
  // Raised by WaitForAll when a sub-task failed with something that is not a
  // standard exception. It deliberately derives from nothing, so that the
  // engine task reports it through its catch-all path.
  struct SubTaskFailure {
    const char* what() const noexcept { return "An engine sub-task failed without a standard exception"; }
  };

  explicit QLFEThreadPool(std::shared_ptr<QThreadPool> pool);
  // Waits (without reporting) for sub-tasks still pending, so that none
  // outlives the bridge; its users normally have waited already.
  ~QLFEThreadPool() override;

  // Takes the sub-task and starts it on the shared pool at `priority`. A
  // null task is ignored.
  void AddTask(LFE::Task* task, int priority) override;

  // Returns once every sub-task added so far has run or been skipped, then
  // raises, in this order: the first standard error of a sub-task (as a
  // std::runtime_error with its text), SubTaskFailure, LFE::CancelException
  // when cancelled. What it raises stays until Reset. Called by the one
  // thread that runs the engine task.
  void WaitForAll() override;

  // Clears the cancellation, the stored error and the failure mark.
  void Reset() override;

 private:
  friend class QLFETask;

  void RunSubTask(LFE::Task& task);
  void WaitForPending(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<LFE::ThreadStatusBoolPtr> status;  // over the base's cancel flag
  std::shared_ptr<QThreadPool> pool;
  std::int32_t pending = 0;  // added and not yet finished
  std::condition_variable finished;  // woken when pending falls to 0
  std::mutex mutex;                  // guards pending, the stored error and the two marks
  bool errorStored = false;
  bool failed = false;  // a sub-task threw something not a standard exception
};

// One engine sub-task as the shared pool runs it; the pool deletes it after
// the run. Its thread gets an alternate signal stack first, so that a stack
// overflow in the sub-task still gives a crash dump.
class QLFETask : public QRunnable {
 public:
  QLFETask(QLFEThreadPool* owner, std::unique_ptr<LFE::Task> task);
  ~QLFETask() override;

  void run() override;

 private:
  QLFEThreadPool* owner;
  std::unique_ptr<LFE::Task> task;
};
