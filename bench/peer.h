#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "lfe/foundation/image.h"

// Speed goals are ratios to a peer measured in the same run: each iteration
// times the engine's work and then the peer's, back to back, so both see the
// same load on a shared machine. The iteration time reported is the
// engine's; the counter "ratio" is the engine's time over the peer's (below
// 1 is faster than the peer) and "goal" the largest ratio that meets the
// speed goal (0 for none). Benchmarks using these register with
// UseManualTime().
//
// Where the peer only copies the bytes but a library does the same job as
// ours, the library's call is a second peer, timed in the same iterations
// right after the first. Its counters carry the library's name:
// "<library>_ratio" is ours over the library, beside "<library>_ms" or
// "<library>_GBps" as the first peer's have; "ratio" and "goal" stay the
// first peer's.

// The times of ours and of each peer, iteration by iteration: `prepare`
// runs untimed before each iteration (to restore an input that the work
// changes in place), then ours and the peers in the order given, each timed.
// times[0] is ours, times[k] the k-th peer's.
template <class Prepare, class Ours, class... Peers>
std::vector<std::vector<double>> TimeEachIteration(benchmark::State& state, Prepare&& prepare, Ours&& ours,
                                                   Peers&&... peers) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> times(1 + sizeof...(Peers));
  const auto timed = [](auto& work, std::vector<double>& into) {
    const auto start = Clock::now();
    work();
    benchmark::ClobberMemory();
    into.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  };
  for (auto _ : state) {
    prepare();
    benchmark::ClobberMemory();
    timed(ours, times[0]);
    std::size_t k = 1;
    (timed(peers, times[k++]), ...);
    state.SetIterationTime(times[0].back());
  }
  return times;
}

// The times of both, iteration by iteration, as TimeEachIteration with one
// peer.
struct PeerTimes {
  std::vector<double> ours;
  std::vector<double> peer;
};

template <class Prepare, class Ours, class Peer>
PeerTimes TimeBothEachIteration(benchmark::State& state, Prepare&& prepare, Ours&& ours, Peer&& peer) {
  std::vector<std::vector<double>> times = TimeEachIteration(state, prepare, ours, peer);
  return PeerTimes{std::move(times[0]), std::move(times[1])};
}

// "ratio" of the total times of ours and the first peer; with `bytes` above
// 0 the counters "ours_GBps" and "peer_GBps" give that many bytes per
// iteration over each one's time. With a library named, times[2] is its.
inline void ReportTotalRatios(benchmark::State& state, double goal, double bytes,
                              const std::vector<std::vector<double>>& times, const std::string& library = {}) {
  std::vector<double> seconds;
  for (const std::vector<double>& t : times) seconds.push_back(std::accumulate(t.begin(), t.end(), 0.0));
  const double total = bytes * static_cast<double>(state.iterations());
  const auto ratio = [&](std::size_t k) { return seconds[k] > 0 ? seconds[0] / seconds[k] : 0; };
  const auto gbps = [&](std::size_t k) { return seconds[k] > 0 ? total / seconds[k] / 1e9 : 0; };
  state.counters["ratio"] = ratio(1);
  state.counters["goal"] = goal;
  if (bytes > 0) {
    state.counters["ours_GBps"] = gbps(0);
    state.counters["peer_GBps"] = gbps(1);
  }
  if (library.empty()) return;
  state.counters[library + "_ratio"] = ratio(2);
  if (bytes > 0) state.counters[library + "_GBps"] = gbps(2);
}

template <class Prepare, class Ours, class Peer>
void TimeAgainstPeer(benchmark::State& state, double goal, double bytes, Prepare&& prepare, Ours&& ours,
                     Peer&& peer) {
  ReportTotalRatios(state, goal, bytes, TimeEachIteration(state, prepare, ours, peer));
}

template <class Ours, class Peer>
void TimeAgainstPeer(benchmark::State& state, double goal, Ours&& ours, Peer&& peer) {
  TimeAgainstPeer(state, goal, 0.0, [] {}, ours, peer);
}

// TimeAgainstPeer with the library's call as the second peer.
template <class Prepare, class Ours, class Peer, class Library>
void TimeAgainstPeerAndLibrary(benchmark::State& state, double goal, double bytes, Prepare&& prepare, Ours&& ours,
                               Peer&& peer, const std::string& library, Library&& libraryCall) {
  ReportTotalRatios(state, goal, bytes, TimeEachIteration(state, prepare, ours, peer, libraryCall), library);
}

// An absolute time goal (a share of a pipeline's budget) in milliseconds,
// as the counter "goal_ms"; 0 for none.
template <class Work>
void TimeAgainstGoal(benchmark::State& state, double goalMs, Work&& work) {
  for (auto _ : state) {
    work();
    benchmark::ClobberMemory();
  }
  state.counters["goal_ms"] = goalMs;
}

// The peer of the parallel whole-image work: a block copy split evenly over
// `threads` threads of a team that stays up between calls (the first call
// fixes the team's size).
void ParallelMemcpy(void* to, const void* from, std::size_t bytes, int threads);
// The same team reading the bytes once: the physical floor of work that
// must read them all.
void ParallelRead(const void* from, std::size_t bytes, int threads);

namespace KelvoBench {

inline constexpr int kSide = 3280;  // the camera's sensor is 3280 x 3280

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The same pair of timings after one untimed run of each (which faults in
// the pages of their outputs), reported as medians: "ours_ms", "peer_ms" and
// "ratio" the median engine time over the median peer time. Run with
// --benchmark_repetitions to see the spread on a shared machine. With a
// library named, times[2] is its: "<library>_ms" and "<library>_ratio".
inline void ReportMedianRatios(benchmark::State& state, double goal, const std::vector<std::vector<double>>& times,
                               const std::string& library = {}) {
  const double a = Median(times[0]);
  const double b = Median(times[1]);
  state.counters["ours_ms"] = a * 1e3;
  state.counters["peer_ms"] = b * 1e3;
  state.counters["ratio"] = b > 0 ? a / b : 0.0;
  state.counters["goal"] = goal;
  if (library.empty()) return;
  const double c = Median(times[2]);
  state.counters[library + "_ms"] = c * 1e3;
  state.counters[library + "_ratio"] = c > 0 ? a / c : 0.0;
}

inline void Compare(benchmark::State& state, double goal, const std::function<void()>& ours,
                    const std::function<void()>& peer) {
  ours();
  peer();
  ReportMedianRatios(state, goal, TimeEachIteration(state, [] {}, ours, peer));
}

// Compare with the library's call as the second peer.
inline void CompareWithLibrary(benchmark::State& state, double goal, const std::function<void()>& ours,
                               const std::function<void()>& peer, const std::string& library,
                               const std::function<void()>& libraryCall) {
  ours();
  peer();
  libraryCall();
  ReportMedianRatios(state, goal, TimeEachIteration(state, [] {}, ours, peer, libraryCall), library);
}

// The processor seconds of the whole process so far, user and system, all
// threads: around work on a pool whose threads otherwise sleep, the work's
// own processor time, which a loaded machine does not inflate as it does
// the wall time.
inline double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Every channel uniform in [0, top), the same for every run.
template <class T>
LFE::Image<T> Random(int width, int height, float top) {
  LFE::Image<T> image(width, height);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> value(0.0f, top);
  float* p = reinterpret_cast<float*>(image.Row(0));
  const size_t n = static_cast<size_t>(width) * height * sizeof(T) / sizeof(float);
  for (size_t i = 0; i < n; ++i) p[i] = value(rng);
  return image;
}

}  // namespace KelvoBench
