/*
 * Tests single-lambda refocusing through rendered pixels. One test uses a scene with planes at
 * known lambdas and measures sharpness and closeness to the all-in-focus picture; the others use a
 * tall picture to compare tiles with the whole render, to look for a seam, and to try extreme
 * lambdas and a one-pixel output. They all go through Render, which makes a new renderer per call,
 * so the tiles share no renderer state.
 */
#include "lfe/refocus/refocus_simple.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/foundation/noise_profile_provider.h"
#include "lfe/refocus/refocus_test_support.h"

namespace LFE {
namespace {

using RefocusTest::Defaults;

Image<Color4<float>> Render(const HexLightfield<Color4<float>>& lf, const SizeI& size, float lambda,
                            const RectangleI& tile, const ConfigurationParameters& parameters) {
  RefocusSimple renderer(size, CircularAperture(1.0f), lambda, 1.0f, SubsamplingNone, 0, 0, 0, 0);
  // The parameters must be set before the call, which reads them to choose its steps.
  renderer.Configure(parameters);
  Image<Color4<float>> out(tile.width, tile.height);
  ThreadStatusBoolPtr status(nullptr);
  renderer(lf, tile.x, tile.y, out, NoNoiseProfiles(), status);
  return out;
}

// Variance over a box of the 4-neighbour Laplacian of green, taken at a
// spacing of 2 pixels: the scene's edges, not the disk lattice's ripple
// (2.5 output pixels here) that an out-of-focus render shows.
double WideLaplacianVariance(const Image<Color4<float>>& image, const RectangleI& box) {
  // The samples reach 2 pixels beyond the box, so the box must stay at least that far from the
  // image's edges.
  double sum = 0, squares = 0;
  int n = 0;
  for (int y = box.y; y < box.y + box.height; ++y) {
    for (int x = box.x; x < box.x + box.width; ++x) {
      const double l = 4.0 * image(x, y)[1] - image(x - 2, y)[1] - image(x + 2, y)[1] - image(x, y - 2)[1] -
                       image(x, y + 2)[1];
      sum += l;
      squares += l * l;
      ++n;
    }
  }
  // Mean of the squares minus the square of the mean: values 1 and 3 give 10 / 2 - 4 = 1.
  return squares / n - (sum / n) * (sum / n);
}

double Psnr(const Image<Color4<float>>& image, const std::vector<float>& aif, int sensorWidth, const RectangleI& box) {
  return RefocusTest::PsnrAgainstAllInFocus(image, aif, sensorWidth, box);
}

TEST(RefocusSimpleTest, EachPlaneIsSharpestAndTrueAtItsOwnLambda) {
  // Two textured planes side by side before a far one.
  const RefocusTest::GeneratedPicture picture({"--width", "480", "--height", "480", "--rotation=0",
                                               "--plane=-2:rect:0.04,0.08,0.46,0.92",
                                               "--plane=1.5:rect:0.54,0.08,0.96,0.92", "--plane=4:full"});
  const std::vector<float> aif = RawTest::ReadRaster<float>(picture.stem + ".aif.f32");
  ConfigurationParameters linear = Defaults();
  // The renders are compared with the raster's own values, which the final pipeline's processing
  // would change.
  linear.BypassFinalPipeline = true;
  // 480 / 4 = 120: an output pixel stands for a block of 4 x 4 raster pixels, as the PSNR helper
  // expects.
  const SizeI size(120, 120);
  // On 120 pixels the left plane's 0.04 to 0.46 is x 4.8 to 55.2, and the box covers 14 to 49: it
  // stays clear of the plane's edges, where the far plane mixes in.
  const RectangleI left(14, 20, 36, 80), right(72, 20, 36, 80);
  const Image<Color4<float>> atLeft = Render(*picture.lf, size, -2.0f, RectangleI(0, 0, 120, 120), linear);
  const Image<Color4<float>> atRight = Render(*picture.lf, size, 1.5f, RectangleI(0, 0, 120, 120), linear);
  // Each box is compared with itself in the other render, so the texture is the same and only the
  // focus differs.
  EXPECT_GT(WideLaplacianVariance(atLeft, left), 2.0 * WideLaplacianVariance(atRight, left));
  EXPECT_GT(WideLaplacianVariance(atRight, right), 2.0 * WideLaplacianVariance(atLeft, right));
  // Measured: 38.5 dB (left, lambda -2) and 28.4 dB (right, lambda 1.5) in
  // focus, 17 to 22 dB out of it.
  EXPECT_GT(Psnr(atLeft, aif, 480, left), 35.0);
  EXPECT_GT(Psnr(atRight, aif, 480, right), 26.0);
  EXPECT_GT(Psnr(atRight, aif, 480, right), Psnr(atLeft, aif, 480, right) + 2.0);
  EXPECT_GT(Psnr(atLeft, aif, 480, left), Psnr(atRight, aif, 480, left) + 2.0);
}

class RefocusTilesTest : public RefocusTest::TallPictureTest {
 protected:
  static inline const SizeI size{120, 180};
};

TEST_F(RefocusTilesTest, TilesEqualTheWholeRenderWithoutFillOrNoiseFilter) {
  // With these two steps off, a pixel must come out the same whichever tile it is rendered in, up
  // to float rounding.
  ConfigurationParameters p = Defaults();
  p.PullPushFill = false;
  p.NoiseReduction = false;
  const Image<Color4<float>> whole = Render(*lf, size, 2.0f, RectangleI(0, 0, 120, 180), p);
  // Tiles at the top left, inside, and ending exactly at the far corner (100 + 20 = 120, 120 + 60
  // = 180), then single pixels in the two remaining corners.
  for (const RectangleI& tile : {RectangleI(0, 0, 50, 60), RectangleI(50, 60, 50, 60), RectangleI(100, 120, 20, 60),
                                 RectangleI(119, 0, 1, 1), RectangleI(0, 179, 1, 1)}) {
    SCOPED_TRACE(::testing::Message() << tile.x << "," << tile.y << " " << tile.width << "x" << tile.height);
    Image<Color4<float>> crop(tile.width, tile.height);
    whole.CopyTo(tile.x, tile.y, crop, RefocusTest::kNeverCancel);
    double worst = 0;
    const Image<Color4<float>> part = Render(*lf, size, 2.0f, tile, p);
    for (int y = 0; y < tile.height; ++y) {
      for (int x = 0; x < tile.width; ++x) {
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(double(part(x, y)[k]) - crop(x, y)[k]));
      }
    }
    EXPECT_LT(worst, 1e-5);
  }
}

TEST_F(RefocusTilesTest, DefaultTilesJoinWithoutSeams) {
  // Four 60 x 90 tiles; the step across the tile boundary against the
  // largest step between interior columns.
  Image<Color4<float>> joined(120, 180);
  for (int ty = 0; ty < 2; ++ty) {
    for (int tx = 0; tx < 2; ++tx) {
      const Image<Color4<float>> part = Render(*lf, size, 2.0f, RectangleI(60 * tx, 90 * ty, 60, 90), Defaults());
      part.CopyTo(RectangleI(0, 0, 60, 90), joined, RectangleI(60 * tx, 90 * ty, 60, 90), RefocusTest::kNeverCancel);
    }
  }
  // Mean absolute step in green from column x - 1 to column x. The left tiles end at column 59, so
  // columnStep(60) is the step across the boundary.
  const auto columnStep = [&](int x) {
    double sum = 0;
    for (int y = 0; y < 180; ++y) sum += std::fabs(double(joined(x, y)[1]) - joined(x - 1, y)[1]);
    return sum / 180;
  };
  double interior = 0;
  // Leaves out 10 columns at either side, and the boundary itself, which would otherwise be
  // compared with its own value.
  for (int x = 10; x < 110; ++x) {
    if (x != 60) interior = std::max(interior, columnStep(x));
  }
  EXPECT_LE(columnStep(60), interior);
}

TEST_F(RefocusTilesTest, LambdasFromOutsideGiveBlackTiles) {
  for (float lambda : {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f}) {
    // The whole image and its last pixel alone.
    for (const RectangleI& tile : {RectangleI(0, 0, 120, 180), RectangleI(119, 179, 1, 1)}) {
      const Image<Color4<float>> out = Render(*lf, size, lambda, tile, Defaults());
      for (int y = 0; y < out.Height(); ++y) {
        // A NaN would fail here too, since it equals nothing.
        for (int x = 0; x < out.Width(); ++x) ASSERT_EQ(out(x, y)[1], 0.0f) << lambda;
      }
    }
  }
  // The smallest output, at an ordinary lambda: its value is left open, but it must not be NaN or
  // infinite.
  const Image<Color4<float>> dot = Render(*lf, SizeI(1, 1), 0.5f, RectangleI(0, 0, 1, 1), Defaults());
  EXPECT_TRUE(std::isfinite(dot(0, 0)[1]));
}

}  // namespace
}  // namespace LFE
