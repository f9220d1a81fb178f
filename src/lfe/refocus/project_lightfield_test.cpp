#include "lfe/refocus/project_lightfield.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/vector_kernels.h"
#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/refocus_test_support.h"

namespace LFE {

struct ProjectLightfieldTestAccess {
  static void Gold(const ProjectLightfield& p, const HexLightfield<Color4<float>>& lf, int x0, int y0,
                   Image<Color4<float>>& out) {
    p.ProjectGold(lf, x0, y0, out, RefocusTest::kNeverCancel);
  }
};

namespace {

using RefocusTest::AllOnesAperture;
using RefocusTest::kNeverCancel;

using RefocusTest::Defaults;

Image<Color4<float>> Project(const HexLightfield<Color4<float>>& lf, const SizeI& size, const IAperture& aperture,
                             float lambda, const RectangleI& tile, const ConfigurationParameters& parameters,
                             const IFunction* prefilter = nullptr, SubsamplingPattern pattern = SubsamplingNone,
                             float offsetU = 0.0f, float offsetV = 0.0f, float shiftX = 0.0f, float shiftY = 0.0f) {
  ProjectLightfield projection(size, aperture, lambda, pattern, shiftX, shiftY, offsetU, offsetV, prefilter);
  projection.Configure(parameters);
  Image<Color4<float>> out(tile.width, tile.height);
  projection(lf, tile.x, tile.y, out, kNeverCancel);
  return out;
}

using RefocusTest::Total;

// The unrotated picture of the standard set (240 x 360), projected at half
// its size.
class ProjectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lf = RefocusTest::PatternLightfield(stem).release(); }
  static void TearDownTestSuite() {
    delete lf;
    lf = nullptr;
  }

  static inline const std::string stem = RefocusTest::StandardPicture("pictures/tall16be");
  static inline HexLightfield<Color4<float>>* lf = nullptr;
  static inline const SizeI size{120, 180};
};

TEST_F(ProjectionTest, EverySplatModeMatchesTheCameraFormula) {
  const TentFunction tent(3.0f);
  struct Case {
    const char* mode;
    float lambda;
  };
  for (const Case& c : {Case{"bilinear", 2.5f}, Case{"bilinear", -1.5f}, Case{"bilinear", 0.0f},
                        Case{"nearest", 3.0f}, Case{"tent:3", 1.5f}}) {
    SCOPED_TRACE(std::string(c.mode) + " at lambda " + std::to_string(c.lambda));
    ConfigurationParameters parameters = Defaults();
    const std::string mode = c.mode;
    parameters.NearestPixelProjection = mode == "nearest";
    parameters.SplatProjection = mode == "tent:3";
    const Image<Color4<float>> ours = Project(*lf, size, AllOnesAperture(), c.lambda, RectangleI(0, 0, 120, 180),
                                              parameters, mode == "tent:3" ? &tent : nullptr);
    const Image<Color4<float>> theirs = RefocusTest::ToImage(
        RefocusTest::Reference({"splat", stem, std::to_string(c.lambda), "120", "180", mode}), 120, 180);
    // Pixel sums of about ten samples; the floor keeps nearly empty pixels
    // from dividing by nothing.
    EXPECT_LT(RefocusTest::MaxRelativeDifference(ours, theirs), 1e-4);
  }
}

