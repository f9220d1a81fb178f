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
// the speed goal (0 for none). `prepare` runs untimed before each iteration
// (to restore an input that the engine's work changes in place); with
// `bytes` above 0 the counters "ours_GBps" and "peer_GBps" give that many
// bytes over each one's time. Benchmarks using this register with
// UseManualTime().
template <class Prepare, class Ours, class Peer>
void TimeAgainstPeer(benchmark::State& state, double goal, double bytes, Prepare&& prepare, Ours&& ours,
                     Peer&& peer) {
  using Clock = std::chrono::steady_clock;
  double oursSeconds = 0;
  double peerSeconds = 0;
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
    const double o = std::chrono::duration<double>(t1 - t0).count();
    oursSeconds += o;
    peerSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(o);
  }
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

// The peer of the parallel whole-image work: a block copy split evenly over
// `threads` threads of a team that stays up between calls (the first call
// fixes the team's size).
void ParallelMemcpy(void* to, const void* from, std::size_t bytes, int threads);
