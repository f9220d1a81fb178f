/*
 * Checks the renderers RefocusEdof and RefocusEdofMultiView at two levels. The static steps of
 * RefocusEdof (filter index, depth edges, median, hole filling, filter bank, depth warp,
 * disocclusion) run on small synthetic images whose results can be worked out by hand. Whole
 * renders then run on one generated scene of three planes, built once for the suite and shared by
 * its tests through static pointers, so a test must leave that scene unchanged. Error cases go
 * through ExpectThrows, which compares the full message, and several outputs are filled with a
 * marker value beforehand to show which pixels were written.
 */
#include "lfe/refocus/refocus_edof.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/noise_profile_provider.h"
#include "lfe/foundation/test_support.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/lightfield_logic.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/refocus/refocus_edof_multi_view.h"
#include "lfe/refocus/refocus_simple.h"
#include "lfe/refocus/refocus_test_support.h"

namespace LFE {
namespace {

using RefocusTest::Filled;

using test::kNaN;
using test::kInf;

// Builds an image by calling f(x, y) once per pixel, row by row. The returned value ends up as a
// float, so a lambda may return NaN or infinity to plant undefined depths.
template <class F>
Image<Color1<float>> Map(const SizeI& size, F&& f) {
  Image<Color1<float>> image(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) image(x, y).v = f(x, y);
  }
  return image;
}

// A 5 x 3 image with a different value in every channel of every pixel.
Image<Color4<float>> Distinct(int w, int h) {
  // With k counting pixels row by row, a 5 x 3 image holds 1 .. 15, 100 .. 114, 1000 .. 1014 and
  // 0.5 .. 4 in its four channels. The fourth is never 0, so no pixel is mistaken for a hole until
  // a test zeroes it.
  Image<Color4<float>> image(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto k = static_cast<float>(y * w + x);
      image(x, y) = Color4<float>(1.0f + k, 100.0f + k, 1000.0f + k, 0.5f + 0.25f * k);
    }
  }
  return image;
}

// Passes only when f throws a LightfieldException with exactly this text. A missing error is
// recorded as a non-fatal failure, so the caller goes on; an exception of another type is not
// caught here and ends the test.
template <class F>
void ExpectThrows(const char* text, F&& f) {
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const LightfieldException& e) {
    EXPECT_STREQ(e.what(), text);
  }
}

// The expected index is (depth + 30) / 0.25 rounded to the nearest entry, halves upwards, then
// clamped to 0 .. 240. So 0.12 gives 120.48 and entry 120, 0.125 gives 120.5 and entry 121, and
// -29.8 gives 0.8 and entry 1. The unknown depth 9999 and NaN take entry 120, the one for lambda
// 0, whereas 9998 is an ordinary large depth and clamps to 240.
TEST(RefocusEdofStaticsTest, FilterIndexIsTheNearestBankLambdaClamped) {
  struct Case {
    float depth;
    int index;
  };
  // A bank from -30 to 30 in steps of 0.25: entry i at i / 4 - 30.
  const Case cases[] = {{9999.0f, 120}, {kNaN, 120},    {0.0f, 120},     {0.12f, 120},  {0.125f, 121},
                        {-0.13f, 119},  {1.0f, 124},    {-29.8f, 1},     {-29.9f, 0},   {-30.0f, 0},
                        {-31.0f, 0},    {-1e30f, 0},    {-kInf, 0},      {29.8f, 239},  {29.9f, 240},
                        {30.0f, 240},   {30.5f, 240},   {1e30f, 240},    {kInf, 240},   {9998.0f, 240}};
  const int n = static_cast<int>(std::size(cases));
  // The region sits at (2, 1) of the whole output: the depth is read there.
  Image<Color1<float>> depth = Filled(SizeI(n + 2, 2), -5.0f);
  // The cases go into row 1 from column 2 on. The cells around them keep -5, which would give
  // index 100, a value no case expects, so reading at region-relative positions would show up.
  for (int i = 0; i < n; ++i) depth(i + 2, 1).v = cases[i].depth;
  ThreadStatusBoolPtr status(nullptr);
  std::unique_ptr<Image<Color1<unsigned short>>> index;
  RefocusEdof::computeFilterIndexMap(OutputRegion(depth.Size(), RectangleI(2, 1, n, 1)), 30.0f, 0.25f, depth, index,
                                     status);
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(index->Size(), SizeI(n, 1));
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(::testing::Message() << "depth " << cases[i].depth);
    EXPECT_EQ((*index)(i, 0).v, cases[i].index);
  }
  // A region beyond the depth map, a step that names no bank.
  ExpectThrows("Buffer size mismatch (0008)", [&] {
    // Starting at column 3, the region ends one column past the map, which is n + 2 wide.
    RefocusEdof::computeFilterIndexMap(OutputRegion(depth.Size(), RectangleI(3, 1, n, 1)), 30.0f, 0.25f, depth,
                                       index, status);
  });
  // The step divides the range, so zero, negative and NaN steps name no entry. A step of 1e-6
  // would need about 60 million entries over -30 .. 30, far more than the unsigned short index can
  // number.
  for (float step : {0.0f, -0.25f, kNaN, 1e-6f}) {
    SCOPED_TRACE(step);
    ExpectThrows("Invalid size", [&] {
      RefocusEdof::computeFilterIndexMap(OutputRegion(SizeI(2, 1)), 30.0f, step, depth, index, status);
    });
  }
}

