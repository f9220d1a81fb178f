/*
 * Checks a separable blur in which some neighbours are counted with the centre pixel's colour
 * instead of their own, depending on coverage, focus and depth. The first test works out one pixel
 * by hand for a table of settings. The second compares whole images with the plain separable
 * filter and an in-place run with one into a fresh image. The last covers one-tap kernels, the
 * support width and calls that must be refused without writing anything.
 */
#include "lfe/filters/depth_aware_filter.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "lfe/filters/test_images.h"
#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/test_support.h"

namespace LFE {
namespace {

using test::RandomImage;

RasterFunctionI Weights(std::vector<float> w, int first) {
  return RasterFunctionI(w.data(), static_cast<int>(w.size()), first);
}

// Pixel 2 of a row of five filtered with taps 1, 2, 4 at -1, 0, 1 across and
// one tap down: which neighbours lend their colour.
TEST(DepthAwareSpatiallyFilterImageTest, SharpNearerNeighboursCountWithTheCentresColour) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float lambda = 1.0f;
  struct Case {
    const char* name;
    float coverage, focus, depth;  // of pixel 2
    float leftFocus, leftDepth;    // of pixel 1
    float rightFocus, rightDepth;  // of pixel 3
    bool leftOwn, rightOwn;        // counted with pixel 2's colour
  };
  // Several rows sit on a limit to fix which side it belongs to. A centre focus of 0.5 already
  // gives the plain blur, and a neighbour at 0.5 is sharp while one at 0.49 is not. Coverage 0.05
  // takes part and 0.04 does not. A neighbour nearer by exactly 3 (9 - 6) keeps its own colour,
  // one nearer by 3.1 (9 - 5.9) does not. A neighbour with NaN focus and depth is expected to take
  // the centre's colour.
  const Case cases[] = {
      {"no coverage: plain blur", 0.04f, 0.0f, 9.0f, 1.0f, 2.0f, 1.0f, 2.0f, false, false},
      {"in focus: plain blur", 1.0f, 0.5f, 9.0f, 1.0f, 2.0f, 1.0f, 2.0f, false, false},
      {"depth at lambda: plain blur", 1.0f, 0.0f, 1.0f, 1.0f, -5.0f, 1.0f, -5.0f, false, false},
      {"NaN depth: plain blur", 1.0f, 0.0f, nan, 1.0f, -5.0f, 1.0f, -5.0f, false, false},
      {"sharp neighbours far nearer", 1.0f, 0.4f, 9.0f, 0.5f, 5.9f, 0.9f, 2.0f, true, true},
      {"sharp but within 3", 1.0f, 0.0f, 9.0f, 0.5f, 6.0f, 1.0f, 7.0f, false, false},
      {"blurred neighbours", 1.0f, 0.0f, 9.0f, 0.49f, 2.0f, 0.0f, -9.0f, false, false},
      {"coverage at the threshold", 0.05f, 0.0f, 9.0f, 0.5f, 2.0f, 0.7f, 9.0f, true, false},
      {"NaN neighbour", 1.0f, 0.0f, 9.0f, nan, nan, 1.0f, 2.0f, true, true},
  };
  // The outer taps differ, so a kernel applied mirrored would give a different sum.
  const RasterFunctionI across = Weights({1, 2, 4}, -1);
  const RasterFunctionI one = Weights({1}, 0);
  const DepthAwareSpatiallyFilterImage filter(across, one);
  ThreadStatusBoolPtr never(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image<Color4<float>> src(5, 1);
    Image<Color1<float>> focus(5, 1);
    Image<Color1<float>> depth(5, 1);
    for (int x = 0; x < 5; ++x) {
      // Every channel changes at its own rate from pixel to pixel, so a colour taken from the
      // wrong neighbour shows. Channel 3 is the coverage.
      src(x, 0) = Color4<float>(10.0f * x, 1.0f + x, -2.0f * x, 1.0f);
      focus(x, 0) = Color1<float>(0.0f);
      depth(x, 0) = Color1<float>(0.0f);
    }
    // Coverage is filtered like the colours: in the first row channel 3 should become (1 + 2 *
    // 0.04 + 4) / 7, about 0.726.
    src(2, 0)[3] = c.coverage;
    focus(2, 0) = Color1<float>(c.focus);
    depth(2, 0) = Color1<float>(c.depth);
    focus(1, 0) = Color1<float>(c.leftFocus);
    depth(1, 0) = Color1<float>(c.leftDepth);
    focus(3, 0) = Color1<float>(c.rightFocus);
    depth(3, 0) = Color1<float>(c.rightDepth);
    Image<Color4<float>> dst(5, 1);
    filter(src, dst, focus, depth, lambda, never);
    // A replaced neighbour keeps its weight, so the divisor stays 7. With coverage at the
    // threshold only the left one is replaced, and channel 0 becomes (20 + 2 * 20 + 4 * 30) / 7,
    // about 25.7.
    const Color4<float> left = c.leftOwn ? src(2, 0) : src(1, 0);
    const Color4<float> right = c.rightOwn ? src(2, 0) : src(3, 0);
    const Color4<float> want = (left * 1.0f + src(2, 0) * 2.0f + right * 4.0f) * (1.0f / 7.0f);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(dst(2, 0)[k], want[k], 1e-5f) << "channel " << k;
  }
}

TEST(DepthAwareSpatiallyFilterImageTest, WithoutRestrictionsItIsTheSeparableFilter) {
  const GaussianFunction g(1.1f, 2.6f);
  const TentFunction t(5.0f);
  const Image<Color4<float>> src = RandomImage<Color4<float>>(21, 13, 2);
  // Focus 1 puts every centre above the 0.5 limit, so the random depths must have no effect.
  const Image<Color1<float>> focus = test::ConstantImage<Color1<float>>(21, 13, 1.0f);
  const Image<Color1<float>> depth = RandomImage<Color1<float>>(21, 13, 3, 0, 0.0f, 10.0f);
  Image<Color4<float>> dst(21, 13);
  Image<Color4<float>> plain(21, 13);
  ThreadStatusBoolPtr never(nullptr);
  DepthAwareSpatiallyFilterImage(g, t)(src, dst, focus, depth, 0.5f, never);
  SpatiallyFilterImage(g, t)(src, plain, never);
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < 21; ++x) {
      for (int k = 0; k < 4; ++k) ASSERT_NEAR(dst(x, y)[k], plain(x, y)[k], 2e-6f) << x << ", " << y;
    }
  }
  // In place gives the same, restricted or not.
  const Image<Color1<float>> blurry = test::ConstantImage<Color1<float>>(21, 13, 0.0f);
  Image<Color4<float>> fresh(21, 13);
  DepthAwareSpatiallyFilterImage(g, t)(src, fresh, blurry, depth, 0.5f, never);
  // Copying an Image gives another handle on the same pixels, so the in-place run needs a clone to
  // leave src intact.
  Image<Color4<float>> image = *std::unique_ptr<Image<Color4<float>>>(src.Clone());
  DepthAwareSpatiallyFilterImage(g, t)(image, image, blurry, depth, 0.5f, never);
  for (int y = 0; y < 13; ++y) {
    // Equality is exact: a result written before a later pixel had read its source value would
    // show here.
    for (int x = 0; x < 21; ++x) ASSERT_EQ(image(x, y), fresh(x, y)) << x << ", " << y;
  }
}

