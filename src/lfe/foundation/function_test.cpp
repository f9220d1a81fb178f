/*
 * Checks the 1-D kernels, tone curves and function wrappers for values, domains and clones. Most
 * tests are tables of cases run by one loop, with the case name in the failure trace. Values are
 * compared with closed forms computed in double on a fine grid, then with single numbers at the
 * edges and branch switches. Wrappers are built from functions that are destroyed before use, so a
 * wrapper that kept a reference instead of a clone would read a dead object.
 */
#include "lfe/foundation/function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace LFE {
namespace {

// x in [-range, range] in small steps that hit the sample positions exactly.
std::vector<float> Grid(float range, float step) {
  std::vector<float> xs;
  // The running sum is exact when range and step are binary fractions such as 1/64, so edges like
  // 1.5 are hit. With a step of 0.37 it rounds, which is harmless where a clone is only compared
  // with its original at the same x.
  for (float x = -range; x <= range; x += step) xs.push_back(x);
  return xs;
}

// The Mitchell-Netravali family on its natural support [-2, 2], in double.
double ReferenceCubic(double B, double C, double t) {
  // The kernel is even, so only t >= 0 needs a formula.
  t = std::fabs(t);
  // At t = 0 this gives (6 - 2B) / 6, which is 1 for B = 0 and 2/3 for B = 1. At t = 1 both pieces
  // give B / 6, so it does not matter which one takes the limit.
  if (t < 1) return ((12 - 9 * B - 6 * C) * t * t * t + (-18 + 12 * B + 6 * C) * t * t + (6 - 2 * B)) / 6;
  if (t < 2)
    return ((-B - 6 * C) * t * t * t + (6 * B + 30 * C) * t * t + (-12 * B - 48 * C) * t + (8 * B + 24 * C)) / 6;
  return 0;
}

// NaN would pass through, as both comparisons fail; the references therefore keep negative x away
// from pow.
double Clamp01(double y) { return y < 0 ? 0 : (y > 1 ? 1 : y); }

// `range` reaches beyond the function's domain, so the grid also checks what the function returns
// outside it. The pointer is shared because a vector copies its elements out of an initialiser
// list, which a unique_ptr would not allow.
struct KernelCase {
  const char* name;
  std::shared_ptr<IFunction> f;
  std::function<double(double)> reference;
  float range;
};

TEST(FunctionTest, KernelsAndCurvesMatchTheirClosedForms) {
  // About 0.3989, the peak of the normal density with deviation 1.
  const double invSqrt2Pi = 1 / std::sqrt(2 * std::numbers::pi);
  // A cubic of width w stretches the natural support of 4, so its reference takes x / (w / 4): x /
  // 1.5 for width 6 and x / 2 for width 8. The cardinal cubic with a = -0.75 is the family member
  // with B = 0, C = 0.75. Parameters such as 0.2f stay float in the references, so that both sides
  // start from the same rounded number.
  const std::vector<KernelCase> cases = {
      {"box 3", std::make_shared<BoxFunction>(3.0f), [](double x) { return std::fabs(x) <= 1.5 ? 1.0 : 0.0; }, 4},
      {"tent 4", std::make_shared<TentFunction>(4.0f),
       [](double x) { return std::fabs(x) > 2 ? 0.0 : 1 - std::fabs(x) / 2; }, 5},
      {"gaussian 1.5 x 3", std::make_shared<GaussianFunction>(1.5f, 3.0f),
       [](double x) { return std::fabs(x) > 4.5 ? 0.0 : std::exp(-x * x / (2 * 1.5 * 1.5)); }, 6},
      {"cubic 6 (0.2, 0.7)", std::make_shared<CubicFunction>(6.0f, 0.2f, 0.7f),
       [](double x) { return std::fabs(x) > 3 ? 0.0 : ReferenceCubic(0.2f, 0.7f, x / 1.5); }, 4},
      {"mitchell 4", std::make_shared<MitchellCubicFunction>(4.0f),
       [](double x) { return ReferenceCubic(0.3333333f, 0.3333333f, x); }, 3},
      {"catmull-rom 4", std::make_shared<CatmullRomSpline>(4.0f), [](double x) { return ReferenceCubic(0, 0.5, x); },
       3},
      {"b-spline 4", std::make_shared<CubicBSpline>(4.0f), [](double x) { return ReferenceCubic(1, 0, x); }, 3},
      {"cardinal 8, a = -0.75", std::make_shared<CardinalCubicFunction>(8.0f, -0.75f),
       [](double x) { return std::fabs(x) > 4 ? 0.0 : ReferenceCubic(0, 0.75f, x / 2); }, 5},
      {"sharpen 1, 2", std::make_shared<GaussianSharpenFunction>(1.0f, 2.0f),
       [=](double x) {
         if (std::fabs(x) > 2.6) return 0.0;
         // The centre is a separate case: (1 - 0.3989) * 2 = 1.202 at 0, against -0.3989 *
         // exp(-0.5) = -0.242 at x = 1. The grid hits 0 exactly, so this branch is exercised.
         if (std::fabs(x) < 1e-6) return (1 - invSqrt2Pi) * 2;
         return -invSqrt2Pi * std::exp(-x * x / 2);
       },
       3},
      {"gamma 0.45", std::make_shared<GammaFunction>(),
       [](double x) { return x <= 0 ? 0.0 : Clamp01(std::pow(x, 0.45)); }, 2},
      {"gamma 2.2", std::make_shared<GammaFunction>(2.2f),
       [](double x) { return x <= 0 ? 0.0 : Clamp01(std::pow(x, 2.2)); }, 2},
      {"hdtv", std::make_shared<GammaFunctionHDTV>(),
       [](double x) { return Clamp01(x > 0.018 ? 1.099 * std::pow(x, 0.45) - 0.099 : 4.5 * x); }, 2},
      {"srgb", std::make_shared<GammaFunctionSRGB>(),
       [](double x) { return Clamp01(x > 0.0031308 ? 1.055 * std::pow(x, 0.416667) - 0.055 : 12.92 * x); }, 2},
      {"inverse gamma 0.45", std::make_shared<InvGammaFunction>(),
       [](double x) { return x / 4.5 > 0.018 ? std::pow((x + 0.099) / 1.099, 1 / 0.45) : x / 4.5; }, 2},
  };
  for (const KernelCase& c : cases) {
    for (float x : Grid(c.range, 1.0f / 64)) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << x);
      // The inverse gamma is not limited to 1 and reaches about 4.2 at x = 2, which is why the
      // tolerance below grows with the expected value.
      const double want = c.reference(x);
      // Float evaluation against double: the cubics' Horner form cancels
      // terms near 3 in size, so allow a few float units of those.
      EXPECT_NEAR((*c.f)(x), want, 4e-6 * std::max(1.0, std::fabs(want)));
    }
    // A clone is the same function, of the same class.
    std::unique_ptr<IFunction> clone(c.f->Clone());
    // Through a reference to a polymorphic class typeid reports the dynamic class. A subclass
    // whose Clone built its base class would fail here even if all values agreed.
    const IFunction& original = *c.f;
    const auto& cloned = *clone;
    EXPECT_EQ(typeid(cloned), typeid(original)) << c.name;
    EXPECT_EQ(clone->DomainF(), c.f->DomainF()) << c.name;
    for (float x : Grid(c.range, 0.37f)) EXPECT_EQ((*clone)(x), (*c.f)(x)) << c.name << " at " << x;
  }
}