TEST_F(ProjectionTest, BilinearAndNearestSplatsConserveTheWeightLandingInside) {
  // At lambda 0 every sample lands on its disk centre. Samples whose centre
  // lands within a pixel of the edge are cleared; the rest must all arrive.
  std::unique_ptr<HexLightfield<Color4<float>>> inner(lf->Clone());
  double inside = 0;
  const HexLightfieldGeometry& geometry = lf->Geom();
  for (int y = 0; y < lf->Img().Height(); ++y) {
    for (int x = 0; x < lf->Img().Width(); ++x) {
      const Point2F at = geometry.Map(Point2I(x, y), 0.0f).projection.OutputPoint(OutputRegion(size));
      if (at.x >= 1.0f && at.x <= 119.0f && at.y >= 1.0f && at.y <= 179.0f) {
        inside += inner->Img()(x, y)[3];
      } else {
        inner->Img()(x, y) = Color4<float>(0.0f, 0.0f, 0.0f, 0.0f);
      }
    }
  }
  for (bool nearest : {false, true}) {
    ConfigurationParameters parameters = Defaults();
    parameters.NearestPixelProjection = nearest;
    const Image<Color4<float>> out =
        Project(*inner, size, AllOnesAperture(), 0.0f, RectangleI(0, 0, 120, 180), parameters);
    EXPECT_NEAR(Total(out, 3), inside, inside * 1e-5) << (nearest ? "nearest" : "bilinear");
  }
}

TEST_F(ProjectionTest, TilesAtEveryEdgeEqualTheWholeRender) {
  const CircularAperture aperture(0.8f);
  const Image<Color4<float>> whole = Project(*lf, size, aperture, 2.0f, RectangleI(0, 0, 120, 180), Defaults());
  for (const RectangleI& tile : {RectangleI(0, 0, 40, 50), RectangleI(85, 0, 35, 60), RectangleI(30, 150, 64, 30),
                                 RectangleI(119, 179, 1, 1), RectangleI(0, 179, 1, 1), RectangleI(50, 70, 1, 1)}) {
    SCOPED_TRACE(::testing::Message() << tile.x << "," << tile.y << " " << tile.width << "x" << tile.height);
    const Image<Color4<float>> part = Project(*lf, size, aperture, 2.0f, tile, Defaults());
    Image<Color4<float>> crop(tile.width, tile.height);
    whole.CopyTo(tile.x, tile.y, crop, kNeverCancel);
    EXPECT_EQ(RefocusTest::MaxRelativeDifference(part, crop), 0.0);
  }
}

TEST_F(ProjectionTest, EdgeCases) {
  const RectangleI all(0, 0, 120, 180);
  const Image<Color4<float>> plain = Project(*lf, size, AllOnesAperture(), 0.0f, all, Defaults());
  // At lambda 0 the view offset does not move anything.
  const Image<Color4<float>> offset =
      Project(*lf, size, AllOnesAperture(), 0.0f, all, Defaults(), nullptr, SubsamplingNone, 0.3f, -0.2f);
  EXPECT_LT(RefocusTest::MaxRelativeDifference(offset, plain), 1e-6);
  // A shift of whole pixels moves the image by them.
  const Image<Color4<float>> shifted =
      Project(*lf, size, AllOnesAperture(), 0.0f, all, Defaults(), nullptr, SubsamplingNone, 0.0f, 0.0f, 3.0f, -2.0f);
  Image<Color4<float>> moved(100, 150), reference(100, 150);
  shifted.CopyTo(13, 8, moved, kNeverCancel);
  plain.CopyTo(10, 10, reference, kNeverCancel);
  EXPECT_LT(RefocusTest::MaxRelativeDifference(moved, reference), 1e-5);
  // An aperture that is zero everywhere adds nothing, not even weight.
  EXPECT_EQ(Total(Project(*lf, size, CircularAperture(0.0f), 2.0f, all, Defaults()), 3), 0.0);
  // A small aperture keeps only the samples near the disk centres.
  const double small = Total(Project(*lf, size, CircularAperture(0.3f), 2.0f, all, Defaults()), 3);
  EXPECT_GT(small, 0.0);
  EXPECT_LT(small, 0.5 * Total(plain, 3));
}