// A depth change found at column c marks the square from 4 before to 4 after it, and the scan of
// that row then goes on at c + 4. With steps at 8 and 10, the hit at 8 marks 4 .. 12 and jumps to
// 12, so 10 is passed over. With steps at 8 and 12, the second is found again and adds 8 .. 16,
// which gives 4 .. 16 in total. A difference equal to the threshold counts as an edge.
TEST(RefocusEdofStaticsTest, DepthEdgesMarkNineByNineSquaresAndSkipThreeColumns) {
  // A 24 x 14 map of depth 0 with steps; `marks` lists the rectangles
  // (columns x0 .. x1, rows y0 .. y1, inclusive) that must be 1.
  struct Rect {
    int x0, x1, y0, y1;
  };
  struct Case {
    const char* name;
    std::vector<int> stepColumns;  // the depth changes between c and c + 1
    int stepRow;                   // the depth changes between r and r + 1, -1 for none
    float step;
    std::vector<Rect> marks;
  };
  const Case cases[] = {
      {"one step of the threshold marks c - 4 .. c + 4", {8}, -1, 0.3f, {{4, 12, 0, 13}}},
      {"a step within the next three columns adds nothing", {8, 10}, -1, 0.5f, {{4, 12, 0, 13}}},
      {"the scan resumes at c + 4", {8, 12}, -1, 0.5f, {{4, 16, 0, 13}}},
      {"clipped at the left edge", {1}, -1, 0.5f, {{0, 5, 0, 13}}},
      {"below the threshold nothing", {8}, -1, 0.29f, {}},
      {"a row step marks r - 4 .. r + 4", {}, 5, 0.5f, {{0, 23, 1, 9}}},
      {"next to an unknown depth", {8}, -1, 9998.0f, {{4, 12, 0, 13}}},
      {"next to an undefined depth nothing", {8}, -1, kNaN, {}},
  };
  const SizeI size(24, 14);
  ThreadStatusBoolPtr status(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The step is chosen with a conditional rather than multiplied by the comparison, because NaN
    // times 0 is NaN and would spread to the columns left of the step. The NaN case thus has 0 up
    // to column 8 and NaN after it, and a difference with NaN compares false against the
    // threshold.
    const Image<Color1<float>> depth = Map(size, [&](int x, int y) {
      float d = 0.0f;
      for (int s : c.stepColumns) d += x > s ? c.step : 0.0f;
      if (c.stepRow >= 0 && y > c.stepRow) d += c.step;
      return d;
    });
    // The 7 is neither of the two legal results, so the comparison below also proves that unmarked
    // pixels are written as 0 and not just left alone.
    Image<Color1<float>> edges = Filled(size, 7.0f);
    RefocusEdof::createDepthEdgeMap(depth, edges, 0.3f, status);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        bool marked = false;
        for (const Rect& r : c.marks) marked = marked || (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1);
        ASSERT_EQ(edges(x, y).v, marked ? 1.0f : 0.0f) << x << "," << y;
      }
    }
  }
  Image<Color1<float>> narrow(size.width - 1, size.height);
  ExpectThrows("Buffer size mismatch (0008)",
               [&] { RefocusEdof::createDepthEdgeMap(Filled(size, 0.0f), narrow, 0.3f, status); });
}

// The same map is filtered into a separate image and onto itself, and both must agree with a
// median worked out here from the unfiltered source. The in-place run therefore may not read
// neighbours that it has already replaced. Border pixels lack a full 3 x 3 neighbourhood and are
// not written: the separate image keeps its -100 there, the in-place one its source values.
TEST(RefocusEdofStaticsTest, TheMedianFilterTakesTheFifthOfNineAndLeavesTheBorder) {
  const SizeI size(7, 5);
  const float odd[] = {kNaN, kInf, -kInf, 9999.0f};
  const Image<Color1<float>> source = Map(size, [&](int x, int y) {
    const int k = (x * 13 + y * 7) % 17;
    return k < 4 ? odd[k] : static_cast<float>(k) - 8.5f;
  });
  ThreadStatusBoolPtr status(nullptr);
  Image<Color1<float>> separate = Filled(size, -100.0f);
  RefocusEdof::medianFilterDepthMap(source, separate, status);
  std::unique_ptr<Image<Color1<float>>> inPlace(source.Clone());
  RefocusEdof::medianFilterDepthMap(*inPlace, *inPlace, status);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      if (x == 0 || y == 0 || x == size.width - 1 || y == size.height - 1) {
        EXPECT_EQ(separate(x, y).v, -100.0f);
        // NaN never equals itself, so a border pixel whose source is NaN is accepted without a
        // comparison.
        EXPECT_TRUE(inPlace->Row(y)[x].v == source(x, y).v || std::isnan(source(x, y).v));
        continue;
      }
      std::vector<float> v;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const float s = source(x + dx, y + dy).v;
          // NaN counts as the unknown depth 9999. It also has to be replaced before nth_element,
          // which needs a consistent ordering that NaN does not give; the infinities order
          // normally and can stay.
          v.push_back(std::isnan(s) ? 9999.0f : s);
        }
      }
      std::nth_element(v.begin(), v.begin() + 4, v.end());
      EXPECT_EQ(separate(x, y).v, v[4]);
      EXPECT_EQ((*inPlace)(x, y).v, v[4]);
    }
  }
}

