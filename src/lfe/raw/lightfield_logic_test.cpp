/*
 * Checks the filter sizes, sensor regions and kernels against numbers worked out by hand from one
 * synthetic camera. The tests build a logic object from Camera, ask it for a size or filter, and
 * compare the result with a closed formula, a directly built kernel or the getters of the concrete
 * filter class. Most expectations rest on two scales: 3280 / 1080 = 3.037 sensor pixels per output
 * pixel, and a cell of |lambda| + 10 sensor pixels. Changing the camera's size or pitch or kOutput
 * therefore invalidates many literals at once. Descriptor and grain tests also depend on the
 * contents of the default configuration.
 */
#include "lfe/raw/lightfield_logic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/test_support.h"

namespace LFE {
namespace {

const CircularAperture kAperture(1.0f);
const SizeI kOutput(1080, 1080);

// The camera's sensor: 3280 x 3280, disk pitch 10, microlens f-number 2.
HexDiskArrayModel Camera(SizeI size = SizeI(3280, 3280), SizeF pitch = SizeF(10, 10)) {
  // The second lattice vector is half a pitch across and sqrt(3)/2 of a pitch down, so rows of a
  // pitch 10 lattice lie 8.66 apart. The pitch stays a separate argument, and it is the pitch that
  // the expected resolutions and cell sizes use.
  return HexDiskArrayModel(2.0f, pitch, Point2F(5, 5), Vector2F(pitch.width, 0),
                           Vector2F(pitch.width / 2, pitch.height * 0.8660254f), 0.0f, size);
}

// A lambda function that only reports its bounds.
class Bounds : public ILambdaFunction {
 public:
  Bounds(float lo, float hi) : lo(lo), hi(hi) {}
  // Both lookups return 0, so a region computed from them instead of from MinLambda and MaxLambda
  // would have the border for lambda 0 and miss the expected rectangles.
  float operator()(float, float) const override { return 0.0f; }
  float LambdaAt(const NormPoint2F&) const override { return 0.0f; }
  float MinLambda() const override { return lo; }
  float MaxLambda() const override { return hi; }
  Bounds* Clone() const override { return new Bounds(*this); }