TEST_F(ProjectionTest, EvenRowPatternsSkipEveryOddSourceRow) {
  // Odd rows hold a huge value: a pattern that reads one shows it.
  std::unique_ptr<HexLightfield<Color4<float>>> marked(lf->Clone());
  for (int y = 1; y < marked->Img().Height(); y += 2) {
    for (int x = 0; x < marked->Img().Width(); ++x) marked->Img()(x, y) = Color4<float>(1e6f, 1e6f, 1e6f, 1.0f);
  }
  for (SubsamplingPattern pattern : {SubsamplingEvenRowsColumns, SubsamplingEvenCheckerboard}) {
    const Image<Color4<float>> out =
        Project(*marked, size, AllOnesAperture(), 1.0f, RectangleI(0, 0, 120, 180), Defaults(), nullptr, pattern);
    EXPECT_GT(Total(out, 3), 0.0);
    EXPECT_LT(Total(out, 0), 1e5) << pattern;
  }
  EXPECT_GT(Total(Project(*marked, size, AllOnesAperture(), 1.0f, RectangleI(0, 0, 120, 180), Defaults(), nullptr,
                          SubsamplingCheckerboard),
                  0),
            1e5);
  try {
    Project(*lf, size, AllOnesAperture(), 1.0f, RectangleI(0, 0, 8, 8), Defaults(), nullptr,
            static_cast<SubsamplingPattern>(7));
    ADD_FAILURE() << "no error";
  } catch (const LightfieldException& e) {
    EXPECT_STREQ(e.what(), "Sub-sampling error (0093)");
  }
}

TEST_F(ProjectionTest, TheGeometryErrorTableAppliesByDefault) {
  std::unique_ptr<HexLightfield<Color4<float>>> corrected(lf->Clone());
  auto table = std::make_shared<GeometryErrorTable>(SizeI(8, 8));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) (*table)(x, y) = Color2<float>(0.08f, -0.05f);
  }
  corrected->Geom().SetGeometryErrorState(table);
  RefocusTest::ZeroNearCellEdges(*corrected);
  std::unique_ptr<HexLightfield<Color4<float>>> zeroed(lf->Clone());
  for (int y = 0; y < lf->Img().Height(); ++y) {
    for (int x = 0; x < lf->Img().Width(); ++x) {
      if (corrected->Img()(x, y)[3] == 0.0f) zeroed->Img()(x, y) = Color4<float>(0.0f, 0.0f, 0.0f, 0.0f);
    }
  }
  const RectangleI all(0, 0, 120, 180);
  const Image<Color4<float>> plain = Project(*zeroed, size, AllOnesAperture(), 2.0f, all, Defaults());
  const Image<Color4<float>> moved = Project(*corrected, size, AllOnesAperture(), 2.0f, all, Defaults());
  EXPECT_GT(RefocusTest::MaxRelativeDifference(moved, plain), 1e-2);
  ConfigurationParameters off = Defaults();
  off.UseGeometryCorrection = false;
  EXPECT_EQ(RefocusTest::MaxRelativeDifference(Project(*corrected, size, AllOnesAperture(), 2.0f, all, off), plain), 0.0);
  // The corrected fast form still follows the exact one.
  ProjectLightfield projection(size, AllOnesAperture(), 2.0f, SubsamplingNone, 0, 0, 0, 0, nullptr);
  Image<Color4<float>> gold(120, 180);
  ProjectLightfieldTestAccess::Gold(projection, *corrected, 0, 0, gold);
  EXPECT_LT(RefocusTest::MaxRelativeDifference(moved, gold), 2e-3);
}

TEST(ProjectionGoldTest, TheFastFormFollowsTheExactOneOnARotatedLattice) {
  // The basic picture's lattice is turned by 0.0012 rad; the fast form
  // leaves out the rotation terms of the refocusing equation.
  const std::unique_ptr<HexLightfield<Color4<float>>> lf =
      RefocusTest::PatternLightfield(RefocusTest::StandardPicture("pictures/basic"));
  const SizeI size(160, 160);
  for (float lambda : {-3.0f, 0.0f, 4.0f}) {
    ProjectLightfield projection(size, AllOnesAperture(), lambda, SubsamplingNone, 0, 0, 0, 0, nullptr);
    Image<Color4<float>> fast(160, 160), gold(160, 160);
    projection(*lf, 0, 0, fast, kNeverCancel);
    ProjectLightfieldTestAccess::Gold(projection, *lf, 0, 0, gold);
    // Measured: 0.4 % of the peak at lambda -3, 0.7 % at 4, 4e-5 at 0.
    EXPECT_LT(RefocusTest::MaxRelativeDifference(fast, gold), lambda == 0.0f ? 1e-4 : 1e-2) << lambda;
  }
}