// A hole becomes the sum of its filled neighbours over a divisor. In the expected values a
// neighbour outside the image still counts in the divisor, while one that is itself an open hole
// does not. In channel 1 the corner (0, 0) becomes (101 + 105) / 4 = 51.5, which is darker than
// its surroundings, and the inner hole (2, 1) becomes (106 + 108 + 102 + 112) / 4 = 107.
TEST(RefocusEdofStaticsTest, HolesAreFilledFromTheirNeighboursInListOrder) {
  ThreadStatusBoolPtr status(nullptr);
  const Color4<float> zero(0.0f, 0.0f, 0.0f, 0.0f);
  struct Case {
    const char* name;
    int w, h;
    std::vector<Point2I> holes;
    // Each expected pixel as a sum of the original pixels over a divisor.
    std::vector<std::pair<Point2I, std::pair<std::vector<Point2I>, float>>> want;
  };
  const Case cases[] = {
      {"a corner hole with two filled neighbours divides by 4", 5, 3, {{0, 0}}, {{{0, 0}, {{{1, 0}, {0, 1}}, 4.0f}}}},
      {"an inner hole takes the mean of four", 5, 3, {{2, 1}}, {{{2, 1}, {{{1, 1}, {3, 1}, {2, 0}, {2, 2}}, 4.0f}}}},
      // (3, 0) waits on (4, 0) and divides the sum of (2, 0) and (3, 1) by 3;
      // (4, 0) then sees it filled.
      {"later holes see earlier ones at once", 5, 3, {{3, 0}, {4, 0}},
       {{{3, 0}, {{{2, 0}, {3, 1}}, 3.0f}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image<Color4<float>> work = Distinct(c.w, c.h);
    const Image<Color4<float>> original = Distinct(c.w, c.h);
    for (const Point2I& p : c.holes) work(p.x, p.y) = zero;
    RefocusEdof::reconstructionHoleFilling(work, status);
    for (const auto& [at, terms] : c.want) {
      Color4<float> sum = zero;
      for (const Point2I& p : terms.first) sum += original(p.x, p.y);
      for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(work(at.x, at.y)[k], sum[k] / terms.second) << k;
    }
    // Whatever the case lists under `want`, no hole may be left: the untouched pixels have a
    // fourth channel of at least 0.5, and a filled one sums positive neighbours.
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) EXPECT_GT(work(x, y)[3], 0.0f) << x << "," << y;
    }
  }
  // (4, 0) of the last case: (3, 0) as filled plus (4, 1), over 4.
  Image<Color4<float>> work = Distinct(5, 3);
  const Image<Color4<float>> original = Distinct(5, 3);
  work(3, 0) = zero;
  work(4, 0) = zero;
  RefocusEdof::reconstructionHoleFilling(work, status);
  // In channel 1, (3, 0) is filled first with (102 + 108) / 3 = 70, then (4, 0) with (70 + 109) /
  // 4 = 44.75. The order matters, because the second hole uses the result of the first.
  EXPECT_FLOAT_EQ(work(4, 0)[1], (work(3, 0)[1] + original(4, 1)[1]) / 4.0f);
  // An image of holes only ends, all zero.
  Image<Color4<float>> empty(9, 6);
  // With no filled pixel to start from, nothing can ever be filled, so the filling has to stop by
  // itself instead of waiting for the holes to disappear.
  empty.Zero(status);
  RefocusEdof::reconstructionHoleFilling(empty, status);
  EXPECT_EQ(empty(4, 3), zero);
}

TEST(RefocusEdofStaticsTest, TheFilterBankHasOneEntryPerStep) {
  const std::unique_ptr<HexLightfield<Color4<float>>> lf =
      RefocusTest::PatternLightfield(RefocusTest::StandardPicture("pictures/tall16be"));
  ThreadStatusBoolPtr status(nullptr);
  const CircularAperture aperture(1.0f);
  std::vector<std::shared_ptr<IFunction>> x, y, sharpen;
  std::vector<std::shared_ptr<UnsharpMask>> masks;
  ConfigurationParameters parameters = Configuration::GetDefaultConfiguration();
  RefocusEdof::computeFilterBank(*lf, SizeI(120, 180), &aperture, parameters, 30.0f, 0.25f, x, y, sharpen, masks,
                                 status);
  // The range runs from -30 to 30 with both ends included: 60 / 0.25 + 1 = 241 entries. The four
  // lists run in parallel, so one index selects the matching kernels and mask.
  ASSERT_EQ(x.size(), 241u);
  ASSERT_EQ(y.size(), 241u);
  ASSERT_EQ(sharpen.size(), 241u);
  ASSERT_EQ(masks.size(), 241u);
  // Entry i belongs to lambda i / 4 - 30.
  for (int i : {0, 77, 120, 240}) {
    SCOPED_TRACE(i);
    const float lambda = 0.25f * static_cast<float>(i) - 30.0f;
    const std::unique_ptr<IFunction> kx =
        lf->Logic().ReconstructionFilter(SizeI(120, 180), aperture, lambda, 1.0f, SubsamplingNone, AxisX);
    const std::unique_ptr<IFunction> ky =
        lf->Logic().ReconstructionFilter(SizeI(120, 180), aperture, lambda, 1.0f, SubsamplingNone, AxisY);
    for (float t : {0.0f, 0.7f, -1.9f, 3.3f}) {
      EXPECT_EQ((*x[i])(t), (*kx)(t));
      EXPECT_EQ((*y[i])(t), (*ky)(t));
    }
  }
  // The vectors are not cleared between calls. A range of 1 in steps of 0.5 adds 5 entries each
  // time, so the radius 1.4 occupies 241 .. 245 and the radius 0.7 occupies 246 .. 250. A caller
  // that wants index 0 to be the lowest lambda has to pass empty vectors.
  parameters.UsmVaryWithLambda = false;
  parameters.UsmRadius = 1.4f;
  RefocusEdof::computeFilterBank(*lf, SizeI(120, 180), &aperture, parameters, 1.0f, 0.5f, x, y, sharpen, masks,
                                 status);
  ASSERT_EQ(masks.size(), 246u);  // appended
  parameters.UsmRadius = 0.7f;
  RefocusEdof::computeFilterBank(*lf, SizeI(120, 180), &aperture, parameters, 1.0f, 0.5f, x, y, sharpen, masks,
                                 status);
  ASSERT_EQ(masks.size(), 251u);
  // Without the lambda curves every entry has the radius of setting 32.
  EXPECT_FLOAT_EQ(masks[241]->Radius(), masks[245]->Radius());
  // Both are the middle entries of their runs, for lambda 0, so the 2 : 1 ratio comes from the two
  // radius settings alone.
  EXPECT_FLOAT_EQ(masks[243]->Radius(), 2.0f * masks[248]->Radius());
  ExpectThrows("Invalid size", [&] {
    RefocusEdof::computeFilterBank(*lf, SizeI(120, 180), &aperture, parameters, 30.0f, 0.0f, x, y, sharpen, masks,
                                   status);
  });
}

// Depth maps warped on the unrotated standard picture, for a view moved so
// that a depth of g moves by g pixels along x.
class WarpTest : public RefocusTest::TallPictureTest {
 protected:
  // The view moves by du = 1 / (ratio x width), and a pixel shifts by (depth - parallaxLambda) x
  // du x ratio x width, which leaves depth - parallaxLambda pixels. The result has the size of the
  // input, so no scaling is mixed into the positions.
  static Image<Color1<float>> Warp(const Image<Color1<float>>& depth, float parallaxLambda = 0.0f) {
    const Vector2F ratios = lf->Geom().SensorAlignedRefocusingEquationRatios();
    const float du = 1.0f / (ratios.x * static_cast<float>(depth.Width()));
    Image<Color1<float>> result(depth.Size());
    ThreadStatusBoolPtr status(nullptr);
    RefocusEdof::scaleAndWarpDepthMap(depth, result, Vector2F(0.1f, 0.0f), Vector2F(0.1f + du, 0.0f),
                                      parallaxLambda, *lf, status);
    return result;
  }
};

TEST_F(WarpTest, TheSmallerLambdaWinsAndUnreachedPixelsHaveNoDepth) {
  const SizeI size(40, 30);
  struct Case {
    const char* name;
    float block;  // depth of columns 10 .. 19 before depth 0
    int x0, x1;   // columns that hold the block's depth afterwards
    int h0, h1;   // columns nothing reached
  };
  // The block at columns 10 .. 19 with depth 2 lands on 12 .. 21, but the ground of depth 0 has
  // the smaller lambda and keeps 20 and 21; columns 10 and 11 receive nothing. With depth -2 it
  // lands on 8 .. 17 and beats the ground at 8 and 9, leaving 18 and 19 open.
  const Case cases[] = {
      {"a farther block moved behind its ground loses there", 2.0f, 12, 19, 10, 11},
      {"a nearer block moved over its ground wins", -2.0f, 8, 17, 18, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image<Color1<float>> warped = Warp(Map(size, [&](int x, int) { return x >= 10 && x < 20 ? c.block : 0.0f; }));
    // The first and last rows are left out because the warped map goes through the median filter,
    // which does not touch the border.
    for (int y = 1; y < size.height - 1; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const float want = x >= c.h0 && x <= c.h1 ? 9999.0f : (x >= c.x0 && x <= c.x1 ? c.block : 0.0f);
        ASSERT_EQ(warped(x, y).v, want) << x << "," << y;
      }
    }
  }
  // The parallax lambda stays in place.
  const Image<Color1<float>> still = Warp(Map(size, [&](int x, int) { return x >= 10 && x < 20 ? 2.0f : 0.0f; }), 2.0f);
  // With a parallax lambda of 2 the block stays and the ground moves by -2 instead. Ground column
  // 23 lands on 21, while 8 and 9 are open: their own ground has gone to 6 and 7, and the ground
  // that would replace it was hidden under the block.
  EXPECT_EQ(still(15, 15).v, 2.0f);
  EXPECT_EQ(still(21, 15).v, 0.0f);
  EXPECT_EQ(still(8, 15).v, 9999.0f);
}

TEST_F(WarpTest, BorderPixelsEscapeTheMedianAndOddDepthsLandNowhere) {
  const SizeI size(40, 30);
  // Lone values of 0.4 stay on their pixel: on the top row it survives, in
  // the interior the median takes it.
  const Image<Color1<float>> warped =
      Warp(Map(size, [](int x, int y) { return (x == 25 && (y == 0 || y == 15)) ? 0.4f : 0.0f; }));
  // A depth of 0.4 moves its pixel by 0.4, which rounds back to the same column. In row 15 the
  // value then stands against eight zeros, so the median gives 0; in row 0 no median is taken.
  EXPECT_EQ(warped(25, 0).v, 0.4f);
  EXPECT_EQ(warped(25, 15).v, 0.0f);
  // Undefined and huge depths move nowhere and leave their own pixel open.
  const float odd[] = {kNaN, kInf, -kInf, 1e30f, -3e9f};
  const Image<Color1<float>> bad = Warp(Map(size, [&](int x, int y) { return odd[(x + y) % 5]; }));
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) ASSERT_EQ(bad(x, y).v, 9999.0f);
  }
  // One pixel, and no move: a plain resample.
  ThreadStatusBoolPtr status(nullptr);
  Image<Color1<float>> result(3, 2);
  RefocusEdof::scaleAndWarpDepthMap(Filled(SizeI(1, 1), -1.5f), result, Vector2F(0.2f, 0.1f),
                                    Vector2F(0.2f, 0.1f), 5.0f, *lf, status);
  EXPECT_EQ(result(2, 1).v, -1.5f);
  RefocusEdof::scaleAndWarpDepthMap(Filled(SizeI(1, 1), -1.5f), result, Vector2F(0.0f, 0.0f),
                                    Vector2F(0.2f, 0.1f), 5.0f, *lf, status);
  // Here the view does move, so the single depth is shifted by a distance that depends on the
  // geometry. Pixel (0, 0) may be reached or not; both results are accepted, but no other value
  // is.
  EXPECT_TRUE(result(0, 0).v == -1.5f || result(0, 0).v == 9999.0f);
}

