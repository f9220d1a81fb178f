#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace detail {

// What the caller and the helper tasks of one ShareWithPool call share. It
// lives as long as the longest of them: a helper the pool starts after the
// call has returned finds no item left and touches nothing else.
class SharedItems {
 public:
  SharedItems(int count, std::function<void(int, const IThreadStatus&)> work) : count(count), work(std::move(work)) {}

  // Runs items until none is left or one has failed; the first error is
  // kept, and the items still to start are dropped.
  void RunItems(const IThreadStatus& status) {
    // Polls the given status and stops at the next poll once any item
    // has failed, so that the others do not finish their work in vain.
    class Stoppable final : public IThreadStatus {
     public:
      Stoppable(const IThreadStatus& inner, const std::atomic<bool>& stop) : inner(inner), stop(stop) {}
      void CheckCanceled() const override {
        inner.CheckCanceled();
        if (stop.load(std::memory_order_relaxed)) throw CancelException();
      }

     private:
      const IThreadStatus& inner;
      const std::atomic<bool>& stop;
    };
    const Stoppable stoppable(status, stop);
    for (;;) {
      int item;
      {
        std::lock_guard lock(mutex);
        if (stop.load(std::memory_order_relaxed) || next >= count) return;
        item = next++;
        ++running;
      }
      try {
        work(item, stoppable);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!error) error = std::current_exception();
        stop.store(true, std::memory_order_relaxed);
      }
      std::lock_guard lock(mutex);
      if (--running == 0) finished.notify_all();
    }
  }

  // Waits for the items that helpers have started, then raises the first
  // error.
  void WaitForStarted() {
    std::unique_lock lock(mutex);
    finished.wait(lock, [this] { return running == 0; });
    if (error) std::rethrow_exception(error);
  }

 private:
  std::mutex mutex;  // guards next, running and error
  std::condition_variable finished;
  std::atomic<bool> stop{false};
  int next = 0;
  int running = 0;
  std::exception_ptr error;
  const int count;
  const std::function<void(int, const IThreadStatus&)> work;
};

class SharedItemsTask final : public Task {
 public:
  explicit SharedItemsTask(std::shared_ptr<SharedItems> items) : items(std::move(items)) {}
  void Run(ThreadStatusBoolPtr& status) override { items->RunItems(status); }

 private:
  std::shared_ptr<SharedItems> items;
};

}  // namespace detail

// Runs work(item, status) for every item of [0, count), on the calling
// thread and, with a pool, on up to count - 1 helper tasks of the pool that
// take items as they come. The caller takes items too and then waits only
// for items a helper has already started: it never waits on a task the pool
// has not started nor on other work of the pool (no WaitForAll), so work of
// the caller's that runs on one of the pool's own threads holds none of the
// pool's tasks and finishes even when every other thread is busy. Which
// thread runs an item varies; callers whose items write disjoint data get
// the same result on any pool and without one. Items on the caller's thread
// poll the caller's status, items on a helper the status the pool gives it;
// once an item has failed the others stop at their next poll and no new one
// starts, and the first error leaves the call after every started item has
// finished. Helpers the pool starts after the call has returned do nothing.
template <class Work>
void ShareWithPool(ThreadPool* pool, const IThreadStatus& status, int count, Work&& work) {
  if (count <= 0) return;
  if (pool == nullptr || count == 1) {
    for (int item = 0; item < count; ++item) work(item, status);
    return;
  }
  auto items = std::make_shared<detail::SharedItems>(
      count, [&work](int item, const IThreadStatus& itemStatus) { work(item, itemStatus); });
  try {
    for (int k = 1; k < count; ++k) pool->AddTask(new detail::SharedItemsTask(items), 0);
  } catch (const std::bad_alloc&) {
    // Fewer helpers: the caller runs what no helper takes.
  }
  items->RunItems(status);
  items->WaitForStarted();
}

}  // namespace LFE
