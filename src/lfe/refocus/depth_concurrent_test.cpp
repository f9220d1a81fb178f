#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "lfe/foundation/std_thread_pool.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "lfe/refocus/depth_test_support.h"

namespace LFE {
namespace {

using DepthTest::Algorithm;

ThreadStatusBoolPtr never(nullptr);

bool SameBits(const float* a, const float* b, int count) { return std::memcmp(a, b, sizeof(float) * count) == 0; }

// Enough rows for three cost bands and two belief bands.
std::unique_ptr<DepthMapState> Views(const Algorithm& a) {
  return DepthTest::ViewState(
      230, 210, a.analysisLambdas(), a.subApertures(), [](int x, int y) { return x == 17 && y == 150; },
      [](int x, int) { return x > 220; });
}

TEST(DepthConcurrentTest, PoolsOfAnySizeGiveTheInlineCostsAndDepths) {
  const Algorithm a;
  auto inline_ = Views(a);
  a.createDataCostVolume(*inline_, nullptr, never);
  auto inlineBelief = Views(a);
  a.createDataCostVolume(*inlineBelief, nullptr, never);
  a.optimizeBeliefPropagation(*inlineBelief, nullptr, never);
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    StdThreadPool pool(threads);
    auto pooled = Views(a);
    a.createDataCostVolume(*pooled, &pool, never);
    EXPECT_TRUE(SameBits(pooled->dataCost->Ptr(), inline_->dataCost->Ptr(), inline_->dataCost->Size()));
    a.optimizeBeliefPropagation(*pooled, &pool, never);
    EXPECT_TRUE(SameBits(&pooled->depthMap->Row(0)->v, &inlineBelief->depthMap->Row(0)->v, 230 * 210));
  }
}

}  // namespace
}  // namespace LFE
