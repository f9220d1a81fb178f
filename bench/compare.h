#pragma once

// Timing ours against a peer in the same iterations: each iteration runs the
// engine operation and then the peer, the reported time is the engine's, and
// the counter `ratio` is the median engine time over the median peer time of
// the run (the goal is in `goal`). Medians keep a shared machine's stray slow
// runs out of the figure; run with --benchmark_repetitions to see the spread.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace kelvo_bench {

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Times ours and then the peer once per iteration.
inline void Compare(benchmark::State& state, double goal, const std::function<void()>& ours,
                    const std::function<void()>& peer) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> oursTimes;
  std::vector<double> peerTimes;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    peer();
    const auto t2 = Clock::now();
    oursTimes.push_back(std::chrono::duration<double>(t1 - t0).count());
    peerTimes.push_back(std::chrono::duration<double>(t2 - t1).count());
    state.SetIterationTime(oursTimes.back());
    benchmark::ClobberMemory();
  }
  const double a = Median(oursTimes);
  const double b = Median(peerTimes);
  state.counters["ours_ms"] = a * 1e3;
  state.counters["peer_ms"] = b * 1e3;
  state.counters["ratio"] = b > 0 ? a / b : 0.0;
  state.counters["goal"] = goal;
}

}  // namespace kelvo_bench
