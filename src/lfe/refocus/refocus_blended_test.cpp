/*
 * Checks the blended refocus by comparing its pictures with references whose relation to them is
 * known. A constant depth must reproduce the fast refocus with one kernel choice, tiles must match
 * cut-outs of the whole render, and switches such as depth awareness or grain normalisation must
 * change pixels in one region and leave another alone. The helpers build a synthetic depth state,
 * render through a fresh renderer and reduce two images to a largest difference, a PSNR or a
 * sharpness figure. The last test runs the real depth estimation on a generated scene instead of a
 * hand-made depth map.
 */
#include "lfe/refocus/refocus_blended.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/noise_profile_provider.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "lfe/refocus/depth_map_state.h"
#include "lfe/refocus/depth_test_support.h"
#include "lfe/refocus/refocus_simple.h"
#include "lfe/refocus/refocus_test_support.h"

namespace LFE {
namespace {

using test::never;

using RefocusTest::Defaults;

// A stored-depth state of w x h whose depth is depth(x, y), full confidence.
template <class Depth>
std::unique_ptr<DepthMapState> DepthState(int w, int h, Depth depth) {
  // The map may be far coarser than the output. The depth functor receives map columns and rows,
  // not output pixels, so the tests below convert between the two.
  auto state = std::make_unique<DepthMapState>(w, h, -10.0f, 10.0f);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      (*state->depthMap)(x, y).v = depth(x, y);
      (*state->confidenceMap)(x, y).v = 1.0f;
    }
  }
  return state;
}

// The tile is given in output pixels of a picture of the given size, and the result has the tile's
// size. A new renderer per call keeps the pipeline filters of one case from reaching the next,
// which matters because rendering changes them.
Image<Color4<float>> Blended(const HexLightfield<Color4<float>>& lf, const DepthMapState& depth, const SizeI& size,
                             float lambda, const RectangleI& tile, const ConfigurationParameters& p,
                             bool depthAware = false) {
  RefocusBlended renderer(size, CircularAperture(1.0f), lambda);
  renderer.Configure(p);
  renderer.setDepthAwareness(depthAware);
  Image<Color4<float>> out(tile.width, tile.height);
  renderer(lf, depth, tile.x, tile.y, out, NoNoiseProfiles(), never);
  return out;
}

// Serves as the reference: the same aperture, lambda and configuration, but one reconstruction for
// the whole picture. In the cases below, filterChoice 1 stands for the in-focus kernels and 0 for
// the out-of-focus ones.
Image<Color4<float>> Fast(const HexLightfield<Color4<float>>& lf, const SizeI& size, float lambda, float filterChoice,
                          const ConfigurationParameters& p) {
  RefocusSimple renderer(size, CircularAperture(1.0f), lambda, filterChoice, SubsamplingNone, 0, 0, 0, 0);
  renderer.Configure(p);
  Image<Color4<float>> out(size);
  renderer(lf, out, NoNoiseProfiles(), never);
  return out;
}

// The largest difference of the colour channels over pixels (x0, y0) on.
double MaxDifference(const Image<Color4<float>>& a, const Image<Color4<float>>& b, int x0 = 0, int y0 = 0) {
  // The loops run over the size of a, so b must cover that area shifted by (x0, y0). This lets a
  // tile be compared with its place in the whole render without cutting it out first.
  double worst = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(double(a(x, y)[k]) - b(x0 + x, y0 + y)[k]));
    }
  }
  return worst;
}

// The light field lf comes from the base fixture. The output is deliberately not square, so
// exchanged x and y or width and height would show up in the comparisons.
class RefocusBlendedTest : public RefocusTest::TallPictureTest {
 protected:
  static inline const SizeI size{120, 180};
  static constexpr float kLambda = 2.0f;
};

