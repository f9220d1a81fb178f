/*
 * Checks the parallax functions against constants and hand-computed values. The light field is
 * built from generated metadata alone and supplies only its geometry and aperture fraction. Depth
 * maps are flat fields with one pixel or block changed, and clusters differ in nothing but their
 * centroid, so each expected number can be worked out on paper. Two of the sample-position tests
 * take their scale from the light field's own aperture fraction and ratios, so they hold whatever
 * the generated metadata contains. The tests share no state.
 */
#include "lfe/refocus/parallax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "lfe/foundation/configuration.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"

namespace LFE {
namespace {

std::shared_ptr<HexLightfield<Color4<float>>> SmallLightfield() {
  RawTest::Picture picture;
  picture.width = 64;
  picture.height = 48;
  const RawTest::Fields fields = RawTest::PictureFields(RawTest::Layout::Frame, picture);
  return std::make_shared<HexLightfield<Color4<float>>>(std::make_shared<Metadata>(RawTest::ToJson(fields).c_str()));
}

// The first two constructor arguments stay 0, so a difference between two results can only come
// from the centroids.
std::vector<LambdaCluster> Clusters(const std::vector<float>& centroids) {
  std::vector<LambdaCluster> clusters;
  for (float c : centroids) clusters.emplace_back(0, 0, c);
  return clusters;
}

Image<Color1<float>> Filled(int w, int h, float v) {
  Image<Color1<float>> image(w, h);
  for (int y = 0; y < h; ++y) std::fill_n(image.Row(y), w, Color1<float>(v));
  return image;
}

TEST(ParallaxTest, OverScanAndBaselineAreFixed) {
  const Image<Color1<float>> depth = Filled(3, 2, 7.0f);
  // An empty view must give the same numbers as a real one; a division by the size would show up
  // here.
  for (const SizeI size : {SizeI(0, 0), SizeI(1920, 1080)}) {
    EXPECT_EQ(Parallax::ComputeOverScanFactor(depth, size), 1.05f);
    EXPECT_EQ(Parallax::ComputeBaseline(depth, size), 0.2f);
  }
}

// On a 100 x 100 map the 5 % band is rows and columns 0 to 4 on the low side but 96 to 99 on the
// high side: index 5 and index 95 already count as inside. The cases on both sides of each edge
// pin this asymmetry.
TEST(ParallaxTest, ZeroParallaxLambdaIsTheBorderMinimumNearTheMean) {
  struct Case {
    const char* name;
    int x, y;
    float value;
    float want;
  };
  const Case cases[] = {
      {"uniform", -1, -1, 0.0f, 3.0f},
      {"low corner below mean - 5", 0, 0, -10.0f, 29987.0f / 10000.0f - 5.0f},
      {"high band pixel", 0, 0, 7.5f, 3.0f},
      {"band pixel at low x edge", 4, 50, 1.0f, 1.0f},
      {"band pixel at high x edge", 96, 50, 1.0f, 1.0f},
      {"band pixel at low y edge", 50, 4, 1.0f, 1.0f},
      {"band pixel at high y edge", 50, 96, 1.0f, 1.0f},
      {"column 95 is inside", 95, 50, 1.0f, 3.0f},
      {"row 95 is inside", 50, 95, 1.0f, 3.0f},
      {"column 5 is inside", 5, 50, 1.0f, 3.0f},
      {"NaN band pixel takes the lower bound", 0, 50, NAN, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image<Color1<float>> depth = Filled(100, 100, 3.0f);
    // A negative x leaves the map uniform. For the low corner the mean is (9999 x 3 - 10) / 10000
    // = 2.9987, so the border minimum of -10 is raised to 2.9987 - 5 = -2.0013.
    if (c.x >= 0) depth(c.x, c.y).v = c.value;
    const float got = Parallax::ComputeZeroParallaxLambda(depth);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got));  // a NaN pixel makes the mean NaN too
    } else {
      EXPECT_NEAR(got, c.want, 1e-4f);
    }
  }
  EXPECT_TRUE(std::isnan(Parallax::ComputeZeroParallaxLambda(Image<Color1<float>>(0, 0))));
  // Above the mean by more than 5: the upper bound.
  Image<Color1<float>> raised = Filled(100, 100, 20.0f);
  // The 80 x 80 hole starts at 10, clear of the band, so the border minimum stays 20. The 3600
  // pixels left at 20 give a mean of 7.2, and the result is capped at 12.2.
  for (int y = 10; y < 90; ++y) std::fill_n(raised.Row(y) + 10, 80, Color1<float>(0.0f));
  EXPECT_NEAR(Parallax::ComputeZeroParallaxLambda(raised), 20.0f * 3600.0f / 10000.0f + 5.0f, 1e-4f);
}

