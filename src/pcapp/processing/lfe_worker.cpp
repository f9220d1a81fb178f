#include "pcapp/processing/lfe_worker.h"

#include <atomic>
#include <utility>

#include "ground/signal_stack.h"
#include "util/thread_checker.h"

LFEWorker::CompletedNotifier::CompletedNotifier(LFEWorker* task) : task(task) {
  // The first thing every run does: the pool thread gets the alternate signal
  // stack the crash handler needs to write a dump after a stack overflow.
  Ground::EnsureAlternateSignalStack();
  ThreadChecker::TakeOver(task);
}

LFEWorker::CompletedNotifier::~CompletedNotifier() {
  emit task->Completed(task, task->reservedPeakMemory);
  // The last touch of the task on this thread.
  std::atomic_ref<bool>(task->returned).store(true, std::memory_order_release);
}

LFEWorker::LFEWorker(std::shared_ptr<LFEManager> manager, std::string name, std::int64_t reservedPeakMemory)
    : manager(std::move(manager)), name(std::move(name)), reservedPeakMemory(reservedPeakMemory) {
  setAutoDelete(true);
}

LFEWorker::~LFEWorker() = default;

bool LFEWorker::IsCanceled() const {
  return std::atomic_ref<bool>(const_cast<bool&>(canceled)).load(std::memory_order_relaxed);
}

void LFEWorker::Cancel() { std::atomic_ref<bool>(canceled).store(true, std::memory_order_relaxed); }