 private:
  float lo;
  float hi;
};

// Two kernels agree on their domain and at a spread of points.
void ExpectSameKernel(const IFunction& a, const IFunction& b) {
  // The domains must be equal exactly, while the values may differ by float rounding. The points
  // are not mirrored around 0 and include far ones such as 12, so behaviour outside a narrow
  // kernel's domain is compared too.
  EXPECT_EQ(a.DomainF(), b.DomainF());
  for (float x : {-7.0f, -2.5f, -1.0f, -0.3f, 0.0f, 0.6f, 1.0f, 3.0f, 12.0f}) EXPECT_FLOAT_EQ(a(x), b(x)) << x;
}

TEST(LightfieldLogicTest, CellSizesBordersAndSmallRules) {
  const LightfieldLogic logic(Camera(), 2.0f, 100, 5.7f);
  // (2 + 10) / 3.037 = 3.95 output pixels. With the 1080 x 540 output the y axis would give only
  // 1.98, so the larger x result must win, and the negative lambda must count by its magnitude.
  EXPECT_NEAR(logic.ProjectedCellSize(2.0f, kOutput), 12.0f / (3280.0f / 1080.0f), 1e-5);
  EXPECT_NEAR(logic.ProjectedCellSize(-2.0f, SizeI(1080, 540)), 12.0f / (3280.0f / 1080.0f), 1e-5);
  EXPECT_EQ(logic.ProjectionSourceRegionBorder(2.0f), 20);
  // 10 x (0.1 / 2 + 1) = 10.5, which is rounded up to 11. Rounding down would leave the border
  // short of samples that can still reach the region.
  EXPECT_EQ(logic.ProjectionSourceRegionBorder(0.1f), 11);
  EXPECT_EQ(logic.ProjectionSourceRegionBorder(-0.1f), 11);
  EXPECT_EQ(logic.GetLambdaAtInfinity(), 5.0f);
  // A negative value tells floor from truncation: -0.5 must become -1, not 0.
  EXPECT_EQ(LightfieldLogic(Camera(), 2.0f, 100, -0.5f).GetLambdaAtInfinity(), -1.0f);
  struct Push {
    float in, out;
  };
  // Zero belongs to the negative side and becomes -2. The inputs 2 and -2 sit exactly on the limit
  // and must pass unchanged.
  for (const Push p : {Push{0.5f, 2.0f}, Push{0.0f, -2.0f}, Push{-1.9f, -2.0f}, Push{3.0f, 3.0f}, Push{-2.0f, -2.0f},
                       Push{2.0f, 2.0f}}) {
    EXPECT_EQ(LightfieldLogic::PushLambda(p.in), p.out) << p.in;
  }
  struct Fraction {
    float mainLensFNumber, fraction;
  };
  // For main-lens f-numbers 4 and 8 the expected share equals the microlens f-number over the main
  // lens's, 2 / 4 and 2 / 8. The entries at 2 and 1 do not follow that ratio: they expect 0.6 and
  // 0.
  for (const Fraction f : {Fraction{2.0f, 0.6f}, Fraction{4.0f, 0.5f}, Fraction{1.0f, 0.0f}, Fraction{8.0f, 0.25f}}) {
    EXPECT_FLOAT_EQ(LightfieldLogic(Camera(), f.mainLensFNumber, 100, 5).NominalApertureFraction(), f.fraction)
        << f.mainLensFNumber;
  }
  EXPECT_EQ(logic.ReconstructionFilterMultiplier(kAperture, 3.0f, 0.7f, SubsamplingCheckerboard), 1.0f);
}

// One sample per microlens on a grid of the sensor's own aspect: W / H x H / p
// columns and H / p rows, as the white-balance samples and the depth raster
// lay them out.
TEST(LightfieldLogicTest, MicrolensResolutionKeepsTheSensorsAspect) {
  struct Case {
    SizeI sensor;
    float pitch;
    SizeI want;
  };
  // For 240 x 360 at pitch 9.7 the rows are 360 / 9.7 = 37.1, giving 37, and the columns 2/3 x
  // 37.1 = 24.7, giving 25, so this case shows the added 0.5 at work. Pitch 0 divides to infinity,
  // which a plain cast to int does not define, hence the pinned INT_MAX.
  const Case cases[] = {
      {SizeI(3280, 3280), 10.0f, SizeI(328, 328)}, {SizeI(480, 320), 10.0f, SizeI(48, 32)},
      {SizeI(320, 480), 10.0f, SizeI(32, 48)},     {SizeI(240, 360), 9.7f, SizeI(25, 37)},
      {SizeI(480, 320), 0.0f, SizeI(INT_MAX, INT_MAX)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sensor.width << " x " << c.sensor.height << " pitch " << c.pitch);
    EXPECT_EQ(LightfieldLogic(Camera(c.sensor, SizeF(c.pitch, c.pitch)), 2.0f, 100, 5).MlaResolution(), c.want);
  }
}

TEST(LightfieldLogicTest, SourceSupportRegionsScaleGrowAndClamp) {
  const LightfieldLogic logic(Camera(), 2.0f, 100, 5);
  struct Case {
    const char* what;
    RectangleI computed;
    float lambda;
    RectangleI want;
  };
  // In the middle case x is 303.7 - 20 = 283.7, cut to 283, and the width is 300 x 3.037 + 40 =
  // 951.1, cut to 951. At the bottom right the origin 3017 leaves 3280 - 3017 = 263 columns, so
  // there the clamp shortens the size. The last case has lambda 0 and so a border of 10: the
  // height is 303.7 + 20, cut to 323.
  const Case cases[] = {
      {"the whole output at any lambda", RectangleI(0, 0, 1080, 1080), 30.0f, RectangleI(0, 0, 3280, 3280)},
      {"an oversized rectangle", RectangleI(-5, -5, 2000, 2000), 1.0f, RectangleI(0, 0, 3280, 3280)},
      // 100 x 3280 / 1080 = 303.7, border 20.
      {"the middle", RectangleI(100, 200, 300, 50), 2.0f, RectangleI(283, 587, 951, 191)},
      // Clamped to x 0; the width keeps both borders.
      {"touching the left edge", RectangleI(0, 200, 300, 50), 2.0f, RectangleI(0, 587, 951, 191)},
      {"touching the bottom right", RectangleI(1000, 1030, 80, 50), -2.0f, RectangleI(3017, 3108, 263, 172)},
      {"full width, not full height", RectangleI(0, 0, 1080, 100), 0.0f, RectangleI(0, 0, 3280, 323)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OutputRegion region(kOutput, c.computed);
    EXPECT_EQ(logic.ProjectionSourceSupportRegion(region, c.lambda), c.want);
    // The deciding lambda comes second and with its sign flipped, so neither taking the first
    // entry nor comparing signed values would give the wanted region.
    EXPECT_EQ(logic.ProjectionSourceSupportRegion(region, std::vector<float>{c.lambda / 2, -c.lambda}), c.want);
    // Here the lower bound has the larger magnitude. The check with bounds -1 and 7 further down
    // covers the opposite case, where the upper bound decides.
    EXPECT_EQ(logic.ProjectionSourceSupportRegion(region, Bounds(-std::fabs(c.lambda), c.lambda / 2)), c.want);
  }
  const OutputRegion middle(kOutput, RectangleI(100, 200, 300, 50));
  EXPECT_EQ(logic.ProjectionSourceSupportRegion(middle, std::vector<float>{}),
            logic.ProjectionSourceSupportRegion(middle, 0.0f));
  EXPECT_EQ(logic.ProjectionSourceSupportRegion(middle, Bounds(-1.0f, 7.0f)),
            logic.ProjectionSourceSupportRegion(middle, 7.0f));
}

TEST(LightfieldLogicTest, ReconstructionKernelsFollowTheDescriptors) {
  const LightfieldLogic logic(Camera(), 2.0f, 100, 5);
  // 11 / 3.037 = 3.62 output pixels at lambda 1, the base of the kernel widths below.
  const float c = logic.ProjectedCellSize(1.0f, kOutput);
  // Mitchell: width 4 c v; Gaussian: 4 c v below 4 gives the 0.1 kernel.
  const MitchellCubicFilterDescriptor mitchell(1.0, 0.5, 0.25);
  // The returned temporary lives until the end of the full expression, so dereferencing it inside
  // the call is valid. Keeping the reference beyond the statement would not be.
  ExpectSameKernel(*logic.ReconstructionFilter(kOutput, kAperture, 1.0f, &mitchell, AxisX),
                   MitchellCubicFunction(0.5f * 4 * c));
  ExpectSameKernel(*logic.ReconstructionFilter(kOutput, kAperture, 1.0f, &mitchell, AxisY),
                   MitchellCubicFunction(0.25f * 4 * c));
  const GaussianFilterDescriptor gaussian(1.0, 1.0, 0.05);
  // The x extent is 4 x 3.62 x 1 = 14.5, giving a standard deviation of about 1.70. The y extent
  // is 14.5 x 0.05 = 0.72, below 4, and falls to the fixed 0.1.
  ExpectSameKernel(*logic.ReconstructionFilter(kOutput, kAperture, 1.0f, &gaussian, AxisX),
                   GaussianFunction(4 * c * 0.1186f - 0.0194f, 2.6f));
  ExpectSameKernel(*logic.ReconstructionFilter(kOutput, kAperture, 1.0f, &gaussian, AxisY), GaussianFunction(0.1f, 2.6f));
  // Bands: 2^ceil(log2 c) + 1 taps, or from the output length when the
  // descriptor scales its support.
  const std::vector<double> bands = {0, 100, 540}, gains = {1, 0.5, 0};
  const SpecifiedBandsFilterDescriptor byCell(1.0, bands, gains, bands, gains, 0.0);
  const SpecifiedBandsFilterDescriptor byLength(1.0, bands, gains, bands, gains, 0.03);
  // log2(3.62) is rounded up to 2, so the kernel has 2^2 + 1 = 5 taps.
  EXPECT_EQ(logic.ReconstructionFilter(kOutput, kAperture, 1.0f, &byCell, AxisX)->DomainI().Width(), 5);
  // The last descriptor argument scales the length of the filtered axis: 1080 x 0.03 = 32.4 leads
  // to 33 taps in x, and 100 x 0.03 = 3 to 3 taps in y. The output is not square so that mixing up
  // the axes would show.
  EXPECT_EQ(logic.ReconstructionFilter(SizeI(1080, 100), kAperture, 1.0f, &byLength, AxisX)->DomainI().Width(), 33);
  EXPECT_EQ(logic.ReconstructionFilter(SizeI(1080, 100), kAperture, 1.0f, &byLength, AxisY)->DomainI().Width(), 3);
  const SpecifiedKernelFilterDescriptor other(1.0, {1.0}, {1.0});
  ExpectEngineError([&] { logic.ReconstructionFilter(kOutput, kAperture, 1.0f, &other, AxisX); },
                    "The specified filter type is not supported (0089)");
}

TEST(LightfieldLogicTest, InterpolatedKernelsPickOrBlendTheBracketingDescriptors) {
  const LightfieldLogic logic(Camera(), 2.0f, 100, 5);
  const ConfigurationParameters& defaults = Configuration::GetDefaultConfiguration();
  const FilterDescriptorList& high = defaults.ReconstructionFiltersHigh;
  const FilterDescriptorList& low = defaults.ReconstructionFiltersLow;
  // Builds the kernel of a single descriptor through the other overload. It takes the requested
  // lambda, not the descriptor's own, because the cell size follows the request even when the
  // descriptor is picked from elsewhere in the list.
  const auto one = [&](const FilterDescriptorList& list, std::size_t index, float lambda, Axis axis) {
    return logic.ReconstructionFilter(kOutput, kAperture, lambda, list[index].get(), axis);
  };
  struct Case {
    const char* what;
    float lambda, selector;
    const FilterDescriptorList* list;
    std::size_t index;
  };
  // Lambdas outside a list take its end descriptor without extrapolation. The selectors 0.5 and
  // 0.49 pin both sides of the switch between the lists.
  const Case cases[] = {
      {"below every descriptor", -40.0f, 0.9f, &high, 0},
      {"above every descriptor", 40.0f, 0.9f, &high, high.size() - 1},
      {"on a descriptor", static_cast<float>(high[16]->lambda), 0.5f, &high, 16},
      {"selector 0.49 takes the other list", -40.0f, 0.49f, &low, 0},
      {"the other list's last", 40.0f, 0.0f, &low, low.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (Axis axis : {AxisX, AxisY}) {
      ExpectSameKernel(*logic.ReconstructionFilter(kOutput, kAperture, c.lambda, c.selector, SubsamplingNone, axis),
                       *one(*c.list, c.index, c.lambda, axis));
    }
  }
  // Between two descriptors: t x lower + (1 - t) x upper, t 1 at the lower.
  ASSERT_EQ(low[6]->lambda, 0.0);
  ASSERT_EQ(low[7]->lambda, 0.5);
  const float lambda = 0.125f;
  const std::unique_ptr<IFunction> blend =
      logic.ReconstructionFilter(kOutput, kAperture, lambda, 0.2f, SubsamplingNone, AxisX);
  const std::unique_ptr<IFunction> lower = one(low, 6, lambda, AxisX);
  const std::unique_ptr<IFunction> upper = one(low, 7, lambda, AxisX);
  // The lower weight is (0.5 - 0.125) / 0.5 = 0.75, leaving 0.25 for the upper descriptor.
  for (float x : {0.0f, 0.7f, -1.5f, 3.0f}) EXPECT_NEAR((*blend)(x), 0.75f * (*lower)(x) + 0.25f * (*upper)(x), 1e-6);
  // The 2-D kernel is the product of the two axes.
  const std::unique_ptr<IFunction2D> both = logic.AnisotropicReconstructionFilter(kOutput, kAperture, lambda, 0.2f, SubsamplingNone);
  const std::unique_ptr<IFunction> y = logic.ReconstructionFilter(kOutput, kAperture, lambda, 0.2f, SubsamplingNone, AxisY);
  // The two coordinates differ, so swapping the x and y kernels would normally change the product.
  EXPECT_NEAR((*both)(0.7f, -1.5f), (*blend)(0.7f) * (*y)(-1.5f), 1e-6);
}

TEST(LightfieldLogicTest, ConfigureKeepsTheListsCopiedAtConstruction) {
  LightfieldLogic logic(Camera(), 2.0f, 100, 5);
  // The copy is taken before Configure, so it keeps the original sharpening curve as the reference
  // for the last comparison.
  const LightfieldLogic copy = logic;
  const std::unique_ptr<IFunction> before = logic.ReconstructionFilter(kOutput, kAperture, 3.3f, 0.9f, SubsamplingNone, AxisX);
  ConfigurationParameters changed = Configuration::GetDefaultConfiguration();
  // A list with one descriptor would serve every lambda, so a rebuild during Configure would
  // replace the kernel at 3.3 with this Gaussian.
  changed.ReconstructionFiltersHigh = FilterDescriptorList{std::make_shared<GaussianFilterDescriptor>(0.0, 9.0, 9.0)};
  std::vector<std::pair<float, float>>& curve = changed.SharpenFilterCurve;
  curve.assign({{0.0f, 50.0f}});
  logic.Configure(changed);
  ExpectSameKernel(*logic.ReconstructionFilter(kOutput, kAperture, 3.3f, 0.9f, SubsamplingNone, AxisX), *before);
  ExpectSameKernel(*logic.SharpenFilter(1.0f, kOutput, kAperture, 6.0f, 1.0f),
                   *copy.SharpenFilter(1.0f, kOutput, kAperture, 6.0f, 1.0f));
}

TEST(LightfieldLogicTest, ArtifactRemovalNeedsAnApplicableRowAndStrength) {
  const LightfieldLogic logic(Camera(), 2.0f, 100, 5);
  const float c = logic.ProjectedCellSize(10.5f, kOutput);
  struct Case {
    const char* what;
    std::vector<BadLambda> rows;
    float strength;
    float multiplier;
  };
  // A BadLambda holds its lambda, reach, multiplier and slope. At 10.5 the rows at 5 and 14 lie
  // 5.5 and 3.5 away, beyond their reach of 2 and 3. The row at 10 gives 1.0 - 0.5 x 0.1 = 0.95,
  // and in the tie the later row would give 1.95 instead. A distance equal to the reach still
  // applies: 1.0 - 2 x 0.25 = 0.5. In the last row 0.05 - 0.5 x 0.1 is exactly 0, which must count
  // as not positive.
  const Case cases[] = {
      {"no rows", {}, 1.0f, -1.0f},
      {"every row too far", {BadLambda(5, 2, 1, 0.1f), BadLambda(14, 3, 1, 0.1f)}, 1.0f, -1.0f},
      {"the nearest row", {BadLambda(12, 3, 1.3f, 0.2f), BadLambda(10, 1, 1.0f, 0.1f)}, 0.5f, 0.95f},
      {"the earlier of equally near rows", {BadLambda(10, 1, 1.0f, 0.1f), BadLambda(11, 1, 2.0f, 0.1f)}, 1.0f, 0.95f},
      {"a row on its edge", {BadLambda(8.5f, 2, 1.0f, 0.25f)}, 2.0f, 0.5f},
      {"no strength", {BadLambda(10, 1, 1.0f, 0.1f)}, 0.0f, 0.95f},
      {"a multiplier of 0", {BadLambda(10, 1, 0.05f, 0.1f)}, 1.0f, 0.0f},
  };
  for (const Case& c0 : cases) {
    SCOPED_TRACE(c0.what);
    EXPECT_NEAR(logic.ArtifactRemovalFilterMultiplier(kAperture, 10.5f, SubsamplingNone, c0.rows), c0.multiplier, 1e-6);
    const std::unique_ptr<IFunction> f = logic.ArtifactRemovalFilter(kOutput, kAperture, 10.5f, c0.strength, SubsamplingNone, c0.rows);
    const auto* g = dynamic_cast<const GaussianFunction*>(f.get());
    // The assertion leaves the test before the null pointer could be dereferenced, should another
    // kind of function be returned.
    ASSERT_NE(g, nullptr);
    // With strength 0 the multiplier is still 0.95, yet the filter must be the tiny one: either
    // factor alone is enough to trigger it.
    if (c0.multiplier > 0 && c0.strength > 0) {
      EXPECT_NEAR(g->Std(), c0.multiplier * c * 0.25f * c0.strength, 1e-5);
      EXPECT_NEAR(g->NumStd(), 2.6f, 1e-5);
    } else {
      EXPECT_FLOAT_EQ(g->Std(), 0.1f);
      EXPECT_NEAR(g->NumStd(), 0.1f, 1e-6);
    }
  }
}

TEST(LightfieldLogicTest, DenoiseFiltersGrowWithIsoAndStrength) {
  struct Case {
    int iso;
    float strength, lambda;
    int iterations;
    float rangeLuma;
  };
  // base = log2(ISO / 100) / 4: 0 at ISO 100, 1 at 1600; below |lambda| 4
  // the range widens with e = |2 - |lambda||.
  const Case cases[] = {
      {100, 1.0f, 4.0f, 1, 0.03f}, {100, 1.0f, -6.0f, 1, 0.03f}, {1600, 1.0f, 4.0f, 3, 0.08f},
      {1600, 2.0f, 5.0f, 5, 0.08f}, {100, 1.0f, 2.0f, 1, 0.06f},  {100, 1.0f, -1.0f, 1, 0.045f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ISO " << c.iso << " strength " << c.strength << " lambda " << c.lambda);
    const LightfieldLogic logic(Camera(), 2.0f, c.iso, 5);
    const std::unique_ptr<BilateralFilter> f = logic.DenoiseFilter(c.strength, kOutput, c.lambda);
    EXPECT_EQ(f->NumIterations(), c.iterations);
    // A cast to a reference throws when the type differs, so another kind of range filter fails
    // the test instead of being misread.
    const auto& range = dynamic_cast<const GaussianFunction&>(f->RangeFilterY());
    EXPECT_NEAR(range.Std(), c.rangeLuma, 1e-6);
    // The standard deviation times its count is the filter's reach, which stays 2 however wide the
    // Gaussian gets.
    EXPECT_NEAR(range.Std() * range.NumStd(), 2.0f, 1e-5);
    EXPECT_FLOAT_EQ(dynamic_cast<const GaussianFunction&>(f->RangeFilterUV()).Std(), 0.1f);
  }
  // An ISO of 0 from a picture still gives a defined count.
  EXPECT_GE(LightfieldLogic(Camera(), 2.0f, 0, 5).DenoiseFilter(1.0f, kOutput, 5.0f)->NumIterations(), 0);
}

TEST(LightfieldLogicTest, SharpenKernelsFromStrengthCellAndCurve) {
  const LightfieldLogic logic(Camera(), 2.0f, 100, 5);
  struct Case {
    const char* what;
    float strength, lambda;
    SizeI output;
    float std, centre;
  };
  // At lambda 5 the curve is 0.15 and f = 1; a 3280 output makes the cell
  // 15 pixels, so e = min(4/3, 1) for strength 1.
  const float g = 0.15f * 15.0f;
  const float l = 1.0f - 1.0f / std::sqrt(g * 2.0f * 3.1415927f * g);
  // Strength 0 and a lambda within 3 both use the standard deviation 1.5, but only strength 0 has
  // the fixed centre of 100000. At lambda 2.5 the centre is 2.333 / 0.734 = 3.18.
  const Case cases[] = {
      {"strength 0", 0.0f, 5.0f, SizeI(3280, 3280), g * 0.0f + 1.5f, 100000.0f},
      {"strength 1", 1.0f, 5.0f, SizeI(3280, 3280), g, 2.3333333f / l},
      {"in focus within 3", 1.0f, 2.5f, SizeI(3280, 3280), 1.5f, 2.3333333f / (1.0f - 1.0f / (1.5f * std::sqrt(2.0f * 3.1415927f)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<IFunction> f = logic.SharpenFilter(c.strength, c.output, kAperture, c.lambda, 7.0f);
    const auto* s = dynamic_cast<const GaussianSharpenFunction*>(f.get());
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(s->Std(), c.std, 1e-5);
    EXPECT_NEAR(s->CenterStrength(), c.centre, 1e-3);
  }
}

TEST(LightfieldLogicTest, UnsharpMasksInOutputPixels) {
  const LightfieldLogic logic(Camera(), 2.0f, 100, 5);
  struct Case {
    int width;
    float radius, amount;
  };
  // 1080 / (3280 / 10) = 3.29 columns per output pixel, clamped to 2; 200
  // gives 0.61, clamped to 1; 492 gives 1.5.
  for (const Case c : {Case{1080, 2.2f, 2.0f}, Case{200, 1.1f, 1.0f}, Case{492, 1.65f, 1.5f}}) {
    SCOPED_TRACE(c.width);
    const std::unique_ptr<UnsharpMask> m = logic.UnsharpMaskFilter(0.5f, SizeI(c.width, 100));
    EXPECT_NEAR(m->Radius(), c.radius, 1e-5);
    EXPECT_NEAR(m->Amount(), c.amount, 1e-5);
    EXPECT_EQ(m->Threshold(), 0.0f);
  }
  // 1640 / 328 = 5 output pixels per column. This overload does not clamp that to 2, and it passes
  // amount and threshold through unchanged.
  const std::unique_ptr<UnsharpMask> m = logic.UnsharpMaskFilter(0.7f, 1.5f, 0.01f, SizeI(1640, 100));
  EXPECT_NEAR(m->Radius(), 0.7f * 5.0f, 1e-5);
  EXPECT_EQ(m->Amount(), 1.5f);
  EXPECT_EQ(m->Threshold(), 0.01f);
}

TEST(LightfieldLogicTest, GrainStatisticsOfTheNearestRow) {
  LightfieldLogic logic(Camera(), 2.0f, 100, 5);
  // Reads the default configuration, which must hold a row at lambda 3 and none nearer to 3.2.
  EXPECT_EQ(logic.GrainNormalizationStatistics(3.2f).lambda, 3.0f);
  ConfigurationParameters parameters = Configuration::GetDefaultConfiguration();
  parameters.GrainStatistics = std::vector<ImageGrainStatistics>{ImageGrainStatistics(-2, 100, 1, 2, 3, 4),
                                                                 ImageGrainStatistics(2, 200, 5, 6, 7, 8)};
  // Grain rows are looked up in the current configuration, so unlike the descriptor lists and the
  // sharpening curve they change with Configure on an existing object.
  logic.Configure(parameters);
  // Lambda 0 is 2 away from both rows and the earlier one wins. At 0.01 the distances are 2.01 and
  // 1.99, so the second row takes over.
  EXPECT_EQ(logic.GrainNormalizationStatistics(0.0f), ImageGrainStatistics(-2, 100, 1, 2, 3, 4));
  EXPECT_EQ(logic.GrainNormalizationStatistics(0.01f), ImageGrainStatistics(2, 200, 5, 6, 7, 8));
  parameters.GrainStatistics = std::vector<ImageGrainStatistics>{};
  logic.Configure(parameters);
  EXPECT_EQ(logic.GrainNormalizationStatistics(1.0f), ImageGrainStatistics(0, 0, 0, 0, 0, 0));
}

}  // namespace
}  // namespace LFE
