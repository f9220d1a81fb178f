/*
 * Checks the weights of each aperture kind against hand-computed points, areas and reference
 * images. Hexagons are probed just inside and just outside their edges, and through each sample
 * type they accept or reject. Shifted and image apertures are also tested for ownership: they must
 * outlive their sources, and a clone must not share pixels. Smoothing is compared with an
 * independent moving average computed in double.
 */
#include "lfe/foundation/aperture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "lfe/foundation/test_support.h"

namespace LFE {
namespace {

struct Point {
  float u, v, want;
};

TEST(HexApertureTest, BoundaryCases) {
  const HexAperture hex(1, 0, false);
  // A hexagon of size 1 has its vertices at v = 0.57735, between 0.5773 and 0.5775. On the slanted
  // edge u / sqrt(3) + v decides: (0.25, 0.43) gives 0.574 and is inside, (0.3, 0.45) gives 0.623
  // and is outside.
  const Point points[] = {
      {0.5f, 0, 1},      {0.5001f, 0, 0},  {-0.5f, 0, 1},      {0, 0.5773f, 1},    {0, 0.5775f, 0},  {0, -0.5773f, 1},
      {0.25f, 0.43f, 1}, {0.3f, 0.45f, 0}, {-0.3f, -0.45f, 0}, {0.5f, 0.2886f, 1}, {0.5f, 0.29f, 0}, {0, 0, 1},
  };
  for (const Point& p : points) EXPECT_EQ(hex(p.u, p.v), p.want) << p.u << ", " << p.v;

  const HexAperture turned(1, std::numbers::pi_v<float> / 6, false);
  // A turn of 30 degrees puts a vertex on the u axis, so 0.5001 is now inside, and a flat side
  // across the v axis at 0.5. (0.4330, 0.25) is the middle of another flat side, at distance 0.5
  // from the centre.
  const Point rotated[] = {{0.4330f, 0.25f, 1}, {0.4335f, 0.2503f, 0}, {0.5001f, 0, 1},
                           {0, 0.49f, 1},       {0, 0.51f, 0},         {0.6f, 0, 0}};
  for (const Point& p : rotated) EXPECT_EQ(turned(p.u, p.v), p.want) << p.u << ", " << p.v;

  // An array-aligned hexagon is already in its own frame.
  const HexAperture aligned(1, std::numbers::pi_v<float> / 6, true);
  for (const Point& p : points) EXPECT_EQ(aligned(p.u, p.v), p.want) << p.u << ", " << p.v;
}

TEST(HexApertureTest, AreaIsTwoRootThreeApothemSquared) {
  // Counted on a fine grid: the boundary cells err by about the perimeter
  // times the cell size.
  for (float angle : {0.0f, 0.3f, std::numbers::pi_v<float> / 6}) {
    // At this size the circumradius is 0.462, below 0.5, so the hexagon stays within the sampled
    // lens square at every angle and no area is cut off. The expected area is 2 sqrt(3) * 0.4^2,
    // about 0.554.
    const float size = 0.8f;
    const HexAperture hex(size, angle, false);
    const int n = 1600;
    const double cell = 1.0 / n;
    long long inside = 0;
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        inside += static_cast<long long>(
            hex(static_cast<float>((i + 0.5) * cell - 0.5), static_cast<float>((j + 0.5) * cell - 0.5)));
      }
    }
    const double a = size / 2;
    EXPECT_NEAR(inside * cell * cell, 2 * std::sqrt(3.0) * a * a, 5e-4) << "angle " << angle;
  }
  EXPECT_EQ(HexAperture(0.8f, 0, false).MaxFractionalRadius(), 0.8f);
}

TEST(HexApertureTest, EachAlignmentTakesOnlyItsOwnSamples) {
  const HexAperture sensor(1, 0.2f, false);
  const HexAperture array(1, 0.2f, true);
  const SensorAlignedLightfieldPoint s(0.1f, 0.2f, 0.45f, 0.1f);
  const MicrolensArrayAlignedLightfieldPoint m(3, 4, 0.45f, 0.1f);
  const ProjectedPoint projected(LightfieldPoint(s, m), NormPoint2F(0, 0));

  EXPECT_EQ(sensor(s), sensor(0.45f, 0.1f));
  EXPECT_EQ(sensor(projected), sensor(0.45f, 0.1f));
  EXPECT_EQ(sensor(9.0f, 9.0f, 0.45f, 0.1f), sensor(0.45f, 0.1f));
  EXPECT_EQ(array(m), array(0.45f, 0.1f));
  // Through the interfaces, as renderers call them.
  const IAperture& asAperture = sensor;
  const IFunction4D& as4D = sensor;
  EXPECT_EQ(asAperture(projected), sensor(0.45f, 0.1f));
  // 0.6 exceeds the circumradius of 0.577, so the weight is zero whatever the angle.
  EXPECT_EQ(as4D(0, 0, 0.6f, 0), 0.0f);

  ExpectEngineError([&] { array(s); }, "Invalid lighfield (0121)");
  // A projected sample is judged by its sensor-aligned part, so it raises the same message as the
  // sensor-aligned sample.
  ExpectEngineError([&] { array(projected); }, "Invalid lighfield (0121)");
  ExpectEngineError([&] { sensor(m); }, "Invalid lightfield (0122)");
  ExpectEngineError([&] { array(0.0f, 0.0f, 0.1f, 0.1f); }, "Invalid lightfield (0123)");
}

