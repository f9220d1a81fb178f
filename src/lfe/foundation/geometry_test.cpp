/*
 * Pins down the edge behaviour of the engine's small value types and numeric helpers: which
 * borders belong to a shape, how sums wrap, and what zero, NaN and huge arguments give. Expected
 * values are worked out by hand and compared exactly where the arithmetic is exact, otherwise
 * within a tolerance. The tests share no objects, but inside a histogram test the samples
 * accumulate, so the order of the calls matters there.
 */
#include "lfe/foundation/geometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <sstream>

#include "lfe/foundation/histogram.h"
#include "lfe/foundation/lightfield_point.h"
#include "lfe/foundation/mathx.h"
#include "lfe/foundation/plane.h"

namespace LFE {
namespace {

TEST(GeometryTest, RectanglesAreHalfOpenForPointsAndClosedForRectangles) {
  const RectangleI r(0, 0, 4, 3);
  struct Case {
    int x, y;
    bool inside;
  };
  const Case points[] = {{4, 0, false}, {0, 3, false}, {3, 2, true}, {0, 0, true}, {-1, 0, false}};
  for (const Case& c : points) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(r.Contains(c.x, c.y), c.inside);
    EXPECT_EQ(RectangleF(r).Contains(static_cast<float>(c.x), static_cast<float>(c.y)), c.inside);
  }
  // With width 0 no x satisfies 0 <= x < 0, so even the rectangle's own corner is outside.
  EXPECT_FALSE(RectangleI(0, 0, 0, 3).Contains(0, 0));
  EXPECT_TRUE(r.Contains(r));
  // The empty rectangle ends at x = 4, which equals r's end and is allowed, although the point (4,
  // 0) is outside. The next one ends at 5 and is not contained.
  EXPECT_TRUE(r.Contains(RectangleI(4, 0, 0, 3)));
  EXPECT_FALSE(r.Contains(RectangleI(1, 1, 4, 1)));
  EXPECT_EQ(RectangleI(0, 0, 2, 2).Union(RectangleI(10, 10, 0, 0)), RectangleI(0, 0, 10, 10));
  // The corner is (min(5, -1), min(1, 2)) = (-1, 1) and the ends are max(7, 2) = 7 and max(3, 6) =
  // 6, hence the size 8 x 5.
  EXPECT_EQ(RectangleI(5, 1, 2, 2).Union(RectangleI(-1, 2, 3, 4)), RectangleI(-1, 1, 8, 5));
}

TEST(GeometryTest, SpansPointsAndSizes) {
  const SpanI s(2, 3);
  EXPECT_EQ(s.End(), 5);
  EXPECT_FALSE(s.Contains(5));
  EXPECT_TRUE(s.Contains(2));
  EXPECT_FALSE(s.Contains(1));
  // y decides before x, and equal points are not less than each other, as sorted containers
  // require.
  EXPECT_TRUE(Point2I(5, 0) < Point2I(0, 1));
  EXPECT_TRUE(Point2I(0, 1) < Point2I(1, 1));
  EXPECT_FALSE(Point2I(1, 1) < Point2I(1, 1));
  EXPECT_EQ(SizeI(), SizeI(0, 0));
  EXPECT_NE(SizeI(1, 2), SizeI(2, 1));
  EXPECT_EQ(SizeI(-3, 4).Width(), -3);  // stored unchanged
}

TEST(GeometryTest, OutputRegions) {
  const OutputRegion region(SizeI(100, 50), RectangleI(10, 0, 20, 50));
  // On the left only 10 of the 15 pixels exist, so x becomes 0; the right end is 10 + 20 + 15 =
  // 45. The rows already span the image.
  const OutputRegion extended = region.ExtendWithBorder(15);
  EXPECT_EQ(extended.computed, RectangleI(0, 0, 45, 50));
  EXPECT_EQ(extended.imageSize, SizeI(100, 50));
  EXPECT_EQ(OutputRegion(SizeI(100, 50), RectangleI(40, 10, 20, 20)).ExtendWithBorder(5).computed,
            RectangleI(35, 5, 30, 30));

  EXPECT_EQ(OutputRegion(SizeI(200, 100)).ComputedRegionNorm(), RectangleF::FullNormalizedRectangle());
  // Both values are scaled by the whole image's width, not the computed one: 10 / 100 - 0.5 and 20
  // / 100.
  const RectangleF norm = region.ComputedRegionNorm();
  EXPECT_FLOAT_EQ(norm.x, -0.4f);
  EXPECT_FLOAT_EQ(norm.width, 0.2f);

  // The image's left edge lies 10 pixels before the computed rectangle, so the result is negative:
  // 0 * 100 - 10.
  EXPECT_EQ(NormPoint2F(-0.5f, -0.5f).OutputPoint(region), Point2F(-10, 0));
  EXPECT_EQ(NormPoint2F(0, 0).OutputPoint(region), Point2F(40, 25));
}

TEST(GeometryTest, ProjectedPointsAddAndSubtractEveryComponent) {
  const ProjectedPoint a(LightfieldPoint(SensorAlignedLightfieldPoint(1, 2, 3, 4), {5, 6, 7, 8}), NormPoint2F(9, 10));
  const ProjectedPoint b(LightfieldPoint(SensorAlignedLightfieldPoint(10, 20, 30, 40), {-50, 60, 70, 80}),
                         NormPoint2F(90, 100));
  const ProjectedPoint sum = a + b;
  EXPECT_EQ(sum, ProjectedPoint(LightfieldPoint({11, 22, 33, 44}, {-45, 66, 77, 88}), NormPoint2F(99, 110)));
  EXPECT_EQ(sum - b, a);

  // Indices wrap instead of overflowing.
  const ProjectedPoint far(LightfieldPoint({}, {INT_MIN, INT_MAX, 0, 0}), NormPoint2F());
  const ProjectedPoint step(LightfieldPoint({}, {-1, 1, 0, 0}), NormPoint2F());
  EXPECT_EQ((far + step).point.microlensAligned, MicrolensArrayAlignedLightfieldPoint(INT_MAX, INT_MIN, 0, 0));
  EXPECT_EQ((far + step - step).point.microlensAligned, far.point.microlensAligned);
}

TEST(MathxTest, IntegerUtilities) {
  // Zero passes as a power of two; a caller that cannot use zero has to test for it separately.
  EXPECT_TRUE(Mathx::IsPow2(0));
  EXPECT_TRUE(Mathx::IsPow2(1));
  EXPECT_TRUE(Mathx::IsPow2(0x80000000u));
  EXPECT_FALSE(Mathx::IsPow2(6));
  struct GcdCase {
    int a, b, gcd;
  };
  // The result may be negative. Euclid's steps with C++ remainders give these signs: 4 % -6 = 4,
  // -6 % 4 = -2, 4 % -2 = 0, hence -2.
  for (const GcdCase& c : {GcdCase{12, 18, 6}, {0, 5, 5}, {4, -6, -2}, {-4, 6, 2}, {7, 7, 7}}) {
    SCOPED_TRACE(testing::Message() << "Gcd(" << c.a << ", " << c.b << ")");
    EXPECT_EQ(Mathx::Gcd(c.a, c.b), c.gcd);
  }
  // ASSERT stops at the first wrong value instead of reporting up to a million of them.
  for (unsigned v = 1; v < (1u << 20); ++v) ASSERT_EQ(Mathx::ILog2(v), static_cast<int>(std::floor(std::log2(v)))) << v;
  EXPECT_EQ(Mathx::ILog2(0), 0);
  EXPECT_EQ(Mathx::ILog2(1000), 9);
  EXPECT_EQ(Mathx::ILog2(0xFFFFFFFFu), 31);
}

TEST(MathxTest, FloatUtilities) {
  EXPECT_FALSE(Mathx::FloatNearEquals(0, 1e-6f));  // the difference equals the tolerance
  EXPECT_TRUE(Mathx::FloatNearEquals(1.0f, 1.0000005f));
  EXPECT_TRUE(Mathx::FloatNearEquals(-3.0f, -3.0f));
  // Unequal corner weights fix the argument order: (0, 1) selects the second value and (1, 0) the
  // third.
  EXPECT_EQ(Mathx::Bilerp(1, 2, 3, 4, 0, 1), 2);
  EXPECT_EQ(Mathx::Bilerp(1, 2, 3, 4, 1, 0), 3);
  EXPECT_FLOAT_EQ(Mathx::Bilerp(1, 2, 3, 4, 0.5f, 0.5f), 2.5f);
  // A positive angle turns (1, 0) towards negative y. The float quarter turn is inexact, hence the
  // tolerance.
  const Point2F turned = RotatePoint::RotateAroundOrigin(Point2F(1, 0), std::numbers::pi_v<float> / 2);
  EXPECT_NEAR(turned.x, 0, 1e-6);
  EXPECT_NEAR(turned.y, -1, 1e-6);
}

TEST(PlaneTest, ThroughThreePointsZDistanceAndIntersection) {
  const Plane3F p(Point3F(0, 0, 0), Point3F(1, 0, 0), Point3F(0, 1, 0));
  EXPECT_EQ(p, Plane3F(0, 0, 1, 0));
  EXPECT_EQ(p.Distance(Point3F(0, 0, -2)), 2);
  EXPECT_EQ(p.Distance(Point3F(3, 1, 2)), 2);
  const Plane3F tilted(1, 0, 2, -4);  // z = (4 - x) / 2
  EXPECT_EQ(tilted.Z(2, 7), 1);
  // The z coefficient is 0, so the plane equation has no single z to solve for; the expected
  // answer is 0.
  EXPECT_EQ(Plane3F(1, 1, 0, 3).Z(1, 1), 0);  // vertical
  EXPECT_EQ(tilted.LineIntersection(Line3F(Point3F(0, 0, 0), Point3F(0, 0, 4))), Point3F(0, 0, 2));
}

TEST(HistogramTest, BinsCapsAndOutOfRangeSamples) {
  // Bins are 1 wide. 10 lands in bin 10 and -0.5 truncates to bin 0; the other four samples are
  // dropped and leave the count alone.
  Histogram h(11, 0, 10, 1000);
  h.Add(10);
  h.Add(-0.5f);
  h.Add(-1.5f);
  h.Add(11);
  h.Add(std::nanf(""));
  h.Add(1e30f);
  EXPECT_EQ(h.BinContent(10), 1);
  EXPECT_EQ(h.BinContent(0), 1);
  EXPECT_EQ(h.Count(), 2);

  Histogram capped(3, 0, 2, 2);
  for (int i = 0; i < 3; ++i) capped.Add(0.5f);
  EXPECT_EQ(capped.BinContent(0), 2);
  EXPECT_EQ(capped.Count(), 2);
  capped.Add(1.2f, 0.5f);  // weighted: 50 into bin 1
  capped.Add(1.2f, 0.5f);  // the cap is tested before the increment
  EXPECT_EQ(capped.BinContent(1), 50);
  EXPECT_EQ(capped.Count(), 52);
}

TEST(HistogramTest, WeightsBeyondTheIntRangeAreLimitedAndCountsDoNotWrap) {
  Histogram h(3, 0, 2, INT32_MAX);
  h.Add(0.5f, std::nanf(""));  // counts 0
  h.Add(0.5f, 1e30f);          // counts INT32_MAX
  h.Add(1.5f, 2e7f);           // 2e9, past the int range together with the above
  // Bin 1 holds 2e9, still below the cap of 2147483647, so it accepts a second 2e9 and ends at
  // 4e9.
  h.Add(1.5f, 2e7f);
  h.Add(2.0f, -1e30f);  // INT32_MIN
  EXPECT_EQ(h.BinContent(0), INT32_MAX);
  EXPECT_EQ(h.BinContent(1), 4000000000);
  EXPECT_EQ(h.BinContent(2), INT32_MIN);
  EXPECT_EQ(h.Count(), std::int64_t{INT32_MAX} + 4000000000 + INT32_MIN);
  EXPECT_EQ(h.MaxBinContent(), 4000000000);
  // Fractions beyond any count, or NaN, still give a bin.
  EXPECT_EQ(h.PercentileBin(1e30f), 2);
  EXPECT_EQ(h.PercentileBin(-1e30f), 0);
  EXPECT_EQ(h.PercentileBin(std::nanf("")), 0);
}

TEST(HistogramTest, PercentileBin) {
  Histogram h(11, 0, 10, 1000);
  EXPECT_EQ(h.PercentileBin(0.5f), 0);  // empty
  h.Add(0.2f);
  // The threshold is trunc(1 * 0.5 + 0.5) = 1, reached by bin 0, and the result is one past it. A
  // fraction of 0 gives threshold 0, so the scan never starts.
  EXPECT_EQ(h.PercentileBin(0.5f), 1);
  EXPECT_EQ(h.BinValue(1), 1.0f);
  EXPECT_EQ(h.PercentileBin(0), 0);
  for (int i = 0; i < 9; ++i) h.Add(9.5f);
  EXPECT_EQ(h.PercentileBin(0.05f), 1);
  // Ten samples give trunc(5.5) = 5. Bin 0 holds one and bin 9 the other nine, so the sum passes 5
  // there and the result is 10.
  EXPECT_EQ(h.PercentileBin(0.5f), 10);
  EXPECT_EQ(h.PercentileBin(1.0f), 10);  // ran past the last bin
}

TEST(HistogramTest, TextOutputAndBinQueries) {
  Histogram h(3, 0, 2, 100);
  h.Add(0.1f);
  for (int i = 0; i < 3; ++i) h.Add(2);
  std::ostringstream out;
  out << h;
  EXPECT_EQ(out.str(), "0 0.25\n1 0\n2 0.75\n");
  EXPECT_EQ(h.MaxBinContent(), 3);
  EXPECT_EQ(h.MinBinContent(), 0);
  EXPECT_EQ(h.BinContent(2), 3);

  std::ostringstream empty;
  empty << Histogram(3, 0, 2, 100);
  std::istringstream lines(empty.str());
  std::string value, fraction;
  int count = 0;
  while (lines >> value >> fraction) {
    // The sign printed with a NaN can vary, so the text is searched rather than compared.
    EXPECT_NE(fraction.find("nan"), std::string::npos) << fraction;  // 0 x (1 / 0)
    ++count;
  }
  // Without this check an empty output would pass, since the loop would test nothing.
  EXPECT_EQ(count, 3);
}

}  // namespace
}  // namespace LFE
