#include "lfe/foundation/std_thread_pool.h"

#include <algorithm>

#include "ground/signal_stack.h"

namespace LFE {

namespace {
thread_local const WorkerThreads* t_workersOfThisThread = nullptr;
}

WorkerThreads::WorkerThreads(int slots) : m_slots(slots < 1 ? 1 : slots) {}

WorkerThreads::~WorkerThreads() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  for (std::thread& t : m_threads) t.join();
}

void WorkerThreads::Submit(std::function<void()> job, int priority) {
  {
    std::lock_guard lock(m_mutex);
    auto [it, inserted] = m_queue.emplace(std::make_pair(-priority, m_arrivals++), std::move(job));
    try {
      StartWorkerIfNeeded();
    } catch (...) {
      // Without any thread to run it, the job would wait forever: give it
      // back to the caller. Otherwise a busy worker will take it later.
      if (m_idle == 0 && m_active == 0) {
        m_queue.erase(it);
        throw;
      }
    }
  }
  // One job wants one worker: waking them all would have every idle worker
  // contend for the lock for each job of a batch. Should the woken one find
  // no free slot, the job waits for a running worker, which takes the next
  // job itself before it sleeps.
  m_wake.notify_one();
}

bool WorkerThreads::IsWorkerThread() const { return t_workersOfThisThread == this; }

void WorkerThreads::ReleaseSlot() {
  {
    std::lock_guard lock(m_mutex);
    --m_active;
    try {
      StartWorkerIfNeeded();
    } catch (...) {
      // Queued jobs then wait for a running worker to finish instead.
    }
  }
  m_wake.notify_all();
}

void WorkerThreads::ReserveSlot() {
  // Like taking the slot back from a lender: it may briefly put the count
  // above the limit, which only delays the next queued job.
  std::lock_guard lock(m_mutex);
  ++m_active;
}

void WorkerThreads::StartWorkerIfNeeded() {
  const int wanted = std::min(static_cast<int>(m_queue.size()), m_slots - m_active);
  while (m_idle < wanted) {
    m_threads.reserve(m_threads.size() + 1);
    m_threads.emplace_back([this] { WorkerLoop(); });
    ++m_idle;  // idle until it takes its first job
  }
}

void WorkerThreads::WorkerLoop() {
  // A stack overflow in a job must still reach the crash handler.
  Ground::EnsureAlternateSignalStack();
  t_workersOfThisThread = this;
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return (!m_queue.empty() && m_active < m_slots) || (m_stopping && m_queue.empty()); });
    if (m_queue.empty()) break;  // stopping, nothing left
    auto node = m_queue.extract(m_queue.begin());
    --m_idle;
    ++m_active;
    lock.unlock();
    node.mapped()();
    node = {};
    lock.lock();
    --m_active;
    ++m_idle;
  }
  --m_idle;
}

StdThreadPool::StdThreadPool(int threads)
    : m_ownWorkers(std::make_unique<WorkerThreads>(threads)), m_workers(*m_ownWorkers) {}

StdThreadPool::StdThreadPool(WorkerThreads& workers) : m_workers(workers) {}

StdThreadPool::~StdThreadPool() {
  std::unique_lock lock(m_mutex);
  WaitForOutstanding(lock);
}

void StdThreadPool::AddTask(Task* task, int priority) {
  if (task == nullptr) return;
  {
    std::lock_guard lock(m_mutex);
    ++m_outstanding;
  }
  try {
    m_workers.Submit([this, task] { RunWrapped(task); }, priority);
  } catch (...) {
    delete task;
    std::lock_guard lock(m_mutex);
    if (--m_outstanding == 0) m_done.notify_all();
    throw;
  }
}

void StdThreadPool::RunWrapped(Task* task) {
  std::unique_ptr<Task> owned(task);
  if (!IsCanceled()) {
    ThreadStatusBoolPtr status(CanceledFlag());
    try {
      owned->Run(status);
    } catch (const CancelException&) {
      // The cancellation reaches the waiter through the pool's flag.
    } catch (const std::exception& e) {
      std::lock_guard lock(m_mutex);
      SetError(e);
    } catch (...) {
      std::lock_guard lock(m_mutex);
      SetUnknownError();
    }
  }
  // Deleted before the count drops: once WaitForAll returns, no task of this
  // batch exists any more.
  owned.reset();
  std::lock_guard lock(m_mutex);
  if (--m_outstanding == 0) m_done.notify_all();
}

void StdThreadPool::WaitForOutstanding(std::unique_lock<std::mutex>& lock) {
  if (m_outstanding == 0) return;
  const bool lend = m_workers.IsWorkerThread();
  if (lend) {
    lock.unlock();
    m_workers.ReleaseSlot();
    lock.lock();
  }
  m_done.wait(lock, [this] { return m_outstanding == 0; });
  if (lend) {
    lock.unlock();
    m_workers.ReserveSlot();
    lock.lock();
  }
}

void StdThreadPool::Reset() {
  std::lock_guard lock(m_mutex);
  ThreadPool::Reset();
}

void StdThreadPool::WaitForAll() {
  std::unique_lock lock(m_mutex);
  WaitForOutstanding(lock);
  RethrowErrors();
}

}  // namespace LFE