// A geometry error table whose cells all differ, narrow enough that the
// walk crosses several cells inside one chunk of columns.
std::shared_ptr<GeometryErrorTable> VaryingTable() {
  auto table = std::make_shared<GeometryErrorTable>(SizeI(7, 5));
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      (*table)(x, y) = Color2<float>(0.03f * std::sin(1.3f * static_cast<float>(x) + 0.7f * static_cast<float>(y)),
                                     0.02f * std::cos(0.9f * static_cast<float>(x) - 1.1f * static_cast<float>(y)));
    }
  }
  return table;
}

// Apertures that the wide form reads in each of its two ways: as one weight
// over a run of cells per raster row (a disc weighing 0.75, negative
// outside it), or cell by cell (a ring, two runs in some rows; a weight
// falling off from the centre).
class ShapedAperture : public virtual IAperture {
 public:
  enum Shape { kNegativeOutside, kRing, kGraded };
  explicit ShapedAperture(Shape shape) : shape(shape) {}
  using IAperture::operator();
  float operator()(float u, float v) const override {
    const float r2 = u * u + v * v;
    if (shape == kNegativeOutside) return r2 < 0.2f ? 0.75f : -1.0f;
    if (shape == kRing) return r2 > 0.04f && r2 < 0.2f ? 1.0f : 0.0f;
    return r2 < 0.22f ? 1.0f - 2.0f * r2 : 0.0f;
  }
  float MaxFractionalRadius() const override { return 1.0f; }
  bool Equals(const IAperture& other) const override {
    const auto* shaped = dynamic_cast<const ShapedAperture*>(&other);
    return shaped != nullptr && shaped->shape == shape;
  }
  ShapedAperture* Clone() const override { return new ShapedAperture(shape); }

 private:
  Shape shape;
};

// The 256-bit form walks eight row chunks at once and holds the current
// footprint in registers; it must add exactly the terms of the scalar walk,
// in the same order, with and without a geometry error table, whichever way
// it reads the aperture.
TEST(ProjectionKernelsTest, TheWideFormSumsExactlyAsTheScalarOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float lambda, shiftX, shiftY, offsetU, offsetV;
    RectangleI tile;  // in halves of the output
  };
  const Case cases[] = {
      {2.5f, 0.0f, 0.0f, 0.0f, 0.0f, {0, 0, 2, 2}},   {-3.0f, 0.0f, 0.0f, 0.0f, 0.0f, {0, 0, 2, 2}},
      {0.0f, 1.5f, -2.25f, 0.2f, -0.1f, {1, 0, 1, 1}}, {6.0f, -40.0f, 3.0f, 0.0f, 0.3f, {0, 1, 1, 1}},
      {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, {1, 1, 1, 1}},   {nan, 0.0f, 0.0f, 0.0f, 0.0f, {0, 0, 2, 2}},
      {1e30f, 0.0f, 0.0f, 0.0f, 0.0f, {0, 0, 2, 2}},
  };
  // One chunk of columns per row, and two chunks on a turned lattice.
  for (const char* picture : {"pictures/tall16be", "pictures/wide16le"}) {
    for (const bool corrected : {false, true}) {
      const std::unique_ptr<HexLightfield<Color4<float>>> lf =
          RefocusTest::PatternLightfield(RefocusTest::StandardPicture(picture));
      if (corrected) lf->Geom().SetGeometryErrorState(VaryingTable());
      const SizeI size(lf->Img().Width() / 2, lf->Img().Height() / 2);
      for (const Case& c : cases) {
        const RectangleI tile(c.tile.x * size.width / 2, c.tile.y * size.height / 2, c.tile.width * size.width / 2,
                              c.tile.height * size.height / 2);
        SCOPED_TRACE(::testing::Message() << picture << (corrected ? " with table" : "") << " lambda " << c.lambda
                                          << " tile " << tile.x << "," << tile.y);
        const CircularAperture circle(0.9f);
        const ShapedAperture negativeOutside(ShapedAperture::kNegativeOutside);
        const ShapedAperture ring(ShapedAperture::kRing);
        const ShapedAperture graded(ShapedAperture::kGraded);
        const IAperture* const apertures[] = {&circle, &negativeOutside, &ring, &graded};
        for (const IAperture* aperture : apertures) {
          detail::UseBaselineKernels(true);
          const Image<Color4<float>> scalar = Project(*lf, size, *aperture, c.lambda, tile, Defaults(), nullptr,
                                                      SubsamplingNone, c.offsetU, c.offsetV, c.shiftX, c.shiftY);
          detail::UseBaselineKernels(false);
          const Image<Color4<float>> wide = Project(*lf, size, *aperture, c.lambda, tile, Defaults(), nullptr,
                                                    SubsamplingNone, c.offsetU, c.offsetV, c.shiftX, c.shiftY);
          if (std::isfinite(c.lambda) && std::fabs(c.lambda) < 10.0f) {
            EXPECT_GT(Total(wide, 3), 0.0);
          }
          EXPECT_EQ(RefocusTest::MaxRelativeDifference(wide, scalar), 0.0);
        }
      }
    }
  }
}

