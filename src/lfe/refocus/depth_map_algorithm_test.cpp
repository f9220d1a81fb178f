#include "lfe/refocus/depth_map_algorithm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "lfe/foundation/random.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/refocus/depth_test_support.h"

namespace LFE {
namespace {

using DepthTest::Algorithm;

using test::never;

// A stored-depth state whose maps hold depth(x, y) and confidence(x, y).
template <class D, class C>
std::unique_ptr<DepthMapState> StoredState(int w, int h, float lo, float hi, D depth, C confidence) {
  auto state = std::make_unique<DepthMapState>(w, h, lo, hi);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      (*state->depthMap)(x, y).v = depth(x, y);
      (*state->confidenceMap)(x, y).v = confidence(x, y);
    }
  }
  return state;
}

TEST(DepthMapAlgorithmTest, LambdaListsArePaddedToWholeGroupsOfFour) {
  struct Case {
    float min, max, step;
    std::vector<float> head;  // the first entries
    std::vector<float> tail;  // the last entries
    std::size_t count;
  };
  const Case cases[] = {
      {-20.0f, 30.0f, 1.0f, {-20.0f, -19.0f}, {29.0f, 30.0f, 31.0f}, 52},
      {-20.0f, 29.0f, 1.0f, {-20.0f}, {28.0f, 29.0f, 30.0f, 31.0f}, 52},
      {5.0f, 4.0f, 1.0f, {3.0f, 4.0f, 5.0f, 6.0f}, {}, 4},  // the range is lowered to 3 .. 4
      {0.0f, 1.0f, 0.25f, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 2.0f}, {2.0f, 3.0f, 4.0f}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << " .. " << c.max << " step " << c.step);
    ConfigurationParameters p;
    p.DepthMinLambda = c.min;
    p.DepthMaxLambda = c.max;
    p.DepthLambdaStep = c.step;
    const std::vector<float> lambdas = Algorithm(p).analysisLambdas();
    ASSERT_EQ(lambdas.size(), c.count);
    for (std::size_t i = 0; i < c.head.size(); ++i) EXPECT_EQ(lambdas[i], c.head[i]);
    for (std::size_t i = 0; i < c.tail.size(); ++i) EXPECT_EQ(lambdas[c.count - c.tail.size() + i], c.tail[i]);
  }
  // The default range is capped by the lambda at infinity (28.5: floor 28 + 2).
  ConfigurationParameters wide;
  wide.DepthMaxLambda = 100.0f;
  EXPECT_EQ(Algorithm(wide).analysisLambdas().back(), 31.0f);  // 30 padded by one step

  // A state made from them counts lambdas, not its nine views.
  const Algorithm a;
  const DepthMapState state(20, 10, a.analysisLambdas(), a.subApertures());
  EXPECT_EQ(state.NumSubApertures(), 52);
  EXPECT_EQ(state.getUVCoord().size(), 9u);
  EXPECT_EQ(state.MaxLambda(), 31.0f);
  EXPECT_EQ(state.getUVCoord().back(), Vector2F(0.0f, 0.0f));
  EXPECT_EQ(a.subApertures()[4], Vector2F(0.70710677f * 0.25f, 0.70710677f * 0.25f));  // 1 / sqrt(2) rounded first
  EXPECT_EQ(a.analysisSize(), SizeI(20, 10));
  EXPECT_EQ(Algorithm(SizeI(3280, 3280)).analysisSize(), SizeI(328, 328));
}

TEST(DepthMapAlgorithmTest, AStepThatCannotEndTheListIsASettingError) {
  for (const float step : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), 1e-3f}) {
    SCOPED_TRACE(step);
    ConfigurationParameters p;
    p.DepthLambdaStep = step;  // 1e-3 over 50 lambdas: 50001 entries
    const Algorithm a(p);
    ExpectEngineError([&] { a.analysisLambdas(); }, "Setting error (0045)");
  }
  // A step too small to move the float sum at all.
  ConfigurationParameters stuck;
  stuck.DepthMinLambda = 3.0e7f;
  stuck.DepthMaxLambda = 3.1e7f;
  stuck.DepthLambdaAboveInfinity = 1.0e9f;
  stuck.DepthLambdaStep = 1.0f;
  const Algorithm a(stuck);
  ExpectEngineError([&] { a.analysisLambdas(); }, "Setting error (0045)");
}

