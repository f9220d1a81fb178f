#include "peer.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace PeerBench {

// A team of threads that stays up between copies and sleeps between them
// (a spinning team would take the cores from the engine's pool timed right
// after it). Each copy hands every thread one piece and waits for all.
class CopyTeam {
 public:
  explicit CopyTeam(int threads) {
    for (int i = 0; i < threads; ++i) m_threads.emplace_back([this, i] { Work(i); });
  }
  ~CopyTeam() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_start.notify_all();
    for (std::thread& t : m_threads) t.join();
  }

  // With `to` null every thread only reads its piece.
  void Copy(unsigned char* to, const unsigned char* from, std::size_t bytes) {
    std::unique_lock lock(m_mutex);
    m_to = to;
    m_from = from;
    m_bytes = bytes;
    m_pending = static_cast<int>(m_threads.size());
    ++m_generation;
    m_start.notify_all();
    m_done.wait(lock, [this] { return m_pending == 0; });
  }

 private:
  void Work(int index) {
    std::uint64_t seen = 0;
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_start.wait(lock, [&] { return m_stopping || m_generation != seen; });
      if (m_stopping) return;
      seen = m_generation;
      const std::size_t n = m_threads.size();
      // Pieces on 4 KB boundaries, so no two threads write one page.
      const std::size_t begin = static_cast<std::size_t>(index) * m_bytes / n / 4096 * 4096;
      const std::size_t end =
          static_cast<std::size_t>(index) + 1 == n ? m_bytes : (static_cast<std::size_t>(index) + 1) * m_bytes / n / 4096 * 4096;
      unsigned char* to = m_to;
      const unsigned char* from = m_from;
      lock.unlock();
      if (to != nullptr) {
        std::memcpy(to + begin, from + begin, end - begin);
      } else {
        Read(from + begin, end - begin);
      }
      lock.lock();
      if (--m_pending == 0) m_done.notify_one();
    }
  }

  // Every 64-bit word once, four sums in flight so that the loads, not the
  // additions, set the pace.
  static void Read(const unsigned char* from, std::size_t bytes) {
    std::uint64_t sums[4] = {};
    std::size_t k = 0;
    for (; k + 32 <= bytes; k += 32) {
      for (int lane = 0; lane < 4; ++lane) {
        std::uint64_t word;
        std::memcpy(&word, from + k + 8 * lane, 8);
        sums[lane] += word;
      }
    }
    for (; k < bytes; ++k) sums[0] += from[k];
    benchmark::DoNotOptimize(sums[0] + sums[1] + sums[2] + sums[3]);
  }

  std::mutex m_mutex;  // guards everything below
  std::condition_variable m_start;
  std::condition_variable m_done;
  std::vector<std::thread> m_threads;
  unsigned char* m_to = nullptr;
  const unsigned char* m_from = nullptr;
  std::size_t m_bytes = 0;
  int m_pending = 0;
  std::uint64_t m_generation = 0;
  bool m_stopping = false;
};

CopyTeam& Team(int threads) {
  static CopyTeam team(threads);  // the benchmarks all use one team size
  return team;
}

}  // namespace PeerBench

void ParallelMemcpy(void* to, const void* from, std::size_t bytes, int threads) {
  PeerBench::Team(threads).Copy(static_cast<unsigned char*>(to), static_cast<const unsigned char*>(from), bytes);
}

void ParallelRead(const void* from, std::size_t bytes, int threads) {
  PeerBench::Team(threads).Copy(nullptr, static_cast<const unsigned char*>(from), bytes);
}