// The wide walk returns to SSE code: left with the upper halves of the
// vector registers in use, the thread would pay for every later SSE
// instruction.
TEST(ProjectionKernelsTest, TheWideFormReturnsWithCleanUpperHalves) {
  if (!UpperVectorHalvesInUse().has_value()) GTEST_SKIP() << "the processor cannot report its vector state";
  const std::unique_ptr<HexLightfield<Color4<float>>> lf =
      RefocusTest::PatternLightfield(RefocusTest::StandardPicture("pictures/wide16le"));
  const SizeI size(lf->Img().Width() / 2, lf->Img().Height() / 2);
  const ProjectLightfield projection(size, CircularAperture(0.9f), 1.5f, SubsamplingNone, 0, 0, 0, 0, nullptr);
  Image<Color4<float>> out(size.width, size.height);
  ClearUpperVectorHalves();
  projection(*lf, 0, 0, out, kNeverCancel);
  EXPECT_EQ(UpperVectorHalvesInUse(), false);
}

TEST_F(ProjectionTest, LambdasShiftsAndSizesFromOutsideStayDefined) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float lambda : {nan, 1e30f, -1e30f, inf}) {
    for (const RectangleI& tile : {RectangleI(0, 0, 120, 180), RectangleI(119, 179, 1, 1)}) {
      const Image<Color4<float>> out = Project(*lf, size, AllOnesAperture(), lambda, tile, Defaults());
      EXPECT_TRUE(std::isfinite(Total(out, 0)) && std::isfinite(Total(out, 3))) << lambda;
    }
  }
  for (float shift : {nan, 1e30f, -inf}) {
    const Image<Color4<float>> out = Project(*lf, size, AllOnesAperture(), 1.0f, RectangleI(10, 10, 20, 20),
                                             Defaults(), nullptr, SubsamplingNone, shift, shift, shift, shift);
    EXPECT_TRUE(std::isfinite(Total(out, 3))) << shift;
  }
  // A 1 x 1 output of the whole light field.
  const Image<Color4<float>> dot = Project(*lf, SizeI(1, 1), AllOnesAperture(), 0.0f, RectangleI(0, 0, 1, 1), Defaults());
  EXPECT_GT(dot(0, 0)[3], 0.0f);
}

}  // namespace
}  // namespace LFE
