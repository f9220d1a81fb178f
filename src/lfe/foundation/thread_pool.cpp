#include "lfe/foundation/thread_pool.h"

#include <atomic>
#include <stdexcept>

#include "lfe/foundation/messages.h"

namespace LFE {

void ThreadStatusBoolPtr::CheckCanceled() const {
  // The owner writes the flag on its own thread while tasks read it here.
  if (flag != nullptr && std::atomic_ref<bool>(*flag).load(std::memory_order_relaxed)) {
    throw CancelException();
  }
}

const char* CancelException::what() const noexcept { return Msg::kTaskWasCanceled; }

ThreadPool::~ThreadPool() = default;

void ThreadPool::Cancel() { std::atomic_ref<bool>(canceled).store(true, std::memory_order_relaxed); }

bool ThreadPool::IsCanceled() { return std::atomic_ref<bool>(canceled).load(std::memory_order_relaxed); }

void ThreadPool::Reset() {
  std::atomic_ref<bool>(canceled).store(false, std::memory_order_relaxed);
  error.reset();
}

void ThreadPool::SetError(const std::exception& e) {
  if (error) return;
  // The standard library's std::exception cannot hold a text, so the copy is
  // a runtime_error: it keeps what() but deliberately not the dynamic type.
  error = std::make_unique<std::runtime_error>(e.what());
}

void ThreadPool::SetUnknownError() { unknownError = true; }

void ThreadPool::RethrowErrors() {
  if (error) throw std::runtime_error(error->what());
  if (unknownError) throw std::runtime_error("Unknown error in an engine task");
  if (IsCanceled()) throw CancelException();
}

}  // namespace LFE
