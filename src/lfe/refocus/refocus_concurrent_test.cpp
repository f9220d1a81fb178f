#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/image_set.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/refocus_simple_multi_aperture.h"
#include "lfe/foundation/noise_profile_provider.h"
#include "lfe/refocus/refocus_test_support.h"

namespace LFE {
namespace {

TEST(RefocusConcurrentTest, PooledMultiApertureRendersEqualInlineOnes) {
  const std::unique_ptr<HexLightfield<Color4<float>>> lf =
      RefocusTest::PatternLightfield(RefocusTest::StandardPicture("pictures/tall16be"));
  std::vector<std::shared_ptr<IAperture>> views;
  for (int k = 0; k < 9; ++k) {
    views.push_back(std::make_shared<ShiftedAperture>(CircularAperture(0.25f), 0.25f * (k % 3 - 1),
                                                      0.25f * (k / 3 - 1), RefocusTest::AllOnesAperture()));
  }
  const RefocusSimpleMultiAperture renderer(SizeI(60, 90), CircularAperture(1.0f), views, 1.5f, 0.0f,
                                            SubsamplingNone, 0.0f);
  ThreadStatusBoolPtr status(nullptr);
  ImageSet<Color4<float>> inline_(60, 90, 9), pooled(60, 90, 9);
  renderer(*lf, inline_, NoNoiseProfiles(), nullptr, status);
  StdThreadPool pool(4);
  renderer(*lf, pooled, NoNoiseProfiles(), &pool, status);
  for (int k = 0; k < 9; ++k) {
    for (int y = 0; y < 90; ++y) {
      for (int x = 0; x < 60; ++x) {
        for (int c = 0; c < 4; ++c) ASSERT_EQ(inline_[k](x, y)[c], pooled[k](x, y)[c]) << k;
      }
    }
  }
}

}  // namespace
}  // namespace LFE
