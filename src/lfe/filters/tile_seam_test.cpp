// Tiled renderers grow each tile by half the support width of the filters
// they chain, filter the grown tile and keep its middle. That is only seamless
// when SupportWidth covers the whole footprint of a filter: these tests apply
// filters whole and in four tiles and compare.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "lfe/filters/bilateral_filter.h"
#include "lfe/filters/test_images.h"
#include "lfe/filters/unsharp_mask.h"
#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/thread_status_test_support.h"

namespace LFE {
namespace {

using test::never;
using ImageFilter = std::function<void(const Image<Color4<float>>&, Image<Color4<float>>&)>;

// The image filtered in four tiles, each grown by `border` pixels (within
// the image), filtered on its own and cropped back.
Image<Color4<float>> InFourTiles(const Image<Color4<float>>& src, int border, const ImageFilter& filter) {
  const int w = src.Width();
  const int h = src.Height();
  Image<Color4<float>> out(w, h);
  const int xs[] = {0, w / 2, w};
  const int ys[] = {0, h / 2, h};
  for (int ty = 0; ty < 2; ++ty) {
    for (int tx = 0; tx < 2; ++tx) {
      const RectangleI tile(xs[tx], ys[ty], xs[tx + 1] - xs[tx], ys[ty + 1] - ys[ty]);
      const int x0 = std::max(0, tile.x - border);
      const int y0 = std::max(0, tile.y - border);
      const int x1 = std::min(w, tile.EndX() + border);
      const int y1 = std::min(h, tile.EndY() + border);
      Image<Color4<float>> grown(x1 - x0, y1 - y0);
      src.CopyTo(RectangleI(x0, y0, x1 - x0, y1 - y0), grown, grown.Rect(), never);
      Image<Color4<float>> filtered(grown.Width(), grown.Height());
      filter(grown, filtered);
      filtered.CopyTo(RectangleI(tile.x - x0, tile.y - y0, tile.width, tile.height), out, tile, never);
    }
  }
  return out;
}

float MaxSeamDifference(const Image<Color4<float>>& a, const Image<Color4<float>>& b) {
  float worst = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(a(x, y)[c] - b(x, y)[c]));
    }
  }
  return worst;
}

// Whole against tiled with the filter's own support width, and with a
// narrower one that leaves seams.
void ExpectSeamlessOnlyWithTheTrueWidth(const ImageFilter& filter, int supportWidth, int tooNarrow) {
  const Image<Color4<float>> src = test::RandomImage<Color4<float>>(46, 38, 21);
  Image<Color4<float>> whole(46, 38);
  filter(src, whole);
  EXPECT_LT(MaxSeamDifference(whole, InFourTiles(src, supportWidth / 2, filter)), 1e-5f);
  EXPECT_GT(MaxSeamDifference(whole, InFourTiles(src, tooNarrow / 2, filter)), 1e-3f);
}

TEST(TileSeamTest, UnsharpMaskTilesJoinWhenGrownByHalfItsSupport) {
  for (float radius : {1.0f, 2.2f}) {
    SCOPED_TRACE(radius);
    const UnsharpMaskImage sharpen(UnsharpMask(radius, 1.5f, 0.0f), false);
    // ceil(2.6 radius) counts only one side of the blur.
    ExpectSeamlessOnlyWithTheTrueWidth([&](const auto& in, auto& out) { sharpen(in, out, never); },
                                       sharpen.SupportWidth(), static_cast<int>(std::ceil(radius * 2.6f)));
  }
}

TEST(TileSeamTest, IteratedBilateralTilesJoinWhenGrownByHalfItsSupport) {
  for (int iterations : {2, 3}) {
    SCOPED_TRACE(iterations);
    const BilateralFilter f(GaussianFunction(1.0f, 2.6f), GaussianFunction(0.5f, 2.6f), GaussianFunction(0.8f, 2.6f),
                            GaussianFunction(0.5f, 2.6f), iterations);
    const BilaterallyFilterImage bilateral(f);
    // One iteration's footprint, [-2, 2].
    ExpectSeamlessOnlyWithTheTrueWidth([&](const auto& in, auto& out) { bilateral(in, out, never); },
                                       bilateral.SupportWidth(), 5);
  }
}

}  // namespace
}  // namespace LFE
