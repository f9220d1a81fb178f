#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace detail {

// The status a pooled band polls: the caller's own (a tile's cancel flag),
// then the pool's.
class CallerThenPoolStatus final : public IThreadStatus {
 public:
  CallerThenPoolStatus(const IThreadStatus& caller, const IThreadStatus& pool) : m_caller(caller), m_pool(pool) {}
  void CheckCanceled() const override {
    m_caller.CheckCanceled();
    m_pool.CheckCanceled();
  }

 private:
  const IThreadStatus& m_caller;
  const IThreadStatus& m_pool;
};

template <class Work>
class BandTask final : public Task {
 public:
  BandTask(Work* work, const IThreadStatus* caller, int begin, int end)
      : m_work(work), m_caller(caller), m_begin(begin), m_end(end) {}
  void Run(ThreadStatusBoolPtr& status) override {
    const CallerThenPoolStatus both(*m_caller, status);
    (*m_work)(m_begin, m_end, static_cast<const IThreadStatus&>(both));
  }

 private:
  Work* m_work;                   // lives on the caller's stack until WaitForAll returns
  const IThreadStatus* m_caller;  // likewise
  int m_begin;
  int m_end;
};

}  // namespace detail

// Runs add(), which hands tasks to the pool, then waits for them. If adding
// fails, the tasks already added finish before the error leaves, since they
// work on the caller's data; the error of the adding is the one raised.
template <class Add>
void AddTasksThenWait(ThreadPool& pool, Add&& add) {
  try {
    add();
  } catch (...) {
    try {
      pool.WaitForAll();
    } catch (...) {
      // The error that stopped the adding is the one that matters.
    }
    throw;
  }
  pool.WaitForAll();
}

// Runs work(begin, end, status) over the rows [0, rows) in bands of
// `bandRows`. Without a pool the bands run in order on the calling thread with
// the caller's status; with one, each band becomes a task (added in band
// order, priority 0) whose status checks the caller's status first, then the
// pool's, and the call waits once. Task errors arrive from WaitForAll as
// standard exceptions; bands stopped by the caller's status make the call
// raise CancelException after the wait. `status` is read from the pool's
// threads at once. A band height below 1 raises std::invalid_argument before
// any work. If adding a later band fails, the bands already added finish
// before the error leaves, since they work on the caller's data.
template <class Work>
void RunInBands(ThreadPool* pool, const IThreadStatus& status, int rows, int bandRows, Work&& work) {
  if (bandRows <= 0) throw std::invalid_argument("RunInBands needs a band height of at least one row");
  if (pool == nullptr) {
    for (int begin = 0; begin < rows; begin += bandRows) work(begin, std::min(rows, begin + bandRows), status);
    return;
  }
  if (rows <= 0) return;
  using Task = detail::BandTask<std::remove_reference_t<Work>>;
  AddTasksThenWait(*pool, [&] {
    for (int begin = 0; begin < rows; begin += bandRows) {
      pool->AddTask(new Task(&work, &status, begin, std::min(rows, begin + bandRows)), 0);
    }
  });
  // The pool takes a band's cancellation for its own and waits quietly: the
  // rows the caller's status stopped must not pass for done.
  status.CheckCanceled();
}

// A band height for whole-image work over `rows` rows that each move
// `rowBytes` bytes (source and destination together): bands of about a
// sixty-fourth of the work, so that every thread of a large pool gets
// several and a slow one holds up little, but never below 256 KiB, where
// handing a band to another thread would cost more than it saves. At least
// one row.
inline int BandRowsFor(int rows, std::int64_t rowBytes) {
  constexpr std::int64_t kFewestBytes = std::int64_t{256} << 10;
  if (rows <= 0 || rowBytes <= 0) return 1;
  const std::int64_t total = rowBytes * rows;
  const std::int64_t bandBytes = std::max(kFewestBytes, total / 64);
  return static_cast<int>(std::clamp<std::int64_t>(bandBytes / rowBytes, 1, rows));
}

}  // namespace LFE