TEST_F(RefocusBlendedTest, AFlatDepthGivesOneReconstructionWhole) {
  // Near lambda the mask is 1 (the in-focus reconstruction), far from it or
  // unknown 0 (the out-of-focus one); smoothing keeps a constant mask
  // constant, so the blend is the fast refocus with that kernel choice.
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float depth;
    int side;  // of the depth map
    float filterChoice;
    bool skipInFocus;
    bool depthAware;
  };
  // The depth-aware rows beyond lambda and before it both expect the plain out-of-focus result:
  // with a constant depth there is no nearer content to hold back. The one by one maps check that
  // scaling a single cell to the whole output also gives a constant mask.
  const Case cases[] = {
      {"at lambda", kLambda, 24, 1.0f, false, false},
      {"within 0.75", kLambda + 0.7f, 24, 1.0f, false, false},
      {"one by one", kLambda, 1, 1.0f, false, false},
      {"in focus, no in-focus filter", kLambda, 24, 1.0f, true, false},
      {"far", kLambda + 5.0f, 24, 0.0f, false, false},
      {"far, depth aware", kLambda + 5.0f, 24, 0.0f, false, true},
      {"near, depth aware", kLambda - 5.0f, 24, 0.0f, false, true},
      {"no depth (9999)", 9999.0f, 24, 0.0f, false, false},
      {"not a number", std::numeric_limits<float>::quiet_NaN(), 24, 0.0f, false, false},
      {"not a number, depth aware", std::numeric_limits<float>::quiet_NaN(), 24, 0.0f, false, true},
      {"infinite", inf, 24, 0.0f, false, false},
      {"minus infinite", -inf, 1, 0.0f, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigurationParameters p = Defaults();
    p.SplatProjection = c.skipInFocus;
    // A side of 24 gives a 24 x 36 map, the 2:3 shape of the 120 x 180 output, so a map cell
    // covers 5 x 5 output pixels.
    const auto depth = DepthState(c.side, c.side == 1 ? 1 : c.side * 3 / 2, [&](int, int) { return c.depth; });
    const Image<Color4<float>> blended =
        Blended(*lf, *depth, size, kLambda, RectangleI(0, 0, 120, 180), p, c.depthAware);
    const Image<Color4<float>> fast = Fast(*lf, size, kLambda, c.filterChoice, p);
    // The depth-aware filter forms its sums in its own order.
    EXPECT_LT(MaxDifference(blended, fast), c.depthAware ? 1e-3 : 1e-5);
  }
}

// Tiles can match the whole only if no step reads beyond the tile's work region, and
// PipelineSupportWidth does not count the noise filter's reach. The depth ramp starts at -3 in map
// column 0, reaches lambda = 2 in column 20 and ends at 4.25 in column 29. A column is 4 output
// pixels wide, so the sharpest part lies near x = 80.
TEST_F(RefocusBlendedTest, TilesEqualTheWholeRenderWithoutFillSmoothingOrNoiseFilter) {
  ConfigurationParameters p = Defaults();
  p.PullPushFill = false;
  p.SmoothFocusMask = false;
  p.NoiseReduction = false;
  // A depth ramp across the picture: the mask runs from 0 through 1 to 0.
  const auto depth = DepthState(30, 45, [](int x, int) { return -3.0f + 0.25f * static_cast<float>(x); });
  for (const bool depthAware : {false, true}) {
    const Image<Color4<float>> whole = Blended(*lf, *depth, size, kLambda, RectangleI(0, 0, 120, 180), p, depthAware);
    // The tiles cover the top left corner, the interior, the bottom right corner (100 + 20 = 120,
    // 120 + 60 = 180) and two single pixels in the remaining corners, where the work region meets
    // the picture's edges.
    for (const RectangleI& tile : {RectangleI(0, 0, 50, 60), RectangleI(50, 60, 50, 60), RectangleI(100, 120, 20, 60),
                                   RectangleI(119, 0, 1, 1), RectangleI(0, 179, 1, 1)}) {
      SCOPED_TRACE(::testing::Message() << (depthAware ? "depth aware " : "") << tile.x << "," << tile.y << " "
                                        << tile.width << "x" << tile.height);
      EXPECT_LT(MaxDifference(Blended(*lf, *depth, size, kLambda, tile, p, depthAware), whole, tile.x, tile.y), 1e-5);
    }
  }
}

