#include "pcapp/processing/qlfe_thread_pool.h"

#include <QThreadPool>
#include <exception>
#include <utility>

QLFEThreadPool::QLFEThreadPool(std::shared_ptr<QThreadPool> pool)
    : status(std::make_unique<LFE::ThreadStatusBoolPtr>(CanceledFlag())), pool(std::move(pool)) {}

QLFEThreadPool::~QLFEThreadPool() {
  QMutexLocker lock(&mutex);
  WaitForPending();
}

void QLFEThreadPool::AddTask(LFE::Task* task, int priority) {
  if (task == nullptr) return;
  auto runnable = std::make_unique<QLFETask>(this, std::unique_ptr<LFE::Task>(task));
  {
    QMutexLocker lock(&mutex);
    ++pending;
  }
  try {
    pool->start(runnable.get(), priority);
    runnable.release();
  } catch (...) {
    QMutexLocker lock(&mutex);
    if (--pending == 0) finished.wakeOne();
    throw;
  }
}

void QLFEThreadPool::RunSubTask(LFE::Task& task) {
  try {
    task.Run(*status);
  } catch (const LFE::CancelException&) {
    // Reported by WaitForAll through the bridge's own flag.
  } catch (const std::exception& e) {
    QMutexLocker lock(&mutex);
    SetError(e);
    errorStored = true;
  } catch (...) {
    QMutexLocker lock(&mutex);
    failed = true;
  }
}

void QLFEThreadPool::WaitForPending() {
  while (pending > 0) {
    // Lend this thread's slot while it sleeps, so that the sub-tasks can run
    // on a pool whose every thread waits like this one. Taking it back never
    // blocks; the pool may briefly run one thread above its limit.
    pool->releaseThread();
    finished.wait(&mutex);
    pool->reserveThread();
  }
}

void QLFEThreadPool::WaitForAll() {
  QMutexLocker lock(&mutex);
  WaitForPending();
  // The engine's own report would turn the failure mark into a standard
  // exception; the mark is raised here instead, a stored error still first
  // and the cancellation last.
  if (!errorStored && failed) throw SubTaskFailure();
  RethrowErrors();
}

void QLFEThreadPool::Reset() {
  QMutexLocker lock(&mutex);
  LFE::ThreadPool::Reset();
  errorStored = false;
  failed = false;
}

QLFETask::QLFETask(QLFEThreadPool* owner, std::unique_ptr<LFE::Task> task) : owner(owner), task(std::move(task)) {
  setAutoDelete(true);
}

QLFETask::~QLFETask() = default;

void QLFETask::run() {
  if (!owner->IsCanceled()) owner->RunSubTask(*task);
  // Gone before the count drops: once WaitForAll returns, no sub-task of the
  // batch exists any more, and none outlives the data its waiter owns.
  task.reset();
  QMutexLocker lock(&owner->mutex);
  if (--owner->pending == 0) owner->finished.wakeOne();
}