TEST(DepthMapAlgorithmTest, FocusDepthAtBasicReadsTheClampedPixelAndPushesSmallDepths) {
  // Pixel (x, y) of a 5 x 3 map holds 10 y + x + 2, except the centre row.
  const auto state = StoredState(
      5, 3, -20.0f, 30.0f, [](int x, int y) { return y == 1 ? (x - 2) * 0.3f : 10.0f * y + x + 2.0f; },
      [](int, int) { return 1.0f; });
  struct Case {
    float x, y, want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {-0.5f, -0.5f, 2.0f},  {0.5f, 0.5f, 26.0f},   {0.499f, -0.5f, 6.0f}, {-0.5f, 0.499f, 22.0f},
      {-9.0f, -9.0f, 2.0f},  {9.0f, 9.0f, 26.0f},   {nan, nan, 2.0f},      {1e30f, -1e30f, 6.0f},
      {-0.5f, 0.0f, -1.5f},  // -0.6
      {-0.25f, 0.0f, -1.5f}, // -0.3
      {0.0f, 0.0f, 1.5f},    // 0
      {0.25f, 0.0f, 1.5f},   // 0.3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
    EXPECT_FLOAT_EQ(DepthMapAlgorithm::FocusDepthAtBasic(c.x, c.y, *state, never), c.want);
  }
  const auto single = StoredState(1, 1, 0.0f, 1.0f, [](int, int) { return -7.0f; }, [](int, int) { return 1.0f; });
  EXPECT_EQ(DepthMapAlgorithm::FocusDepthAtBasic(0.3f, -0.2f, *single, never), -7.0f);
  const auto none = StoredState(0, 0, 0.0f, 1.0f, [](int, int) { return 0.0f; }, [](int, int) { return 0.0f; });
  EXPECT_EQ(DepthMapAlgorithm::FocusDepthAtBasic(0.0f, 0.0f, *none, never), 1.5f);
}

TEST(DepthMapAlgorithmTest, FocusFunctionFallsFromOneToZeroBetweenThreeQuartersAndThree) {
  const float depths[] = {10.0f, 10.75f, 9.25f, 11.875f, 8.125f, 13.0f, 7.0f, 20.0f, 11.0f};
  const float want[] = {1.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.8888889f};
  const auto state = StoredState(9, 1, 0.0f, 30.0f, [&](int x, int) { return depths[x]; }, [](int, int) { return 1.0f; });
  const std::unique_ptr<ImageFocus> focus = DepthMapAlgorithm::ComputeFocusFunction(10.0f, *state, never);
  ASSERT_EQ(focus->Raster().Size(), SizeI(9, 1));
  for (int x = 0; x < 9; ++x) {
    SCOPED_TRACE(depths[x]);
    EXPECT_NEAR(focus->Raster()(x, 0).v, want[x], 1e-6f);
  }
  EXPECT_NEAR((*focus)(-0.5f, 0.0f), 1.0f, 1e-6f);
  EXPECT_EQ((*focus)(0.6f, 0.0f), 0.0f);
  const std::unique_ptr<ImageFocus> copy(focus->Clone());
  copy->Raster()(0, 0).v = -1.0f;
  EXPECT_NEAR(focus->Raster()(0, 0).v, 1.0f, 1e-6f);
}

