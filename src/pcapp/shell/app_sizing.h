#pragma once

// How much picture processing the application runs at once: the limit of
// concurrent processing jobs, the size of the processing thread pool and the
// engine's memory budget, from the machine's hardware threads and the number
// of lambdas that lambda clustering picks for a refocus stack (which sets the
// memory of one job).

#include <cstdint>

struct ProcessingSizing {
  int threads = 0;      // hardware threads less one for the interface, at least 1
  int workers = 0;      // concurrent processing jobs, at least 2
  int poolSize = 0;     // maximum threads of the processing pool, at least 2
  std::int64_t budget = 0;  // the engine's memory budget in bytes
};

// The engine's memory budget, whatever the machine.
inline constexpr std::int64_t kEngineMemoryBudget = 2759196672;

// Computed in 64 bits: a large cluster count must not wrap the per-job memory
// into a negative number and so into a huge worker count.
ProcessingSizing ComputeProcessingSizing(int idealThreads, int lambdaClusterCount);