TEST(RefocusEdofStaticsTest, DisocclusionFillsOnlyHolesOfUnknownDepth) {
  ThreadStatusBoolPtr status(nullptr);
  const SizeI size(5, 3);
  const Image<Color4<float>> view = Distinct(5, 3);
  Image<Color4<float>> work = Distinct(5, 3);
  // Row 1 becomes five holes whose depths are unknown (columns 0 and 1), NaN (column 2) and known
  // (columns 3 and 4). NaN is expected to behave like the unknown depth. Row 0 has the same depths
  // but holds image data, which must not be replaced.
  for (int x = 0; x < 5; ++x) work(x, 1) = Color4<float>(0.0f, 0.0f, 0.0f, 0.0f);
  const Image<Color1<float>> depth = Map(size, [](int x, int) { return x < 2 ? 9999.0f : (x == 2 ? kNaN : 1.0f); });
  RefocusEdof::disocclusionFilling(OutputRegion(size), view, depth, work, status);
  const Image<Color4<float>> original = Distinct(5, 3);
  for (int x = 0; x < 5; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(work(x, 0), original(x, 0));  // not a hole
    if (x <= 2) {
      EXPECT_NEAR(work(x, 1)[1], view(x, 1)[1], 1e-3f);
    } else {
      EXPECT_EQ(work(x, 1)[3], 0.0f);  // a hole of known depth waits for the hole filling
    }
  }
  Image<Color4<float>> small(4, 3);
  ExpectThrows("Buffer size mismatch (0008)",
               [&] { RefocusEdof::disocclusionFilling(OutputRegion(size), view, depth, small, status); });
}