TEST(DepthMapAlgorithmTest, ConfidenceTilesHoldTheWeightedMedianDepth) {
  // 50 x 50 over lambdas 0 .. 10 (40 bins): each 2 x 2 tile holds 5, 5, 5
  // at confidence 1 and one outlier at 9; the tile of column 3, row 0 has
  // no confidence; the last row holds depths beyond the range.
  const auto state = StoredState(
      50, 50, 0.0f, 10.0f,
      [](int x, int y) { return y >= 48 ? (x % 2 == 0 ? 10.5f : -0.2f) : (x % 2 == 1 && y % 2 == 1) ? 9.0f : 5.0f; },
      [](int x, int y) { return (x / 2 == 3 && y / 2 == 0) ? 0.0f : 1.0f; });
  ConfigurationParameters p;
  const std::unique_ptr<FocusConfidenceFunction> f = DepthMapAlgorithm::GetFocusConfidenceFunction(*state, p, never);
  ASSERT_EQ(f->ImageWidth(), 25);
  ASSERT_EQ(f->ImageHeight(), 25);
  // 5 falls in bin 19; the median bin is one past the bin where half the
  // weight is reached.
  const float bin = 10.0f / 39.0f;
  EXPECT_NEAR(f->LambdaRaster()(0, 0).v, 20.0f * bin, 1e-4f);
  EXPECT_NEAR(f->ConfidenceRaster()(0, 0).v, 4.0f, 1e-5f);
  EXPECT_EQ(f->LambdaRaster()(3, 0).v, 0.0f);  // nothing counted: the minimum
  EXPECT_NEAR(f->ConfidenceRaster()(3, 0).v, 1e-6f, 1e-9f);
  // 10.5 lies above the range and is dropped; -0.2 is within a bin below it: bin 0.
  EXPECT_NEAR(f->LambdaRaster()(5, 24).v, bin, 1e-5f);
  EXPECT_NEAR(f->ConfidenceRaster()(5, 24).v, 4.0f, 1e-5f);
  EXPECT_NEAR((*f)(-0.5f, -0.5f), f->LambdaRaster()(0, 0).v, 0.0f);

  p.FocusConfidenceWindow = 0;
  EXPECT_EQ(DepthMapAlgorithm::GetFocusConfidenceFunction(*state, p, never)->ImageWidth(), 0);
  p.FocusConfidenceWindow = -3;
  EXPECT_EQ(DepthMapAlgorithm::GetFocusConfidenceFunction(*state, p, never)->ImageWidth(), 0);
}

TEST(DepthMapAlgorithmTest, NarrowOrDamagedRangesGiveTheMinimumEverywhere) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float lo, hi, depth;
  };
  const Case cases[] = {
      {"below a quarter: no bins", 2.0f, 2.2f, 2.1f},
      {"one bin", 2.0f, 2.3f, 2.25f},
      {"one bin, just under a half", 2.0f, 2.49f, 2.4f},
      {"empty range", 2.0f, 2.0f, 2.0f},
      {"inverted range", 2.0f, -5.0f, 0.0f},
      {"NaN depths", 2.0f, 12.0f, nan},
      {"infinite depths", 2.0f, 12.0f, inf},
      {"huge depths", 2.0f, 12.0f, 3e38f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto state = StoredState(10, 10, c.lo, c.hi, [&](int, int) { return c.depth; }, [](int, int) { return 0.5f; });
    ConfigurationParameters p;
    p.FocusConfidenceWindow = 5;
    const std::unique_ptr<FocusConfidenceFunction> f = DepthMapAlgorithm::GetFocusConfidenceFunction(*state, p, never);
    for (int j = 0; j < 5; ++j) {
      for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(f->LambdaRaster()(i, j).v, c.lo);
        EXPECT_NEAR(f->ConfidenceRaster()(i, j).v, 2.0f, 1e-5f);
      }
    }
  }
  // A NaN range and a range wide enough to overflow the bin count.
  for (const auto& [lo, hi] : {std::pair{nan, 5.0f}, {-3e38f, 3e38f}, {0.0f, inf}}) {
    const auto state = StoredState(4, 4, lo, hi, [](int, int) { return 1.0f; }, [](int, int) { return 1.0f; });
    ConfigurationParameters p;
    p.FocusConfidenceWindow = 2;
    DepthMapAlgorithm::GetFocusConfidenceFunction(*state, p, never);
  }
}

}  // namespace
}  // namespace LFE