TEST(FunctionTest, KernelValuesAtTheirEdges) {
  struct Case {
    const char* name;
    std::shared_ptr<IFunction> f;
    float x;
    float want;
  };
  // Curves are tested where they change formula: 4.5 * 0.018 = 0.081 is the end of the linear HDTV
  // part, and the inverse takes x / 4.5 at 0.05 but the power at 0.5, since 0.5 / 4.5 = 0.111
  // exceeds 0.018. The Catmull-Rom lobe at 1.5 is -0.375 / 6 = -0.0625. NaN input has to give 0
  // for the gamma and HDTV curves.
  const Case cases[] = {
      {"box edge", std::make_shared<BoxFunction>(3.0f), 1.5f, 1.0f},
      {"box edge", std::make_shared<BoxFunction>(3.0f), -1.5f, 1.0f},
      {"box beyond", std::make_shared<BoxFunction>(3.0f), 1.5001f, 0.0f},
      {"box beyond", std::make_shared<BoxFunction>(3.0f), -1.5001f, 0.0f},
      {"tent edge", std::make_shared<TentFunction>(4.0f), 2.0f, 0.0f},
      {"tent half", std::make_shared<TentFunction>(4.0f), -1.0f, 0.5f},
      {"gaussian beyond", std::make_shared<GaussianFunction>(1.0f, 2.6f), 2.61f, 0.0f},
      {"catmull-rom zero", std::make_shared<CatmullRomSpline>(4.0f), 1.0f, 0.0f},
      {"catmull-rom zero", std::make_shared<CatmullRomSpline>(4.0f), -2.0f, 0.0f},
      {"catmull-rom lobe", std::make_shared<CatmullRomSpline>(4.0f), 1.5f, -0.0625f},
      {"catmull-rom centre", std::make_shared<CatmullRomSpline>(4.0f), 0.0f, 1.0f},
      {"sharpen beyond", std::make_shared<GaussianSharpenFunction>(1.0f, 2.0f), 2.61f, 0.0f},
      {"hdtv switch", std::make_shared<GammaFunctionHDTV>(), 0.018f, 0.081f},
      {"hdtv negative", std::make_shared<GammaFunctionHDTV>(), -1.0f, 0.0f},
      {"hdtv above", std::make_shared<GammaFunctionHDTV>(), 2.0f, 1.0f},
      {"hdtv nan", std::make_shared<GammaFunctionHDTV>(), NAN, 0.0f},
      {"srgb switch", std::make_shared<GammaFunctionSRGB>(), 0.0031308f, 0.0404499f},
      {"srgb half", std::make_shared<GammaFunctionSRGB>(), 0.5f, 0.735357f},
      {"gamma nan", std::make_shared<GammaFunction>(), NAN, 0.0f},
      {"gamma zero", std::make_shared<GammaFunction>(), 0.0f, 0.0f},
      {"inverse linear", std::make_shared<InvGammaFunction>(), 0.05f, 0.0111111f},
      {"inverse half", std::make_shared<InvGammaFunction>(), 0.5f, 0.259589f},
      {"inverse one", std::make_shared<InvGammaFunction>(), 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " at " << c.x);
    EXPECT_NEAR((*c.f)(c.x), c.want, 1e-6);
  }
  // The forward curves stop at 1, but the inverse continues above it, to about 2.3 here.
  EXPECT_GT(InvGammaFunction()(1.5f), 1.0f);
}