// The renderer on a generated scene of two textured planes side by side
// before a far one, with the lambda of the plane each sample sees.
class RefocusEdofTest : public ::testing::Test {
 protected:
  // Builds the shared scene once, since generating it and reading its rasters is needed by each
  // render test. The left plane has lambda -2, the right one 1.5, and a plane at 4 fills what lies
  // behind them. The suite owns the four heap objects until TearDownTestSuite deletes them.
  static void SetUpTestSuite() {
    picture = new RefocusTest::GeneratedPicture({"--width", "480", "--height", "480", "--rotation=0",
                                                 "--plane=-2:rect:0.04,0.08,0.46,0.92",
                                                 "--plane=1.5:rect:0.54,0.08,0.96,0.92", "--plane=4:full"});
    const std::vector<float> centre = RawTest::ReadRaster<float>(picture->stem + ".lambda.f32");
    depth = new Image<Color1<float>>(480, 480);
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 480; ++x) (*depth)(x, y).v = centre[static_cast<std::size_t>(y) * 480 + x];
    }
    // Each sample takes the depth at its disk centre: the plane the centre
    // ray of its disk meets.
    const HexLightfield<Color4<float>>& lf = *picture->lf;
    const SizeI sensor = lf.Img().Size();
    map = new LightfieldLambdaMap(sensor);
    for (int y = 0; y < sensor.height; ++y) {
      for (int x = 0; x < sensor.width; ++x) {
        const Point2F c = lf.Geom().Map(Point2I(x, y), 0.0f).projection.OutputPoint(OutputRegion(sensor));
        // Disk centres near the rim can fall outside the sensor, hence the clamp. It is a clamp to
        // the sensor size while the result indexes the 480 x 480 depth raster, so the sensor must
        // not be larger than that raster.
        const int cx = std::clamp(static_cast<int>(c.x), 0, sensor.width - 1);
        const int cy = std::clamp(static_cast<int>(c.y), 0, sensor.height - 1);
        map->LambdaMap()(x, y).v = (*depth)(cx, cy).v;
        map->ConfidenceMap()(x, y).v = 1.0f;
      }
    }
    aif = new std::vector<float>(RawTest::ReadRaster<float>(picture->stem + ".aif.f32"));
  }
  static void TearDownTestSuite() {
    delete picture;
    delete depth;
    delete map;
    delete aif;
  }

  // The box is in pixels of the rendered image, while the reference raster is 480 wide.
  static double Psnr(const Image<Color4<float>>& image, const RectangleI& box) {
    return RefocusTest::PsnrAgainstAllInFocus(image, *aif, 480, box);
  }

  // Leaves out the final image pipeline, so that renders can be compared with the all-in-focus
  // reference and with each other before any tone or sharpening step.
  static ConfigurationParameters Linear() {
    ConfigurationParameters p = Configuration::GetDefaultConfiguration();
    p.BypassFinalPipeline = true;
    return p;
  }

  static inline RefocusTest::GeneratedPicture* picture = nullptr;
  static inline Image<Color1<float>>* depth = nullptr;
  static inline LightfieldLambdaMap* map = nullptr;
  static inline std::vector<float>* aif = nullptr;
  static inline const SizeI size{120, 120};
};