TEST(ParallaxTest, QualityFollowsTheSpreadCurveAndTheBadLambdas) {
  const ConfigurationParameters defaults;
  struct Case {
    std::vector<float> centroids;
    float want;
    float tolerance;
  };
  // The gate opens at a spread of 2: 1.5 gives exactly 0 and 2 gives 0.2. Penalties add up instead
  // of multiplying: at spread 10 the curve gives 1, and -14 lying near two bad lambdas leaves 1 -
  // 2 x 0.1 = 0.8, not 0.81.
  const Case cases[] = {
      {{}, 0.0f, 0.0f},
      {{5.0f}, 0.0f, 0.0f},
      {{0.0f, 1.5f}, 0.0f, 0.0f},
      {{0.0f, 2.0f}, 0.2f, 1e-6f},
      {{0.0f, 10.0f}, 1.0f, 1e-6f},
      {{0.0f, 15.0f}, 1.0f, 0.0f},  // the smoothed curve overshoots and is clamped
      {{0.0f, 30.0f}, 0.393f, 1e-3f},
      {{0.0f, 40.0f}, 0.1f, 1e-6f},
      {{-14.0f, -4.0f}, 0.8f, 1e-5f},              // near both -15 and -13
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.centroids.size() << " clusters, last " <<
                 (c.centroids.empty() ? 0.0f : c.centroids.back()));
    const float q = Parallax::ComputeParallaxQuality(Clusters(c.centroids), defaults);
    EXPECT_NEAR(q, c.want, c.tolerance);
    EXPECT_GE(q, 0.0f);
    EXPECT_LE(q, 1.0f);
  }
  // One bad lambda within w / 2 costs 0.1 of the quality; exactly w / 2 away costs nothing.
  std::vector<float> near = {0.0f, 18.5f, 30.0f};  // spread 30, below the clamp
  std::vector<float> edge = {0.0f, 18.75f, 30.0f};
  ConfigurationParameters noBad;
  // An empty list switches the penalty off, which gives the unpenalised quality to compare with.
  noBad.BadLambdas = std::vector<BadLambda>{};
  const float clean = Parallax::ComputeParallaxQuality(Clusters(near), noBad);
  EXPECT_NEAR(Parallax::ComputeParallaxQuality(Clusters(near), defaults), clean * 0.9f, 1e-6f);
  EXPECT_EQ(Parallax::ComputeParallaxQuality(Clusters(edge), defaults),
            Parallax::ComputeParallaxQuality(Clusters(edge), noBad));
  // Ten penalties leave nothing.
  EXPECT_EQ(Parallax::ComputeParallaxQuality(Clusters({-14.0f, -14.0f, -14.0f, -14.0f, -14.0f, 0.0f}), defaults),
            0.0f);
  // Without the gate one cluster gives curve(0) = 0.
  ConfigurationParameters ungated;
  ungated.RequireLambdaSpread = false;
  EXPECT_EQ(Parallax::ComputeParallaxQuality(Clusters({4.0f}), ungated), 0.0f);
  const auto lf = SmallLightfield();
  EXPECT_EQ(Parallax::ComputeParallaxQuality(*lf, Clusters({0.0f, 2.0f}), defaults),
            Parallax::ComputeParallaxQuality(Clusters({0.0f, 2.0f}), defaults));
}

TEST(ParallaxTest, FixedSamplesAreTheHexagonOfThirtySevenPoints) {
  const auto lf = SmallLightfield();
  const float a = lf->Logic().NominalApertureFraction();
  // The tolerances and the radius bound below are multiples of a, so they mean something only when
  // it is positive.
  ASSERT_GT(a, 0.0f);
  const std::vector<NormPoint2F> points = Parallax::ComputeFixedUVSamples(*lf);
  ASSERT_EQ(points.size(), 37u);
  // In units of a the lattice step is 1/6, since (0.1443, 0.0833) has length 0.1667. Three steps
  // reach 0.5, and the rings hold 1 + 6 + 12 + 18 = 37 points.
  const NormPoint2F first[] = {{0.0f, -0.5f}, {0.1443f, -0.4167f}, {0.2887f, -0.3333f}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(points[i].x, first[i].x * a, 1e-4f * a);
    EXPECT_NEAR(points[i].y, first[i].y * a, 1e-4f * a);
  }
  for (const NormPoint2F& p : points) EXPECT_LT(std::hypot(p.x, p.y), a * 0.55f);
}

