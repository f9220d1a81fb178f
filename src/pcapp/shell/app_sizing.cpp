#include "pcapp/shell/app_sizing.h"

#include <algorithm>

namespace {

// Bytes of one refocus-stack image, and the fixed parts of a job's memory
// and of the engine's own.
constexpr std::int64_t kBytesPerLambda = 9331200;
constexpr std::int64_t kPerWorkerFixed = 258637200;
constexpr std::int64_t kBaseFixed = 1350387600;

}  // namespace

ProcessingSizing ComputeProcessingSizing(int idealThreads, int lambdaClusterCount) {
  ProcessingSizing sizing;
  sizing.threads = std::max(idealThreads, 2) - 1;
  sizing.budget = kEngineMemoryBudget;
  const std::int64_t stack = std::int64_t{lambdaClusterCount} * kBytesPerLambda;
  const std::int64_t perWorker = stack + kPerWorkerFixed;
  const std::int64_t base = stack + kBaseFixed;
  // Division truncates toward zero: a base above the budget still leaves
  // one candidate worker, and the floor of two applies after the limit.
  std::int64_t candidate = perWorker > 0 ? (sizing.budget - base) / perWorker + 1 : 1;
  candidate = std::min<std::int64_t>(candidate, sizing.threads);
  sizing.workers = static_cast<int>(std::max<std::int64_t>(candidate, 2));
  sizing.poolSize = std::max(sizing.threads, 2);
  return sizing;
}
