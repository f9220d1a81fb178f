#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstring>

// Speed goals are ratios to a peer measured in the same run: each iteration
// times the engine's work and then the peer's, back to back, so both see the
// same load on a shared machine. The iteration time reported is the
// engine's; the counter "ratio" is the engine's total time over the peer's
// (below 1 is faster than the peer) and "goal" the largest ratio that meets
// the speed goal (0 for none). Benchmarks using this register with
// UseManualTime().
template <class Ours, class Peer>
void TimeAgainstPeer(benchmark::State& state, double goal, Ours&& ours, Peer&& peer) {
  using Clock = std::chrono::steady_clock;
  double oursSeconds = 0;
  double peerSeconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    peer();
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    const double o = std::chrono::duration<double>(t1 - t0).count();
    oursSeconds += o;
    peerSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(o);
  }
  state.counters["ratio"] = peerSeconds > 0 ? oursSeconds / peerSeconds : 0;
  state.counters["goal"] = goal;
}

// The peer of the parallel whole-image work: a block copy split evenly over
// `threads` threads of a team that stays up between calls (the first call
// fixes the team's size).
void ParallelMemcpy(void* to, const void* from, std::size_t bytes, int threads);
