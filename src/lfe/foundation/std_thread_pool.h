#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "lfe/foundation/thread_pool.h"

namespace LFE {

// A set of worker threads running queued jobs, at most `slots` at a time,
// higher priority first and first come first served among equals. A worker
// that blocks on other jobs lends its slot back (ReleaseSlot/ReserveSlot), so
// work queued from inside a job can still run. Threads start on demand and
// end with the object, which first runs every queued job.
class WorkerThreads {
 public:
  explicit WorkerThreads(int slots);
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads();

  void Submit(std::function<void()> job, int priority);

  // True on one of this object's worker threads.
  bool IsWorkerThread() const;

  // Called by a worker around a blocking wait.
  void ReleaseSlot();
  void ReserveSlot();

 private:
  void WorkerLoop();
  void StartWorkerIfNeeded();  // under m_mutex

  std::mutex m_mutex;
  std::condition_variable m_wake;
  // Key: (-priority, arrival), so the map's order is the run order.
  std::map<std::pair<int, std::uint64_t>, std::function<void()>> m_queue;
  std::uint64_t m_arrivals = 0;
  std::vector<std::thread> m_threads;
  int m_slots;
  int m_active = 0;  // workers holding a slot
  int m_idle = 0;    // workers waiting for a job
  bool m_stopping = false;
};

// The engine's thread-pool contract on std::thread, for the engine's tests
// and benchmarks. Tasks run on its own WorkerThreads or on shared ones; a
// WaitForAll on a worker thread lends its slot back while it waits.
class StdThreadPool : public ThreadPool {
 public:
  explicit StdThreadPool(int threads);
  explicit StdThreadPool(WorkerThreads& workers);
  // Waits for outstanding tasks, so none outlives the pool.
  ~StdThreadPool() override;

  void AddTask(Task* task, int priority) override;
  void WaitForAll() override;
  // Under the lock that guards the stored error, since tasks may still be
  // recording one.
  void Reset() override;

 private:
  void RunWrapped(Task* task);
  void WaitForOutstanding(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<WorkerThreads> m_ownWorkers;
  WorkerThreads& m_workers;
  std::mutex m_mutex;
  std::condition_variable m_done;
  int m_outstanding = 0;
};

}  // namespace LFE
