/*
 * Checks that handing a thread pool to the depth estimation changes no bit of the results. One
 * test fills a cost volume and runs belief propagation on prepared views, the other runs whole
 * estimations on a generated picture. Both take the run with a null pool as reference, and each
 * pooled run gets a fresh state because the steps write into the state they are given.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "lfe/refocus/depth_test_support.h"
#include "lfe/refocus/refocus_test_support.h"

namespace LFE {
namespace {

using DepthTest::Algorithm;

using test::never;

// Compares representations, not values: 0.0 and -0.0 differ here, while NaNs with equal bits
// match. Both pointers must lead to `count` floats without gaps.
bool SameBits(const float* a, const float* b, int count) { return std::memcmp(a, b, sizeof(float) * count) == 0; }

// Enough rows for three cost bands and two belief bands.
std::unique_ptr<DepthMapState> Views(const Algorithm& a) {
  // The 230 columns also split into two belief bands, 200 and 30 wide, for the vertical pass.
  return DepthTest::ViewState(
      230, 210, a.analysisLambdas(), a.subApertures(), [](int x, int y) { return x == 17 && y == 150; },
      [](int x, int) { return x > 220; });
}

TEST(DepthConcurrentTest, PoolsOfAnySizeGiveTheInlineCostsAndDepths) {
  const Algorithm a;
  // One inline run: its cost volume is kept before the belief propagation
  // works on the same state.
  auto inlineBelief = Views(a);
  a.createDataCostVolume(*inlineBelief, nullptr, never);
  const float* cost = inlineBelief->dataCost->Ptr();
  const std::vector<float> inlineCost(cost, cost + inlineBelief->dataCost->Size());
  a.optimizeBeliefPropagation(*inlineBelief, nullptr, never);
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    StdThreadPool pool(threads);
    auto pooled = Views(a);
    a.createDataCostVolume(*pooled, &pool, never);
    // Must stop the test on a mismatch, as the comparison below would otherwise read past the
    // shorter volume.
    ASSERT_EQ(static_cast<size_t>(pooled->dataCost->Size()), inlineCost.size());
    EXPECT_TRUE(SameBits(pooled->dataCost->Ptr(), inlineCost.data(), static_cast<int>(inlineCost.size())));
    a.optimizeBeliefPropagation(*pooled, &pool, never);
    // Reads on from row 0 through the whole raster, so it relies on rows stored without padding.
    EXPECT_TRUE(SameBits(&pooled->depthMap->Row(0)->v, &inlineBelief->depthMap->Row(0)->v, 230 * 210));
  }
}

TEST(DepthConcurrentTest, WholeEstimationsAreTheSameWithAnyPool) {
  const RefocusTest::GeneratedPicture picture({"--width", "320", "--height", "320", "--rotation=0",
                                               "--plane=-3:disc:0.5,0.5,0.3", "--plane=4:full"});
  const DepthMapAlgorithm algorithm(picture.lf->Model(), picture.lf->Logic(), DepthTest::SomeRawInfo());
  const NoNoiseProfiles profiles;
  const std::unique_ptr<DepthMapState> inline_ = algorithm.ComputeDepthMapState(*picture.lf, profiles, nullptr, never);
  const int pixels = inline_->width * inline_->height;
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    StdThreadPool pool(threads);
    const std::unique_ptr<DepthMapState> pooled = algorithm.ComputeDepthMapState(*picture.lf, profiles, &pool, never);
    EXPECT_TRUE(SameBits(&pooled->depthMap->Row(0)->v, &inline_->depthMap->Row(0)->v, pixels));
    EXPECT_TRUE(SameBits(&pooled->confidenceMap->Row(0)->v, &inline_->confidenceMap->Row(0)->v, pixels));
  }
}

}  // namespace
}  // namespace LFE
