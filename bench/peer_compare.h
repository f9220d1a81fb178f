#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <random>
#include <vector>

#include "lfe/foundation/image.h"

// Engine operations against their yardsticks, measured in the same
// iterations: each iteration runs the engine operation and then the peer, the
// reported time is the engine's, and the counter `ratio` is the median engine
// time over the median peer time of the run (the goal is in `goal`). Run with
// --benchmark_repetitions to see the spread on a shared machine.
namespace KelvoBench {

inline constexpr int kSide = 3280;  // the camera's sensor is 3280 x 3280

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Times ours and then the peer once per iteration, after one untimed run of
// each (which faults in the pages of their outputs).
inline void Compare(benchmark::State& state, double goal, const std::function<void()>& ours,
                    const std::function<void()>& peer) {
  using Clock = std::chrono::steady_clock;
  ours();
  peer();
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
