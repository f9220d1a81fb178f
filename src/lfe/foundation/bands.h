#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace detail {

template <class Work>
class BandTask final : public Task {
 public:
  BandTask(Work* work, int begin, int end) : m_work(work), m_begin(begin), m_end(end) {}
  void Run(ThreadStatusBoolPtr& status) override {
    (*m_work)(m_begin, m_end, static_cast<const IThreadStatus&>(status));
  }

 private:
  Work* m_work;  // lives on the caller's stack until WaitForAll returns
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
// order, priority 0) that polls the pool's status, and the call waits once.
// Task errors arrive from WaitForAll as standard exceptions. A band height
// below 1 raises std::invalid_argument before any work. If adding a later
// band fails, the bands already added finish before the error leaves, since
// they work on the caller's data.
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
      pool->AddTask(new Task(&work, begin, std::min(rows, begin + bandRows)), 0);
    }
  });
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