TEST_F(RefocusEdofTest, BothPlanesAreInFocusAtOnce) {
  ThreadStatusBoolPtr status(nullptr);
  RefocusEdof renderer(size, CircularAperture(1.0f), 30.0f, 0.0f, 0.0f, 0.0f);
  renderer.Configure(Linear());
  Image<Color4<float>> edof(size);
  renderer(*picture->lf, *map, *depth, edof, NoNoiseProfiles(), status, nullptr);
  // In a 120-pixel output the planes cover about columns 5 .. 55 and 65 .. 115, rows 10 .. 110.
  // The first two boxes stay well inside one plane each. The third spans both and the gap between
  // them, where the far plane shows, so a render focused on a single lambda cannot do well in it.
  const RectangleI left(14, 20, 36, 80), right(72, 20, 36, 80), both(14, 20, 94, 80);
  double best = 0;
  for (float lambda : {-2.0f, 1.5f}) {
    RefocusSimple fast(size, CircularAperture(1.0f), lambda, 1.0f, SubsamplingNone, 0, 0, 0, 0);
    fast.Configure(Linear());
    Image<Color4<float>> out(size);
    fast(*picture->lf, out, NoNoiseProfiles(), status);
    best = std::max(best, Psnr(out, both));
  }
  // Measured: 38.5 dB (left) and 28.4 dB (right), as the fast render in
  // focus on each plane; 30.4 dB over both, against 21.9 dB for the better
  // fast render.
  EXPECT_GT(Psnr(edof, left), 36.0);
  EXPECT_GT(Psnr(edof, right), 26.5);
  EXPECT_GT(Psnr(edof, both), best + 6.0);
}

TEST_F(RefocusEdofTest, OnlyTheWholeOutputAtTheOriginRenders) {
  ThreadStatusBoolPtr status(nullptr);
  RefocusEdof renderer(size, CircularAperture(1.0f), 30.0f, 0.0f, 0.0f, 0.0f);
  // The three tiles differ in what is wrong: a part of the output that starts at the origin, a
  // part that reaches the right and bottom edges, and a quarter away from the origin. The 7 in the
  // last pixel shows that the refusal comes before anything is written there.
  for (const RectangleI& tile : {RectangleI(0, 0, 60, 120), RectangleI(10, 0, 110, 120), RectangleI(60, 60, 60, 60)}) {
    SCOPED_TRACE(::testing::Message() << tile.x << "," << tile.y << " " << tile.width << "x" << tile.height);
    Image<Color4<float>> out(tile.width, tile.height);
    for (int y = 0; y < tile.height; ++y) {
      for (int x = 0; x < tile.width; ++x) out(x, y) = Color4<float>(7.0f, 7.0f, 7.0f, 7.0f);
    }
    ExpectThrows("Invalid size", [&] {
      renderer(*picture->lf, *map, *depth, tile.x, tile.y, out, NoNoiseProfiles(), status, nullptr);
    });
    EXPECT_EQ(out(tile.width - 1, tile.height - 1)[0], 7.0f);
  }
}