TEST(ApertureTest, EqualityComparesKindAndParameters) {
  const HexAperture hex(1, 0, false);
  const CircularAperture circle(1);
  struct Case {
    const char* name;
    const IAperture& a;
    const IAperture& b;
    bool equal;
  };
  const HexAperture hexAligned(1, 0, true);
  const HexAperture hexNear(1.0000005f, 0.0000005f, false);
  const HexAperture hexTurned(1, 0.01f, false);
  const CircularAperture circleNear(1.0000005f);
  const CircularAperture smallCircle(0.5f);
  const ShiftedAperture shifted(smallCircle, 0.4f, 0, circle);
  // Both arguments are temporaries that are gone before the comparisons run, so this case also
  // relies on the aperture holding clones.
  const ShiftedAperture shiftedSame(CircularAperture(0.5f), 0.4f, 0, CircularAperture(1));
  const ShiftedAperture shiftedOther(smallCircle, 0.3f, 0, circle);
  const ShiftedAperture shiftedBound(smallCircle, 0.4f, 0, hex);
  const Case cases[] = {
      {"hex and array-aligned hex", hex, hexAligned, false},
      {"hex within tolerance", hex, hexNear, true},
      {"hex turned", hex, hexTurned, false},
      {"hex and circle", hex, circle, false},
      {"circle and hex", circle, hex, false},
      {"circle within tolerance", circle, circleNear, true},
      {"circles of two sizes", circle, smallCircle, false},
      {"shifted alike", shifted, shiftedSame, true},
      {"shifted by another amount", shifted, shiftedOther, false},
      {"shifted in another bound", shifted, shiftedBound, false},
      {"shifted and its inner", shifted, smallCircle, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.Equals(c.b), c.equal) << c.name;
}

TEST(ApertureTest, CircleShiftAndDomains) {
  const CircularAperture circle(1);
  // With r^2 = 0.25, (0.3, 0.3) gives 0.18 and is inside, while (0.36, 0.36) gives 0.2592 and is
  // outside. (0.5, 0) lies exactly on the circle, which the strict comparison excludes.
  const Point disc[] = {{0.3f, 0.3f, 1}, {0.5f, 0, 0}, {0.36f, 0.36f, 0}, {0, -0.49f, 1}};
  for (const Point& p : disc) EXPECT_EQ(circle(p.u, p.v), p.want) << p.u << ", " << p.v;
  EXPECT_EQ(circle.MaxFractionalRadius(), 1.0f);

  // The inner scope destroys the small circle before the shifted aperture is evaluated.
  std::unique_ptr<IAperture> shifted;
  {
    const CircularAperture small(0.5f);
    shifted = std::make_unique<ShiftedAperture>(small, 0.4f, 0.0f, circle);
  }
  std::unique_ptr<IAperture> clone(shifted->Clone());
  for (const IAperture* a : {shifted.get(), clone.get()}) {
    const IFunction2D& f = *a;
    // The inner circle has radius 0.25 and is centred at u = 0.4. At u = 0.4 both factors are 1;
    // at u = 0 the inner one is evaluated at -0.4 and gives 0.
    EXPECT_EQ(f(0.4f, 0.0f), 1.0f);
    EXPECT_EQ(f(0.6f, 0.0f), 0.0f);  // inside the shifted circle, outside the bound
    EXPECT_EQ(f(0.0f, 0.0f), 0.0f);
    EXPECT_EQ(a->MaxFractionalRadius(), 0.5f);
  }
  EXPECT_TRUE(clone->Equals(*shifted));

  const HexAperture hex(1, 0, false);
  // The list type is spelled out because the pointers have different types, from which no common
  // element type could be deduced.
  for (const IAperture* a : std::initializer_list<const IAperture*>{&circle, &hex, shifted.get()}) {
    const IFunction4D& f4 = *a;
    for (int axis : {0, 3}) EXPECT_EQ(f4.DomainF(axis), SpanF(-0.5f, 0.5f));
    EXPECT_EQ(f4.DomainI(1), SpanI(0, 1));
    const IFunction2D& f2 = *a;
    EXPECT_EQ(f2.DomainF(), RectangleF::FullNormalizedRectangle());
    EXPECT_EQ(f2.DomainI(), RectangleI(0, 0, 1, 1));
  }
}

TEST(ImageApertureTest, RasterisesItsSourceAndComparesSizes) {
  const CircularAperture circle(1);
  const ImageAperture image(circle, SizeI(64, 64));
  EXPECT_EQ(image(0.0f, 0.0f), 1.0f);
  EXPECT_EQ(image(0.5f, 0.5f), 0.0f);
  EXPECT_EQ(image(0.7f, 0.0f), 0.0f);  // outside the raster
  EXPECT_EQ(image.DomainF(), RectangleF::FullNormalizedRectangle());
  EXPECT_EQ(image.MaxFractionalRadius(), 1.0f);
  EXPECT_EQ(image.Raster().Size(), SizeI(64, 64));
  // Every pixel holds the circle at its sample position.
  const Vector2F spacing = image.ImageFn().Spacing();
  for (int j = 0; j < 64; ++j) {
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(image.Raster()(i, j).v, circle(i * spacing.x - 0.5f, j * spacing.y - 0.5f));
    }
  }

  const ImageAperture smaller(circle, SizeI(32, 32));
  const ImageAperture smoothed(circle, 4.0f, SizeI(64, 64));
  const ImageAperture ofHex(HexAperture(1, 0, false), SizeI(64, 64));
  EXPECT_FALSE(image.Equals(smaller));
  EXPECT_TRUE(image.Equals(smoothed));  // smoothing and pixels are not compared
  EXPECT_FALSE(image.Equals(ofHex));
  EXPECT_FALSE(image.Equals(circle));

  std::unique_ptr<ImageAperture> clone(smoothed.Clone());
  EXPECT_TRUE(clone->Equals(smoothed));
  for (int j = 0; j < 64; ++j) {
    for (int i = 0; i < 64; ++i) EXPECT_EQ(clone->Raster()(i, j).v, smoothed.Raster()(i, j).v);
  }
  // Writing to the clone shows that the rasters are separate. The original still holds exactly 1
  // there, because its 17-pixel averaging window around the centre lies wholly inside the disc.
  clone->Raster()(32, 32) = Color1<float>(-5);
  EXPECT_EQ(smoothed.Raster()(32, 32).v, 1.0f);
}

