#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/image_set.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/refocus/refocus_simple.h"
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

// Tiles by separate renderers on a pool, sharing one light field, equal
// the same tiles rendered one after the other.
TEST(RefocusConcurrentTest, TilesOnAPoolShareOneLightfield) {
  const std::unique_ptr<HexLightfield<Color4<float>>> lf =
      RefocusTest::PatternLightfield(RefocusTest::StandardPicture("pictures/tall16be"));
  lf->GetMetadata().GetRawInfo();
  const SizeI size(60, 90);
  struct Tile : Task {
    Tile(const HexLightfield<Color4<float>>& lf, const SizeI& size, int x, int y, Image<Color4<float>>& out)
        : renderer(size, CircularAperture(1.0f), 2.0f, 1.0f, SubsamplingNone, 0, 0, 0, 0), lf(lf), x(x), y(y),
          out(out) {}
    void Run(ThreadStatusBoolPtr& status) override { renderer(lf, x, y, out, NoNoiseProfiles(), status); }
    RefocusSimple renderer;
    const HexLightfield<Color4<float>>& lf;
    int x, y;
    Image<Color4<float>>& out;
  };
  std::vector<Image<Color4<float>>> pooled, inline_;
  for (int k = 0; k < 6; ++k) {
    pooled.emplace_back(30, 30);
    inline_.emplace_back(30, 30);
  }
  StdThreadPool pool(4);
  for (int k = 0; k < 6; ++k) pool.AddTask(new Tile(*lf, size, 30 * (k % 2), 30 * (k / 2), pooled[k]), 0);
  pool.WaitForAll();
  ThreadStatusBoolPtr status(nullptr);
  for (int k = 0; k < 6; ++k) {
    Tile(*lf, size, 30 * (k % 2), 30 * (k / 2), inline_[k]).Run(status);
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 30; ++x) {
        for (int c = 0; c < 4; ++c) ASSERT_EQ(pooled[k](x, y)[c], inline_[k](x, y)[c]) << k;
      }
    }
  }
}

}  // namespace
}  // namespace LFE