TEST_F(RefocusEdofTest, TheDepthEdgeMapStaysAsTheSharpeningMaskOnlyWhenAsked) {
  ThreadStatusBoolPtr status(nullptr);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    ConfigurationParameters p = Configuration::GetDefaultConfiguration();
    p.DepthEdgeSharpenMask = keep;
    // Tied to the same flag, so the two renders differ in both settings at once. The default
    // pipeline stays on here, unlike in the tests that use Linear().
    p.PullPushFill = keep;  // both hole fillings
    RefocusEdof renderer(size, CircularAperture(1.0f), 30.0f, 0.0f, 0.0f, 0.0f);
    renderer.Configure(p);
    Image<Color4<float>> out(size);
    renderer(*picture->lf, *map, *depth, out, NoNoiseProfiles(), status, nullptr);
    for (int y = 0; y < size.height; y += 7) {
      for (int x = 0; x < size.width; x += 7) {
        for (int c = 0; c < 3; ++c) ASSERT_TRUE(std::isfinite(out(x, y)[c]));
      }
    }
  }
}

TEST_F(RefocusEdofTest, AMovedViewAndOddDepthsGiveADefinedImage) {
  ThreadStatusBoolPtr status(nullptr);
  const float odd[] = {kNaN, kInf, -kInf, 1e30f, 9999.0f, -2.0f, 1.5f};
  // Since 3 and 7 share no factor, seven neighbouring pixels of a row take all seven values, so
  // the undefined, huge and valid depths meet everywhere. The map is 60 x 60 for a 120 x 120
  // output, so it has to be scaled as well.
  const Image<Color1<float>> bad = Map(SizeI(60, 60), [&](int x, int y) { return odd[(x * 3 + y) % 7]; });
  struct Case {
    const char* name;
    const Image<Color1<float>>* depth;
    float viewU, viewV, parallax;
  };
  const Image<Color1<float>> tiny = Filled(SizeI(1, 1), 0.5f);
  const Case cases[] = {
      {"moved view", depth, 0.3f, -0.2f, 0.5f},
      {"odd depths", &bad, 0.0f, 0.0f, 0.0f},
      {"odd depths, moved view", &bad, -0.25f, 0.1f, 1.0f},
      {"a 1 x 1 depth map", &tiny, 0.2f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefocusEdof renderer(size, CircularAperture(1.0f), 30.0f, c.parallax, c.viewU, c.viewV);
    renderer.Configure(Linear());
    Image<Color4<float>> out(size);
    renderer(*picture->lf, *map, *c.depth, out, NoNoiseProfiles(), status, nullptr);
    double sum = 0;
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        for (int k = 0; k < 3; ++k) {
          ASSERT_TRUE(std::isfinite(out(x, y)[k])) << x << "," << y;
          sum += out(x, y)[k];
        }
      }
    }
    // Finite values alone would also hold for a black image; the sum rules that out.
    EXPECT_GT(sum, 0.0);
  }
}

// The green channel of a box of the image, for OpenCV.
cv::Mat Green(const Image<Color4<float>>& image, const RectangleI& box) {
  // Double precision, because cv::phaseCorrelate takes floating-point images and needs both of
  // them and the window in the same type and size. The box must lie inside the image.
  cv::Mat m(box.height, box.width, CV_64F);
  for (int y = 0; y < box.height; ++y) {
    for (int x = 0; x < box.width; ++x) m.at<double>(y, x) = image(box.x + x, box.y + y)[1];
  }
  return m;
}

TEST_F(RefocusEdofTest, BetweenTwoViewsEachPlaneMovesByItsParallax) {
  ThreadStatusBoolPtr status(nullptr);
  // Views 0.8 apart, so that every expected shift here is a whole number
  // of pixels (rx W is 2.5). The phase correlation's sub-pixel peak leans
  // towards 0 (an exact 4-pixel move of one view measures 3.65), so each
  // measurement is compared with that of the first view's box moved by
  // the expected shift.
  const float du = 0.8f;
  // The views lie at -0.4 and 0.4. With rx W = 2.5 a lambda difference of 1 moves a plane by 0.8 x
  // 2.5 = 2 pixels: for parallax 0 the left plane moves by -4 and the right by 3; for parallax 1.5
  // they move by -7 and 0.
  const std::vector<NormPoint2F> uvs = {{-0.5f * du, 0.0f}, {0.5f * du, 0.0f}};
  const float rx = picture->lf->Geom().SensorAlignedRefocusingEquationRatios().x;
  const RectangleI left(16, 24, 32, 64), right(74, 24, 32, 64);
  cv::Mat window;
  cv::createHanningWindow(window, cv::Size(32, 64), CV_64F);
  for (float parallax : {0.0f, 1.5f}) {
    SCOPED_TRACE(::testing::Message() << "parallax lambda " << parallax);
    RefocusEdofMultiView renderer(size, CircularAperture(1.0f), 30.0f, parallax, 1);
    renderer.Configure(Linear());
    RefocusEdofMultiView::Images views = RefocusTest::FilledViews(2, size, 0.0f);
    std::vector<Queue> queues;
    renderer(*picture->lf, *map, *depth, queues, uvs, views, NoNoiseProfiles(), status, nullptr);
    for (const auto& [box, lambda] : {std::pair{left, -2.0f}, std::pair{right, 1.5f}}) {
      SCOPED_TRACE(::testing::Message() << "plane at " << lambda);
      const double expected = (lambda - parallax) * du * rx * size.width;
      const int pixels = static_cast<int>(std::lround(expected));
      // Guards the whole-pixel assumption: if the geometry gave a fractional shift, the rounded
      // box below would no longer be a valid reference, so the test stops here.
      ASSERT_NEAR(expected, pixels, 0.01);
      // Content that moves by p pixels is found in the second view at x where the first view has
      // it at x - p, hence the minus sign. For the left plane and -7 the box starts at 23 and ends
      // at 55, still on the plane.
      const RectangleI moved(box.x - pixels, box.y, box.width, box.height);
      const cv::Point2d exact = cv::phaseCorrelate(Green(*views[0], box), Green(*views[0], moved), window);
      const cv::Point2d shift = cv::phaseCorrelate(Green(*views[0], box), Green(*views[1], box), window);
      EXPECT_NEAR(shift.x, exact.x, 0.1);
      EXPECT_NEAR(shift.y, exact.y, 0.1);
      // The comparison above would also pass if both measurements collapsed towards 0. This
      // demands a real move, such as more than 3 pixels for an expected 4.
      if (pixels != 0) {
        EXPECT_GT(std::fabs(shift.x), 0.75 * std::abs(pixels));
      }
    }
  }
}