// Without mask smoothing the blend weights do not depend on the guide, and the bypass leaves out
// noise reduction, sharpening, tone and gamma. What differs between the two renders is then the
// depth-aware filter itself.
TEST_F(RefocusBlendedTest, DepthAwarenessKeepsNearerSharpContentOutOfFartherBlur) {
  // Left half in focus at lambda, right half 5 behind it: the right half's
  // pixels next to the step no longer take the left half's colours, while
  // pixels far from the step blur as before.
  ConfigurationParameters p = Defaults();
  p.SmoothFocusMask = false;
  p.BypassFinalPipeline = true;
  const auto depth = DepthState(30, 45, [](int x, int) { return x < 15 ? kLambda : kLambda + 5.0f; });
  const RectangleI whole(0, 0, 120, 180);
  const Image<Color4<float>> plain = Blended(*lf, *depth, size, kLambda, whole, p, false);
  const Image<Color4<float>> aware = Blended(*lf, *depth, size, kLambda, whole, p, true);
  // The depth step lies at map column 15 of 30, which is output x = 60. The strips cover x = 61 to
  // 66 just right of it, 95 to 114 well inside the blurred half, and 5 to 24 well inside the sharp
  // half.
  Image<Color4<float>> nearStep(6, 100), farRight(20, 100), farLeft(20, 100);
  aware.CopyTo(61, 40, nearStep, never);
  aware.CopyTo(95, 40, farRight, never);
  aware.CopyTo(5, 40, farLeft, never);
  EXPECT_GT(MaxDifference(nearStep, plain, 61, 40), 1e-3);
  EXPECT_LT(MaxDifference(farRight, plain, 95, 40), 1e-5);
  EXPECT_LT(MaxDifference(farLeft, plain, 5, 40), 1e-5);
}

TEST_F(RefocusBlendedTest, GrainNormalisationChangesOnlyTheOutOfFocusPart) {
  ConfigurationParameters p = Defaults();
  p.NormalizeGrain = true;
  p.BypassFinalPipeline = true;
  // Copied after the bypass is set, so the two configurations differ in the grain switch alone.
  ConfigurationParameters plain = p;
  plain.NormalizeGrain = false;
  const RectangleI whole(0, 0, 120, 180);
  const auto inFocus = DepthState(24, 36, [](int, int) { return kLambda; });
  EXPECT_LT(MaxDifference(Blended(*lf, *inFocus, size, kLambda, whole, p),
                          Blended(*lf, *inFocus, size, kLambda, whole, plain)),
            1e-5);
  const auto far = DepthState(24, 36, [](int, int) { return kLambda + 5.0f; });
  EXPECT_GT(MaxDifference(Blended(*lf, *far, size, kLambda, whole, p), Blended(*lf, *far, size, kLambda, whole, plain)),
            1e-4);
}

TEST_F(RefocusBlendedTest, AStateWithoutADepthMapIsRefusedAndAnOutOfRangeLambdaGivesBlack) {
  DepthMapState empty(0, 0, -10.0f, 10.0f);
  Image<Color4<float>> out(120, 180);
  RefocusBlended renderer(size, CircularAperture(1.0f), kLambda);
  // The exception is caught by hand because the test compares its exact text; the failure after
  // the call reports a render that did not throw.
  try {
    renderer(*lf, empty, out, NoNoiseProfiles(), never);
    ADD_FAILURE() << "an empty depth map was rendered";
  } catch (const LightfieldException& e) {
    EXPECT_STREQ(e.what(), "Buffer size mismatch (0010)");
  }
  const auto depth = DepthState(24, 36, [](int, int) { return kLambda; });
  // One value fails the finiteness test of RenderableLambda, the other is finite but far too large
  // for the 120 x 180 output.
  for (const float lambda : {std::numeric_limits<float>::quiet_NaN(), 1e9f}) {
    SCOPED_TRACE(lambda);
    RefocusBlended wild(size, CircularAperture(1.0f), lambda);
    // The pixel is made non-zero first, so reading 0 afterwards proves that the render wrote black
    // and did not merely leave the image as it was.
    out(3, 4) = Color4<float>(1.0f);
    wild(*lf, *depth, out, NoNoiseProfiles(), never);
    EXPECT_EQ(out(3, 4)[0], 0.0f);
  }
}

