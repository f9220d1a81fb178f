#include "lfe/filters/glass_post_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lfe/filters/post_filter_test_support.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/test_support.h"

namespace LFE {
namespace {

using test::FlatDepth;
using test::RandomRgb;

TEST(GlassPostFilterTest, SeedIsTheTruncatedScaledFirstDepth) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float d0;
    std::uint32_t seed;
  };
  // 4e7 · 100 + 71 is 4e9 in single precision, above the 32-bit signed
  // range but kept whole; 1e30 saturates the 64-bit integer.
  for (const Case c : {Case{0.0f, 71}, Case{1.5f, 221}, Case{-1.5f, 221}, Case{0.004f, 71}, Case{4e7f, 4000000000u},
                       Case{1e30f, 0xFFFFFFFFu}, Case{kNaN, 71}, Case{kInf, 71}, Case{-kInf, 71}}) {
    SCOPED_TRACE(testing::Message() << "d0 = " << c.d0);
    EXPECT_EQ(GlassPostFilter::SeedFor(c.d0), c.seed);
  }
}

TEST(GlassPostFilterTest, SameDepthMapGivesTheSameGlassInStackAndPreview) {
  ThreadStatusBoolPtr never(nullptr);
  const GlassPostFilter filter;
  Image<Color1<float>> depth = FlatDepth(40, 30, 12.0f);
  const auto source = RandomRgb(40, 30, 4);
  PostFilterImages first{test::CloneStack({source})};
  std::vector<float> lambdas{1.0f};
  filter(depth, lambdas, first, never, nullptr);
  EXPECT_FALSE(test::SamePixels(*first[0], *source));

  PostFilterImages stack{source};
  const auto preview = filter.preview(depth, lambdas, stack, 1.0f, never, nullptr);
  ASSERT_TRUE(preview);
  EXPECT_TRUE(test::SamePixels(*preview, *first[0]));
  EXPECT_TRUE(test::SamePixels(*stack[0], *RandomRgb(40, 30, 4)));  // the stack's own image stays

  // Another first pixel seeds another surface.
  depth(0, 0).v = 13.0f;
  PostFilterImages second{test::CloneStack({source})};
  filter(depth, lambdas, second, never, nullptr);
  EXPECT_FALSE(test::SamePixels(*second[0], *first[0]));
}

TEST(GlassPostFilterTest, DepthsBelowLambdaPlusTwoNeverMove) {
  // Left half just short of the threshold, right half 10 past it; the depth
  // map has the image's size, so it is not smoothed.
  ThreadStatusBoolPtr never(nullptr);
  Image<Color1<float>> depth = FlatDepth(60, 40, 6.99f);
  for (int y = 0; y < 40; ++y) {
    for (int x = 30; x < 60; ++x) depth(x, y).v = 15.0f;
  }
  const auto source = RandomRgb(60, 40, 5);
  PostFilterImages images = test::CloneStack({source});
  std::vector<float> lambdas{5.0f};
  GlassPostFilter()(depth, lambdas, images, never, nullptr);
  int moved = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 60; ++x) {
      if (x < 30) {
        ASSERT_EQ((*images[0])(x, y), (*source)(x, y)) << x << ", " << y;
      } else {
        moved += !((*images[0])(x, y) == (*source)(x, y));
      }
    }
  }
  EXPECT_GT(moved, 20);
  // The last row and column are never changed.
  for (int x = 0; x < 60; ++x) EXPECT_EQ((*images[0])(x, 39), (*source)(x, 39));
  for (int y = 0; y < 40; ++y) EXPECT_EQ((*images[0])(59, y), (*source)(59, y));
}

TEST(GlassPostFilterTest, SlaveRefusesAnUnknownKind) {
  ThreadStatusBoolPtr never(nullptr);
  const GlassPostFilter filter;
  PostFilterImage image(2, 2);
  const Image<Color1<float>> map = FlatDepth(2, 2, 0.0f);
  GlassPostFilterSlave slave(filter, 5, image, map, map, 0.0f, 0.0f, 0.0f);
  ExpectEngineError([&] { slave.Run(never); }, Msg::kInvalidTaskType);
}

}  // namespace
}  // namespace LFE
