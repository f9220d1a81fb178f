/*
 * Runs the whole enhancement inline and then on pools of one, two and eight threads over the same
 * synthetic scene, and requires equal pixels, gain and black level each time. The image spans
 * several bands, so a pass that depended on how its rows were divided would show up as a
 * difference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/foundation/white_balance.h"
#include "lfe/raw/demosaic_test_support.h"
#include "lfe/raw/enhance_lightfield.h"
#include "lfe/raw/flat_field_test_support.h"
#include "lfe/raw/hex_lightfield.h"

namespace LFE {
namespace {

// 600 rows: two whole bands of 256 and a short one; a width that is not a
// multiple of four.
constexpr int kEnhancedWidth = 478;
constexpr int kEnhancedHeight = 600;

using RawTest::SameRows;

TEST(EnhanceLightfieldConcurrentTest, PoolsOfOneTwoAndEightThreadsEqualInline) {
  const RawTest::FlatField& flat = RawTest::GeneratedFlatField(kEnhancedWidth, kEnhancedHeight, {"--phase", "b"});
  Image<Color4<float>> scene(kEnhancedWidth, kEnhancedHeight);
  for (int y = 0; y < kEnhancedHeight; ++y) {
    for (int x = 0; x < kEnhancedWidth; ++x) {
      const float v = flat.signal(x, y).v;
      // Red and blue swing in opposite directions along diagonals, so the colour balance and the
      // highlight weight vary within every band, and the weight channel differs from column to
      // column.
      const float t = 0.5f + 0.5f * std::sin(0.05f * static_cast<float>(x + 2 * y));
      scene(x, y) = Color4<float>(v * t, v * 0.8f, v * (1.0f - 0.6f * t), 0.5f + 0.001f * static_cast<float>(x));
    }
  }
  const RawInfo& info = flat.metadata->GetRawInfo();
  const EnhanceLightfield enhance(WhiteBalance(std::vector<float>{1.6f, 1.0f, 1.3f}, 0, 65535), info, 1.0f);
  ThreadStatusBoolPtr never(nullptr);
  HexLightfield<Color4<float>> inlined(flat.metadata, scene);
  enhance(inlined, nullptr, never);
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    StdThreadPool pool(threads);
    // The enhancement works in place, so each thread count gets a light field of its own.
    HexLightfield<Color4<float>> pooled(flat.metadata, scene);
    enhance(pooled, &pool, never);
    EXPECT_TRUE(SameRows(pooled.Img(), inlined.Img()));
    // Exact equality is fair here, since the measurement runs outside the bands and sees the same
    // pixels in each run.
    EXPECT_EQ(pooled.LfeDigitalGain(), inlined.LfeDigitalGain());
    EXPECT_EQ(pooled.LfeDigitalBlackLevel(), inlined.LfeDigitalBlackLevel());
  }
}

}  // namespace
}  // namespace LFE