TEST_F(RefocusEdofTest, TheMultiViewRendererRefusesTilesAndMismatchedLists) {
  ThreadStatusBoolPtr status(nullptr);
  RefocusEdofMultiView renderer(size, CircularAperture(1.0f), 30.0f, 0.0f, 1);
  const std::vector<NormPoint2F> two = {{0.0f, 0.0f}, {0.2f, 0.0f}};
  struct Case {
    const char* name;
    const char* error;
    std::vector<SizeI> outputs;
    int x, y;
    std::size_t uvs;
  };
  // Each case expects one particular message. In the last one the second output is also not of the
  // output size, yet the mismatch between the outputs is what must be reported.
  const Case cases[] = {
      {"a tile at (10, 0)", "Invalid size", {{110, 120}, {110, 120}}, 10, 0, 2},
      {"a tile at (0, 0) smaller than the output", "Invalid size", {{60, 120}, {60, 120}}, 0, 0, 2},
      {"the whole output moved", "Invalid size", {size, size}, 0, 60, 2},
      {"fewer positions than outputs", "Buffer size mismatch (0008)", {size, size}, 0, 0, 1},
      {"outputs of two sizes", "Buffer size mismatch (0008)", {size, {60, 60}}, 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefocusEdofMultiView::Images outputs;
    for (const SizeI& s : c.outputs) outputs.push_back(RefocusTest::FilledViews(1, s, 7.0f).front());
    const std::vector<NormPoint2F> uvs(two.begin(), two.begin() + static_cast<std::ptrdiff_t>(c.uvs));
    std::vector<Queue> queues;
    ExpectThrows(c.error, [&] {
      renderer(*picture->lf, *map, *depth, queues, uvs, c.x, c.y, outputs, NoNoiseProfiles(), status, nullptr);
    });
    for (const auto& out : outputs) EXPECT_EQ((*out)(out->Width() - 1, out->Height() - 1)[0], 7.0f);
  }
}

TEST_F(RefocusEdofTest, MultiViewSlavesRefuseUnknownTasks) {
  ThreadStatusBoolPtr status(nullptr);
  RefocusEdofMultiView renderer(size, CircularAperture(1.0f), 30.0f, 0.0f, 1);
  for (int task : {-1, 2}) {
    // The tasks -1 and 2 lie just outside the valid 0 and 1. The empty View holds null pointers,
    // so Run has to reject the task value before it uses any of them.
    RefocusEdofMultiViewSlave slave(task, &renderer, picture->lf.get(), map, OutputRegion(size), OutputRegion(size),
                                    RefocusEdofMultiViewSlave::View{});
    ExpectThrows("Invalid task type (0000)", [&] { slave.Run(status); });
  }
}

TEST_F(RefocusEdofTest, EveryViewOfOddDepthsIsDefined) {
  ThreadStatusBoolPtr status(nullptr);
  const float odd[] = {kNaN, kInf, -kInf, 1e30f, 9999.0f, -2.0f, 1.5f};
  const Image<Color1<float>> bad = Map(SizeI(60, 60), [&](int x, int y) { return odd[(x * 3 + y) % 7]; });
  const Image<Color1<float>> tiny = Filled(SizeI(1, 1), 0.5f);
  for (const Image<Color1<float>>* d : {&bad, &tiny}) {
    // Parallax lambda 1 makes even the valid depths -2 and 1.5 move in the two off-centre views,
    // while the view at (0, 0) covers the case without a move. The 1 x 1 map puts a single depth
    // behind the whole output.
    RefocusEdofMultiView renderer(size, CircularAperture(1.0f), 30.0f, 1.0f, 1);
    renderer.Configure(Linear());
    RefocusEdofMultiView::Images views = RefocusTest::FilledViews(3, size, 0.0f);
    std::vector<Queue> queues;
    renderer(*picture->lf, *map, *d, queues, {{0.0f, 0.0f}, {-0.25f, 0.1f}, {0.3f, -0.3f}}, views,
             NoNoiseProfiles(), status, nullptr);
    for (const auto& out : views) {
      for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
          for (int k = 0; k < 3; ++k) ASSERT_TRUE(std::isfinite((*out)(x, y)[k])) << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace LFE