TEST(DepthAwareSpatiallyFilterImageTest, OneTapKernelsCopyAndBadSettingsAreRefused) {
  ThreadStatusBoolPtr never(nullptr);
  const Image<Color4<float>> src = RandomImage<Color4<float>>(6, 4, 1);
  const Image<Color1<float>> focus = RandomImage<Color1<float>>(6, 4, 2);
  const Image<Color1<float>> depth = RandomImage<Color1<float>>(6, 4, 3);
  Image<Color4<float>> dst(6, 4);
  // The single tap weighs 3, yet the pixels must come out unchanged to the bit, so its weight has
  // to drop out.
  DepthAwareSpatiallyFilterImage(Weights({3}, 0))(src, dst, focus, depth, 0.0f, never);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ(dst(x, y), src(x, y));
  }
  // Three taps across and five down report 5, the larger of the two.
  EXPECT_EQ(DepthAwareSpatiallyFilterImage(Weights({1, 1, 1}, -1), Weights({1, 1, 1, 1, 1}, -2)).SupportWidth(), 5);

  // Each wrong image is one short in one dimension only, so the width and the height checks are
  // each needed for a case to pass.
  const Image<Color1<float>> narrow = RandomImage<Color1<float>>(5, 4, 4);
  const Image<Color1<float>> shorter = RandomImage<Color1<float>>(6, 3, 4);
  Image<Color4<float>> small(6, 3);
  const DepthAwareSpatiallyFilterImage fine(Weights({1, 2, 1}, -1));
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* text;
  };
  // Taps at -1 and 0 have no middle one. The filter is built outside the checked call, so the
  // refusal is expected when it runs, not when it is constructed.
  const DepthAwareSpatiallyFilterImage even(Weights({1, 1}, -1), Weights({1}, 0));
  const Case cases[] = {
      {"even kernel", [&] { even(src, dst, focus, depth, 0, never); }, "Invalid filter setting (0026)"},
      {"small destination", [&] { fine(src, small, focus, depth, 0, never); }, "Buffer size mismatch (0010)"},
      {"narrow focus map", [&] { fine(src, dst, narrow, depth, 0, never); }, "Buffer size mismatch (0010)"},
      {"short depth map", [&] { fine(src, dst, focus, shorter, 0, never); }, "Buffer size mismatch (0010)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // dst still holds the copy made above, so a write made before the refusal would show against
    // this clone.
    const std::unique_ptr<Image<Color4<float>>> before(dst.Clone());
    ExpectEngineError(c.call, c.text);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) EXPECT_EQ(dst(x, y), (*before)(x, y));
    }
  }
}

}  // namespace
}  // namespace LFE