TEST(FunctionTest, DomainsAndTheirIntegerForms) {
  struct Case {
    const char* name;
    std::shared_ptr<IFunction> f;
    SpanF domain;
    SpanI integers;
  };
  // The box reports a domain twice as wide as the part where it is 1: width 3 gives [-3, 3],
  // though the value drops to 0 beyond 1.5. Integer spans count both ends, so [-3, 3] has width 7,
  // while [-2.5, 2.5] holds only -2 to 2, width 5.
  const Case cases[] = {
      {"box 3", std::make_shared<BoxFunction>(3.0f), SpanF(-3, 6), SpanI(-3, 7)},
      {"box 2.5", std::make_shared<BoxFunction>(2.5f), SpanF(-2.5f, 5), SpanI(-2, 5)},
      {"tent 4", std::make_shared<TentFunction>(4.0f), SpanF(-2, 4), SpanI(-2, 5)},
      {"tent 3", std::make_shared<TentFunction>(3.0f), SpanF(-1.5f, 3), SpanI(-1, 3)},
      {"gaussian 1 x 2.6", std::make_shared<GaussianFunction>(1.0f, 2.6f), SpanF(-2.6f, 5.2f), SpanI(-2, 5)},
      {"mitchell 4", std::make_shared<MitchellCubicFunction>(4.0f), SpanF(-2, 4), SpanI(-2, 5)},
      {"gamma", std::make_shared<GammaFunction>(), SpanF(0, 1), SpanI(0, 2)},
      {"srgb", std::make_shared<GammaFunctionSRGB>(), SpanF(0, 1), SpanI(0, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends such as 2.6 are rounded products, so they are compared within a few float units; the
    // integer spans must match exactly.
    EXPECT_FLOAT_EQ(c.f->DomainF().Start(), c.domain.Start());
    EXPECT_FLOAT_EQ(c.f->DomainF().Width(), c.domain.Width());
    EXPECT_EQ(c.f->DomainI(), c.integers);
  }

  const GaussianFunction g(1.0f, 2.6f);
  EXPECT_FLOAT_EQ(g.NumStd(), 2.6f);
  EXPECT_FLOAT_EQ(g.Std(), 1.0f);
  const GaussianSharpenFunction s(1.0f, 2.0f);
  EXPECT_FLOAT_EQ(s.Std(), 1.0f);
  EXPECT_FLOAT_EQ(s.CenterStrength(), 2.0f);

  // Ends rounded to the nearest integer, width without the +1.
  EXPECT_EQ(TentFunction(4.0f).DomainRaster(0.3f), SpanI(-2, 4));
  // The offset moves both ends before rounding: -1.5 and 2.5 become -1 and 3, so halves go up and
  // the width is 3 - (-1) = 4.
  EXPECT_EQ(TentFunction(4.0f).DomainRaster(0.5f), SpanI(-1, 4));
  EXPECT_EQ(TentFunction(3.0f).DomainRaster(0.0f), SpanI(-1, 3));
}

TEST(FunctionTest, KernelsOfNaNOrHugeWidthKeepFiniteIntegerDomains) {
  // Ends beyond the int range are limited to it and NaN ends count as 0; the
  // span's end stays representable.
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::shared_ptr<IFunction> f;
    SpanI integers;
    SpanI raster;
  };
  // A NaN width puts both ends at 0: one integer in the closed domain, but a raster width of 0.
  // For 1e10 the distance between the limited ends does not fit an int, so the width stops at
  // INT32_MAX and the span ends at -1. A negative width swaps the ends and gives a negative span.
  const Case cases[] = {
      {"box of NaN width", std::make_shared<BoxFunction>(nan), SpanI(0, 1), SpanI(0, 0)},
      {"gaussian of NaN deviation", std::make_shared<GaussianFunction>(nan, 2.6f), SpanI(0, 1), SpanI(0, 0)},
      // -inf + inf: the end is NaN.
      {"tent of infinite width", std::make_shared<TentFunction>(inf), SpanI(INT32_MIN, INT32_MAX),
       SpanI(INT32_MIN, INT32_MAX)},
      {"box of width 1e10", std::make_shared<BoxFunction>(1e10f), SpanI(INT32_MIN, INT32_MAX),
       SpanI(INT32_MIN, INT32_MAX)},
      {"cubic of width -1e10", std::make_shared<CatmullRomSpline>(-1e10f), SpanI(INT32_MAX, INT32_MIN), SpanI(INT32_MAX, INT32_MIN)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SpanI integers = c.f->DomainI();
    EXPECT_EQ(integers, c.integers);
    EXPECT_EQ(c.f->DomainRaster(0.0f), c.raster);
    // Added in 64 bits, because an int sum could overflow and hide a wrapped end.
    EXPECT_EQ(std::int64_t{integers.Start()} + integers.Width(), integers.End());
  }
}

TEST(FunctionTest, BlendWeighsBothFunctionsOverTheirUnion) {
  std::unique_ptr<IFunction> blend;
  {
    const BoxFunction box(2.0f);  // domain [-2, 2], 1 on [-1, 1]
    const TentFunction tent(4.0f);
    blend = std::make_unique<BlendedFunction>(box, tent, 0.25f);
  }
  // The blend keeps its own clones: the originals are gone.
  std::unique_ptr<IFunction> clone(blend->Clone());
  for (const IFunction* f : {blend.get(), clone.get()}) {
    EXPECT_EQ(f->DomainF(), SpanF(-2, 4));
    // Just past either edge, and for NaN, the blend is 0.
    EXPECT_EQ((*f)(-2.01f), 0.0f);
    EXPECT_EQ((*f)(2.01f), 0.0f);
    EXPECT_EQ((*f)(NAN), 0.0f);
    for (float x : Grid(2, 0.125f)) {
      const float box = std::fabs(x) <= 1 ? 1.0f : 0.0f;
      const float tent = 1 - std::fabs(x) / 2;
      // The weight belongs to the first function and its complement to the second: at x = 0.5 the
      // result is 0.25 * 1 + 0.75 * 0.75 = 0.8125.
      EXPECT_NEAR((*f)(x), 0.25f * box + 0.75f * tent, 1e-6) << x;
    }
  }

  // Domains of different extent: the blend spans the larger one.
  const BlendedFunction wide(GaussianFunction(1.0f, 3.0f), TentFunction(2.0f), 0.5f);
  EXPECT_EQ(wide.DomainF(), SpanF(-3, 6));
  // x = 2 is outside the tent's [-1, 1], so only the Gaussian's half remains, about 0.068.
  EXPECT_NEAR(wide(2.0f), 0.5 * std::exp(-2.0), 1e-6);
}

TEST(FunctionTest, SquareRootDomainTurnsAKernelIntoOneOfTheSquaredDistance) {
  std::unique_ptr<IFunction> f;
  // Kept outside the block as the reference, since the wrapped function is gone by the time of the
  // comparison.
  const GaussianFunction g(1.0f, 2.6f);
  {
    const GaussianFunction inner(1.0f, 2.6f);
    f = std::make_unique<DomainSqrtFunction>(inner);
  }
  std::unique_ptr<IFunction> clone(f->Clone());
  for (const IFunction* h : {f.get(), clone.get()}) {
    EXPECT_FLOAT_EQ(h->DomainF().Start(), 0.0f);
    // The upper end is squared, 2.6 * 2.6 = 6.76, and the lower end is 0, as no squared distance
    // is negative.
    EXPECT_NEAR(h->DomainF().End(), 6.76f, 1e-5);
    // The argument is squared first: d = 2 passes 4, whose root gives back g(2).
    for (float d : {0.0f, 0.5f, 1.0f, 2.0f, 2.5f}) EXPECT_FLOAT_EQ((*h)(d * d), g(d)) << d;
  }
  // A negative square gives the inner function a NaN argument.
  EXPECT_TRUE(std::isnan(DomainSqrtFunction(InvGammaFunction())(-1.0f)));
}

}  // namespace
}  // namespace LFE
