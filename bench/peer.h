#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "lfe/foundation/image.h"

// Speed goals are ratios to a peer measured in the same run: each iteration
// times the engine's work and then the peer's, back to back, so both see the
// same load on a shared machine. The iteration time reported is the
// engine's; the counter "ratio" is the engine's time over the peer's (below
// 1 is faster than the peer) and "goal" the largest ratio that meets the
// speed goal (0 for none). Benchmarks using these register with
// UseManualTime().

// The times of both, iteration by iteration: `prepare` runs untimed before
// each iteration (to restore an input that the engine's work changes in
// place), then ours and the peer, each timed.
struct PeerTimes {
  std::vector<double> ours;
  std::vector<double> peer;
};

template <class Prepare, class Ours, class Peer>
PeerTimes TimeBothEachIteration(benchmark::State& state, Prepare&& prepare, Ours&& ours, Peer&& peer) {
  using Clock = std::chrono::steady_clock;
  PeerTimes times;
  for (auto _ : state) {
    prepare();
    benchmark::ClobberMemory();
    const auto t0 = Clock::now();
    ours();
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    peer();
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    times.ours.push_back(std::chrono::duration<double>(t1 - t0).count());
    times.peer.push_back(std::chrono::duration<double>(t2 - t1).count());
    state.SetIterationTime(times.ours.back());
  }
  return times;
}

// "ratio" of the total times; with `bytes` above 0 the counters "ours_GBps"
// and "peer_GBps" give that many bytes per iteration over each one's time.
template <class Prepare, class Ours, class Peer>
void TimeAgainstPeer(benchmark::State& state, double goal, double bytes, Prepare&& prepare, Ours&& ours,
                     Peer&& peer) {
  const PeerTimes times = TimeBothEachIteration(state, prepare, ours, peer);
  double oursSeconds = 0;
  double peerSeconds = 0;
  for (const double t : times.ours) oursSeconds += t;
  for (const double t : times.peer) peerSeconds += t;
  state.counters["ratio"] = peerSeconds > 0 ? oursSeconds / peerSeconds : 0;
  state.counters["goal"] = goal;
  if (bytes > 0) {
    const double total = bytes * static_cast<double>(state.iterations());
    state.counters["ours_GBps"] = oursSeconds > 0 ? total / oursSeconds / 1e9 : 0;
    state.counters["peer_GBps"] = peerSeconds > 0 ? total / peerSeconds / 1e9 : 0;
  }
}

template <class Ours, class Peer>
void TimeAgainstPeer(benchmark::State& state, double goal, Ours&& ours, Peer&& peer) {
  TimeAgainstPeer(state, goal, 0.0, [] {}, ours, peer);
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
// --benchmark_repetitions to see the spread on a shared machine.
inline void Compare(benchmark::State& state, double goal, const std::function<void()>& ours,
                    const std::function<void()>& peer) {
  ours();
  peer();
  const PeerTimes times = TimeBothEachIteration(state, [] {}, ours, peer);
  const double a = Median(times.ours);
  const double b = Median(times.peer);
  state.counters["ours_ms"] = a * 1e3;
  state.counters["peer_ms"] = b * 1e3;
  state.counters["ratio"] = b > 0 ? a / b : 0.0;
  state.counters["goal"] = goal;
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