namespace LFE {
namespace {

TEST(DepthMapAlgorithmTest, DataCostMatchesTheNumpyTranscription) {
  DepthTest::Folder folder("kelvo-depth-cost");
  const int w = 11;
  const int h = 7;
  // Lambdas up to 30 reach far outside the views (extrapolation below 0,
  // the edge pixel beyond the far side); one pixel is saturated, a block is
  // flat in every view (pruned).
  const std::vector<float> lambdas = {-6.0f, -2.5f, -1.0f, 0.0f, 0.5f, 3.0f, 8.0f, 30.0f};
  const Algorithm a;
  auto state = DepthTest::ViewState(
      w, h, lambdas, a.subApertures(), [](int x, int y) { return x == 5 && y == 3; },
      [](int x, int y) { return x >= 8 && y >= 4; });
  a.createDataCostVolume(*state, nullptr, never);

  std::vector<float> views;
  for (int m = 0; m < 9; ++m) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (float c : (*state->subApertureImages)[m](x, y).c) views.push_back(c);
      }
    }
  }
  std::vector<float> uv;
  for (const Vector2F& p : a.subApertures()) {
    uv.push_back(p.x);
    uv.push_back(p.y);
  }
  DepthTest::Write(folder.path / "views.f32", views);
  DepthTest::Write(folder.path / "uv.f32", uv);
  DepthTest::Write(folder.path / "lambdas.f32", lambdas);
  // The defaults: scale 10 / 8, truncation 2 / 10, saturation 8 x 0.9, noise 0.5.
  ASSERT_TRUE(DepthTest::Reference("datacost", folder.path, {double(w), double(h), 8.0, 10.0 / 8.0, 0.2, 7.2, 0.5}));
  const std::vector<float> want = DepthTest::ReadFloats(folder.path / "cost.f32");
  ASSERT_EQ(want.size(), static_cast<std::size_t>(state->dataCost->Size()));
  int zeroed = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR((*state->dataCost)[static_cast<int>(i)], want[i], 2e-5f) << "pixel " << i / 8 << " lambda " << i % 8;
    if (want[i] == 0.0f) ++zeroed;
  }
  const float* saturated = state->dataCost->Ptr() + (3 * w + 5) * 8;
  EXPECT_EQ(*std::max_element(saturated, saturated + 8), 0.0f);
  EXPECT_GE(zeroed, 8 * 7);  // the saturated pixel and the flat block at least
}

TEST(DepthMapAlgorithmTest, SamplesBeyondTheEdgesExtrapolateOrRepeat) {
  // One outer view (position (1, 0)) over a 4 x 1 raster, lambdas that put
  // the sample of pixel 0 at -0.5 and the sample of pixel 3 at 3.5 = W - 0.5.
  std::vector<Vector2F> positions(9, Vector2F(0.0f, 0.0f));
  positions[0] = Vector2F(1.0f, 0.0f);
  ConfigurationParameters p;
  p.DataCostMinRange = 0.0f;   // no pruning
  p.DataCostTruncation = 1e6f; // no cap
  p.DataCostScale = 8.0f;      // S = 1
  const Algorithm a(p);
  DepthMapState state(4, 1, std::vector<float>{-0.5f, 0.5f, 0.0f, 0.0f}, positions);
  const float values[4] = {0.1f, 0.3f, 0.6f, 0.7f};
  for (int m = 0; m < 9; ++m) {
    for (int x = 0; x < 4; ++x) (*state.subApertureImages)[m](x, 0) = Color4<float>(m == 0 ? values[x] : 0.0f, 0.0f, 0.0f, 1.0f);
  }
  for (int x = 0; x < 4; ++x) (*state.centerSubAperture)(x, 0) = Color4<float>(0.0f, 0.0f, 0.0f, 1.0f);
  a.createDataCostVolume(state, nullptr, never);
  // Pixel 0 at lambda -0.5: 1.5 x 0.1 - 0.5 x 0.3 = 0; pixel 3 at lambda 0.5:
  // the last pixel, 0.7.
  EXPECT_NEAR((*state.dataCost)[0 * 4 + 0], 0.0f, 1e-7f);
  EXPECT_NEAR((*state.dataCost)[3 * 4 + 1], 0.7f, 1e-6f);
  EXPECT_NEAR((*state.dataCost)[1 * 4 + 0], 0.5f * 0.1f + 0.5f * 0.3f, 1e-6f);
}

}  // namespace
}  // namespace LFE