// The moving average over `taps` pixels in each direction, renormalised at
// the edges, in double.
std::vector<double> MovingAverage(const Image<Color1<float>>& raster, int taps) {
  const int w = raster.Width();
  const int h = raster.Height();
  const int r = taps / 2;
  std::vector<double> across(static_cast<size_t>(w) * h);
  std::vector<double> out(across.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      int count = 0;
      for (int k = std::max(0, x - r); k <= std::min(w - 1, x + r); ++k, ++count) sum += raster(k, y).v;
      across[static_cast<size_t>(y) * w + x] = sum / count;
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      int count = 0;
      for (int k = std::max(0, y - r); k <= std::min(h - 1, y + r); ++k, ++count) {
        sum += across[static_cast<size_t>(k) * w + x];
      }
      out[static_cast<size_t>(y) * w + x] = sum / count;
    }
  }
  return out;
}

TEST(ImageApertureTest, SmoothingIsAMovingAverageOverWidthOverSmoothingPixels) {
  const HexAperture hex(0.8f, 0.1f, false);
  // Width and height differ, so a box derived from the height in the vertical pass would be
  // noticed.
  const ImageAperture sharp(hex, SizeI(48, 40));
  struct Case {
    float smoothing;
    int taps;  // 2 floor(w / 2) + 1 for w = 48 / smoothing
  };
  // Smoothing 5 gives w = 9.6, half of it floors to 4, hence 9 taps. Smoothing 48 and 100 give w =
  // 1 and 0.48, a single tap that leaves the raster as it was.
  const Case cases[] = {{8, 7}, {5, 9}, {48, 1}, {100, 1}, {2, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "smoothing " << c.smoothing);
    const ImageAperture smooth(hex, c.smoothing, SizeI(48, 40));
    const std::vector<double> want = MovingAverage(sharp.Raster(), c.taps);
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 48; ++x) {
        // The tolerance covers the filter's float arithmetic against the reference in double.
        // ASSERT stops at the first wrong pixel instead of reporting up to 1920 of them.
        ASSERT_NEAR(smooth.Raster()(x, y).v, want[static_cast<size_t>(y) * 48 + x], 1e-5) << x << ", " << y;
      }
    }
  }
}

}  // namespace
}  // namespace LFE