TEST(ParallaxTest, UvSamplesFallBackToSevenPointsWithoutSpread) {
  const auto lf = SmallLightfield();
  const ConfigurationParameters defaults;
  // The centre and a ring of radius 0.1, as (0.0866, 0.05) has length 0.1, ordered by x and then
  // by y.
  const std::vector<NormPoint2F> want = {{-0.0866f, -0.05f}, {-0.0866f, 0.05f}, {0.0f, -0.1f}, {0.0f, 0.0f},
                                         {0.0f, 0.1f},       {0.0866f, -0.05f}, {0.0866f, 0.05f}};
  // No cluster, one cluster and a spread of 1.9 all keep the gate closed; the next test opens it
  // with a spread of 2.
  for (const std::vector<float>& centroids : {std::vector<float>{}, {3.0f}, {3.0f, 4.9f}}) {
    SCOPED_TRACE(testing::Message() << centroids.size() << " clusters");
    const std::vector<NormPoint2F> points = Parallax::ComputeUVSamples(*lf, Clusters(centroids), SizeI(800, 600), defaults);
    ASSERT_EQ(points.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(points[i].x, want[i].x, 1e-4f);
      EXPECT_NEAR(points[i].y, want[i].y, 1e-6f);
    }
  }
}

TEST(ParallaxTest, UvSamplesRunASerpentineScaledToTheShiftLimit) {
  const auto lf = SmallLightfield();
  const float a = lf->Logic().NominalApertureFraction();
  ConfigurationParameters p;
  p.ParallaxApertureFraction = 0.7f / (2.0f * a);  // D = 0.7, a step of 0.1
  // A tiny view keeps X below V: g = 1.
  const std::vector<NormPoint2F> points = Parallax::ComputeUVSamples(*lf, Clusters({0.0f, 2.0f}), SizeI(1, 1), p);
  ASSERT_EQ(points.size(), 37u);
  // Rows lie 0.0866 apart and hold 4, 5, 6, 7, 6, 5 and 4 points, so the first is three rows above
  // the centre.
  const float rowY = -3.0f * 0.8660254f * 0.1f;
  const float firstRow[] = {0.15f, 0.05f, -0.05f, -0.15f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(points[i].x, firstRow[i], 1e-5f);
    EXPECT_NEAR(points[i].y, rowY, 1e-5f);
  }
  // The second row starts at its -x end, next to where the first one stopped, so the path turns
  // without a jump.
  EXPECT_NEAR(points[4].x, -0.2f, 1e-5f);
  EXPECT_NEAR(points[4].y, -0.1732f, 1e-4f);
  EXPECT_NEAR(points[36].x, -0.15f, 1e-5f);  // row 6 runs from +x to -x again
  // Neighbours on the path stay one step of 0.1 apart, row changes included: (0.05, 0.0866) also
  // has length 0.1.
  for (std::size_t i = 1; i < points.size(); ++i) {
    EXPECT_LT(std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y), 0.1001f);
  }

  // With all centroids 0 and the gate off, X = 0 and g = 1: the same lattice.
  p.RequireLambdaSpread = false;
  const std::vector<NormPoint2F> zero = Parallax::ComputeUVSamples(*lf, Clusters({0.0f}), SizeI(4000, 4000), p);
  EXPECT_NEAR(zero[0].x, 0.15f, 1e-5f);

  // A large view makes the shift limit V bind: g = V / X, read back from the
  // first row's y.
  const Vector2F ratios = lf->Geom().SensorAlignedRefocusingEquationRatios();
  const SizeI big(4000, 3000);
  const float pixels = std::max(big.width * ratios.x, big.height * ratios.y);
  struct Case {
    float l, v;
  };
  for (const Case c : {Case{5.0f, 5.0f}, Case{15.0f, 5.889f}, Case{25.0f, 8.591f}, Case{40.0f, 10.5f}}) {
    SCOPED_TRACE(testing::Message() << "L = " << c.l);
    // The far centroid is negative, so the limit must follow the magnitude of lambda and not its
    // signed maximum.
    const std::vector<NormPoint2F> scaled = Parallax::ComputeUVSamples(*lf, Clusters({0.0f, -c.l}), big, p);
    const float x = 0.7f / 6.0f * pixels * c.l;
    // Guards the case itself: with X at or below V the lattice would not be shrunk and g would say
    // nothing about V.
    ASSERT_GT(x, c.v);
    const float g = scaled[0].y / rowY;
    EXPECT_NEAR(g * x, c.v, 2e-3f);
  }
}

}  // namespace
}  // namespace LFE