// OpenCV's variance of the Laplacian of green over a box.
double LaplacianVariance(const Image<Color4<float>>& image, const RectangleI& box) {
  cv::Mat green(box.height, box.width, CV_32F);
  for (int y = 0; y < box.height; ++y) {
    for (int x = 0; x < box.width; ++x) green.at<float>(y, x) = image(box.x + x, box.y + y)[1];
  }
  // The float output keeps the negative responses. Finer detail gives a larger spread of the
  // Laplacian, so blur lowers the result. OpenCV returns the standard deviation, hence the square
  // below.
  cv::Mat laplacian;
  cv::Laplacian(green, laplacian, CV_32F);
  cv::Scalar mean, deviation;
  cv::meanStdDev(laplacian, mean, deviation);
  return deviation[0] * deviation[0];
}

// PSNR (peak 1) of a box of `a` against the same box of `b`.
double Psnr(const Image<Color4<float>>& a, const Image<Color4<float>>& b, const RectangleI& box) {
  double squares = 0;
  for (int y = box.y; y < box.y + box.height; ++y) {
    for (int x = box.x; x < box.x + box.width; ++x) {
      for (int k = 0; k < 3; ++k) squares += std::pow(double(a(x, y)[k]) - b(x, y)[k], 2);
    }
  }
  // The mean is taken over pixels and three colour channels. A mean squared error of 0.0001 gives
  // 10 log10(10000) = 40 dB, the bound used below; identical boxes give infinity, which also
  // passes.
  return 10.0 * std::log10(1.0 / (squares / (3.0 * box.width * box.height)));
}

TEST(RefocusBlendedSceneTest, TheFocusedPlaneStaysSharpAndTheOtherIsSmoothed) {
  // Two textured planes side by side before a far one, with the depth map
  // the estimation gives them.
  const RefocusTest::GeneratedPicture picture({"--width", "480", "--height", "480", "--rotation=0",
                                               "--plane=-2:rect:0.04,0.08,0.46,0.92",
                                               "--plane=1.5:rect:0.54,0.08,0.96,0.92", "--plane=4:full"});
  const DepthMapAlgorithm algorithm(picture.lf->Model(), picture.lf->Logic(), DepthTest::SomeRawInfo());
  const std::unique_ptr<DepthMapState> depth =
      algorithm.ComputeDepthMapState(*picture.lf, NoNoiseProfiles(), nullptr, never);
  ConfigurationParameters linear = Defaults();
  linear.BypassFinalPipeline = true;
  const SizeI size(120, 120);
  // Both boxes lie inside their planes: 0.04 to 0.46 of 120 pixels is about 5 to 55 and the left
  // box spans 14 to 49, while 0.54 to 0.96 is about 65 to 115 and the right box spans 72 to 107.
  // Plane edges therefore stay out of the figures.
  const RectangleI left(14, 20, 36, 80), right(72, 20, 36, 80);
  // Lambda -2 is the left plane's depth, which leaves the right plane 3.5 away and out of focus.
  const Image<Color4<float>> blended = Blended(*picture.lf, *depth, size, -2.0f, RectangleI(0, 0, 120, 120), linear);
  const Image<Color4<float>> fast = Fast(*picture.lf, size, -2.0f, 1.0f, linear);
  const double psnr = Psnr(blended, fast, left);
  RecordProperty("in_focus_psnr_db", std::to_string(psnr));
  EXPECT_GT(psnr, 40.0);
  const double smoothed = LaplacianVariance(blended, right);
  const double sharp = LaplacianVariance(fast, right);
  RecordProperty("out_of_focus_laplacian_ratio", std::to_string(smoothed / sharp));
  // The reference uses the in-focus kernels everywhere, so the ratio measures how much detail the
  // out-of-focus kernels remove from the same content.
  EXPECT_LT(smoothed, 0.8 * sharp);
}

}  // namespace
}  // namespace LFE
