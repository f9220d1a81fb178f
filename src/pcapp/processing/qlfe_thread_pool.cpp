#include "pcapp/processing/qlfe_thread_pool.h"

#include <QThreadPool>
#include <exception>
#include <utility>

#include "ground/signal_stack.h"
#include "util/thread_checker.h"

QLFEThreadPool::QLFEThreadPool(std::shared_ptr<QThreadPool> pool)
    : status(std::make_unique<LFE::ThreadStatusBoolPtr>(CanceledFlag())), pool(std::move(pool)) {}

QLFEThreadPool::~QLFEThreadPool() {
  std::unique_lock lock(mutex);
  WaitForPending(lock);
}

void QLFEThreadPool::AddTask(LFE::Task* task, int priority) {
  if (task == nullptr) return;
  auto runnable = std::make_unique<QLFETask>(this, std::unique_ptr<LFE::Task>(task));
  {
    std::lock_guard lock(mutex);
    ++pending;
  }
  try {
    ThreadChecker::HandOff(runnable.get());
    pool->start(runnable.get(), priority);
    runnable.release();
  } catch (...) {
    std::lock_guard lock(mutex);
    if (--pending == 0) finished.notify_one();
    throw;
  }
}

void QLFEThreadPool::RunSubTask(LFE::Task& task) {
  try {
    task.Run(*status);
  } catch (const LFE::CancelException&) {
    // Reported by WaitForAll through the bridge's own flag.
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex);
    SetError(e);
    errorStored = true;
  } catch (...) {
    std::lock_guard lock(mutex);
    failed = true;
  }
}

void QLFEThreadPool::WaitForPending(std::unique_lock<std::mutex>& lock) {
  while (pending > 0) {
    // Lend this thread's slot while it sleeps, so that the sub-tasks can run
    // on a pool whose every thread waits like this one. Taking it back never
    // blocks; the pool may briefly run one thread above its limit.
    pool->releaseThread();
    finished.wait(lock);
    pool->reserveThread();
  }
}

void QLFEThreadPool::WaitForAll() {
  std::unique_lock lock(mutex);
  WaitForPending(lock);
  // The engine's own report would turn the failure mark into a standard
  // exception; the mark is raised here instead, a stored error still first
  // and the cancellation last.
  if (!errorStored && failed) throw SubTaskFailure();
  RethrowErrors();
}

void QLFEThreadPool::Reset() {
  std::lock_guard lock(mutex);
  LFE::ThreadPool::Reset();
  errorStored = false;
  failed = false;
}

QLFETask::QLFETask(QLFEThreadPool* owner, std::unique_ptr<LFE::Task> task) : owner(owner), task(std::move(task)) {
  setAutoDelete(true);
}

QLFETask::~QLFETask() = default;

void QLFETask::run() {
  // Qt's pool threads start without an alternate signal stack; without one a
  // stack overflow in engine work would end the program without a dump.
  Ground::EnsureAlternateSignalStack();
  ThreadChecker::TakeOver(this);
  if (!owner->IsCanceled()) owner->RunSubTask(*task);
  // Gone before the count drops: once WaitForAll returns, no sub-task of the
  // batch exists any more, and none outlives the data its waiter owns.
  task.reset();
  std::lock_guard lock(owner->mutex);
  if (--owner->pending == 0) owner->finished.notify_one();
}
