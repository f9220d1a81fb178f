/*
 * Exercises the descriptor kinds, the plain parameter records and the two lookups over them,
 * bracketing by lambda and the bad-lambda multiplier. The ownership tests share one pattern: copy
 * or clone an object, then destroy the source, and only then read the copy. The lookup tests run
 * tables of inputs chosen at ties, range edges and list ends, where a changed comparison would
 * show first.
 */
#include "lfe/foundation/filter_descriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "lfe/foundation/function.h"

namespace LFE {
namespace {

using DescriptorHandle = std::shared_ptr<FilterDescriptor>;

// Makes a new band descriptor on each call. Only the lambda matters to the tests that use it; the
// bands and gains are filler that keeps each gain list as long as its band list.
DescriptorHandle Bands(double lambda) {
  return std::make_shared<SpecifiedBandsFilterDescriptor>(lambda, std::vector<double>{0, 270},
                                                          std::vector<double>{1, 0.5}, std::vector<double>{0},
                                                          std::vector<double>{1}, 0.0);
}

TEST(FilterDescriptorTest, OrdersByLambdaAloneStrictly) {
  const GaussianFilterDescriptor gaussian(-21.0, 0.3, 0.3);
  // The handle must stay in a named variable, because the reference below does not keep the
  // descriptor alive.
  const DescriptorHandle bandsHandle = Bands(3.0);
  const FilterDescriptor& bands = *bandsHandle;
  EXPECT_TRUE(gaussian < bands);
  EXPECT_FALSE(bands < gaussian);
  // Another kind at the same lambda: neither is less than the other, so the kind has no say in the
  // order.
  const MitchellCubicFilterDescriptor same(3.0, 1.0, 1.0);
  EXPECT_FALSE(same < bands);
  EXPECT_FALSE(bands < same);

  // One descriptor of each kind, out of order. The lambdas are distinct because std::sort gives no
  // fixed order to equal ones.
  std::vector<DescriptorHandle> handles = {
      Bands(3.0), std::make_shared<GaussianFilterDescriptor>(-21.0, 0.3, 0.3),
      std::make_shared<SpecifiedKernelFilterDescriptor>(25.0, std::vector<double>{1}, std::vector<double>{1}),
      std::make_shared<MitchellCubicFilterDescriptor>(-0.5, 1.0, 1.0)};
  std::sort(handles.begin(), handles.end(), FilterDescriptor::FilterDescriptorSortPredicate);
  std::vector<double> lambdas;
  for (const auto& h : handles) lambdas.push_back(h->lambda);
  EXPECT_EQ(lambdas, (std::vector<double>{-21.0, -0.5, 3.0, 25.0}));
}

TEST(FilterDescriptorTest, PrintWritesNothing) {
  const std::vector<DescriptorHandle> all = {
      std::make_shared<GaussianFilterDescriptor>(0.0, 1.2, 1.2),
      std::make_shared<MitchellCubicFilterDescriptor>(0, 1, 1), Bands(3.0),
      std::make_shared<SpecifiedKernelFilterDescriptor>(0, std::vector<double>{}, std::vector<double>{})};
  // Both streams are captured before the loop and read after it, so output from any kind on either
  // stream would be caught.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (const auto& d : all) d->print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FilterDescriptorTest, CopiedBandDescriptorOwnsItsLists) {
  auto source = std::make_unique<SpecifiedBandsFilterDescriptor>(
      -13.0, std::vector<double>{0, 33.75}, std::vector<double>{1, 0.999512}, std::vector<double>{0, 33.75},
      std::vector<double>{1, 0.796274}, 0.03);
  SpecifiedBandsFilterDescriptor copy(*source);
  // Starts empty with lambda 0, so every value checked below must have come from the assignment.
  SpecifiedBandsFilterDescriptor assigned(0.0, {}, {}, {}, {}, 0.0);
  assigned = *source;
  // Changes the source after copying. If the lists were shared, the copies would now show a gain
  // of 0 or a third band.
  source->gainsY[1] = 0.0;
  source->bandsX.push_back(67.5);
  source.reset();
  for (const SpecifiedBandsFilterDescriptor* d : {&copy, &assigned}) {
    EXPECT_EQ(d->lambda, -13.0);
    EXPECT_EQ(d->bandsX, (std::vector<double>{0, 33.75}));
    EXPECT_EQ(d->gainsX, (std::vector<double>{1, 0.999512}));
    EXPECT_EQ(d->gainsY, (std::vector<double>{1, 0.796274}));
    EXPECT_EQ(d->supportScale, 0.03);
  }
}

TEST(FilterDescriptorTest, BracketingTakesTheNeighboursOrTheEnds) {
  // The list must be ascending, as the function scans it without sorting.
  const FilterDescriptorList list = {std::make_shared<GaussianFilterDescriptor>(-21.0, 0.3, 0.3), Bands(-15.0),
                                     std::make_shared<GaussianFilterDescriptor>(0.0, 1.2, 1.2), Bands(25.0)};
  struct Case {
    double lambda;
    double lower;
    double upper;
  };
  // For -20 the first lambda at or above it is -15 and the last at or below it is -21. For -30
  // nothing lies at or below, so lower falls back to the first descriptor, which is upper as well;
  // 100 does the same at the other end.
  const Case cases[] = {{-30.0, -21.0, -21.0}, {-21.0, -21.0, -21.0}, {-20.0, -21.0, -15.0}, {-0.5, -15.0, 0.0},
                        {0.0, 0.0, 0.0},       {24.9, 0.0, 25.0},     {25.0, 25.0, 25.0},    {100.0, 25.0, 25.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lambda " << c.lambda);
    const DescriptorBracket b = BracketingDescriptors(list, c.lambda);
    EXPECT_EQ(b.lower->lambda, c.lower);
    EXPECT_EQ(b.upper->lambda, c.upper);
    // An exact hit or a lambda outside the list must give one handle twice, not two equal
    // descriptors.
    EXPECT_EQ(b.lower == b.upper, c.lower == c.upper);
  }
  // An empty list gives two null handles, so callers must test for null before reading a lambda.
  const DescriptorBracket none = BracketingDescriptors({}, 0.0);
  EXPECT_EQ(none.lower, nullptr);
  EXPECT_EQ(none.upper, nullptr);
}

TEST(ParameterRecordTest, DefaultsAndFieldOrder) {
  EXPECT_EQ(WhitePointGain(), WhitePointGain(1.0f, 1.0f, 1.0f, 6500.0f));
  // The four values differ, so swapped constructor arguments or fields would show.
  const WhitePointGain w(0.5f, 1.0f, 2.4f, 2000.0f);
  EXPECT_EQ(w.redGain, 0.5f);
  EXPECT_EQ(w.greenGain, 1.0f);
  EXPECT_EQ(w.blueGain, 2.4f);
  EXPECT_EQ(w.temperature, 2000.0f);

  // The default row has range 0 around -1000, so BadLambdaMultiplier would apply it at exactly
  // that lambda and nowhere else.
  const BadLambda none;
  EXPECT_EQ(none, BadLambda(-1000.0f, 0.0f, 0.0f, 0.0f));
  const BadLambda b(18.0f, 1.5f, 1.0f, 0.1f);
  EXPECT_EQ(b.lambda, 18.0f);
  EXPECT_EQ(b.range, 1.5f);
  EXPECT_EQ(b.strength, 1.0f);
  EXPECT_EQ(b.falloff, 0.1f);

  EXPECT_EQ(ParamVsGain(), ParamVsGain(0.0f, 0.0f));
  EXPECT_EQ(ParamVsGain(3.0f, 2.0f).gain, 3.0f);
  EXPECT_EQ(ParamVsGain(3.0f, 2.0f).value, 2.0f);
  EXPECT_EQ(ParamSparseFunctionPair(), ParamSparseFunctionPair(0.0f, 0.0f));
  EXPECT_EQ(ParamSparseFunctionPair(11.0f, 5.0f).x, 11.0f);
  EXPECT_EQ(ParamSparseFunctionPair(11.0f, 5.0f).y, 5.0f);

  UnsharpMask mask(2.0f, 0.5f, 0.1f);
  EXPECT_EQ(mask.Radius(), 2.0f);
  EXPECT_EQ(mask.Amount(), 0.5f);
  EXPECT_EQ(mask.Threshold(), 0.1f);
  // The mask has no setters; it is changed by assigning a whole new one.
  mask = UnsharpMask(0.7f, 1.7f, 0.001f);
  EXPECT_EQ(mask.Radius(), 0.7f);
  EXPECT_EQ(mask.Amount(), 1.7f);
  EXPECT_EQ(mask.Threshold(), 0.001f);
}

TEST(BadLambdaTest, NearestRowWithinItsRangeGivesTheMultiplier) {
  const std::vector<BadLambda> rows = {
      {-15.0f, 3.0f, 1.3f, 0.1f}, {-13.0f, 3.0f, 1.3f, 0.1f}, {18.0f, 1.5f, 1.0f, 0.1f}, {22.0f, 4.0f, 1.3f, 0.1f}};
  struct Case {
    float lambda;
    float multiplier;
  };
  // At -14 both first rows are 1 away and give 1.3 - 0.1 = 1.2. At 19.5 the row at 18 is 1.5 away
  // and the row at 22 is 2.5 away; both are in range, so the nearer gives 1.0 - 0.15 = 0.85. The
  // edge inputs -18 and 19.5 are exact in float, so they truly test that the range is inclusive.
  const Case cases[] = {
      {-14.0f, 1.3f - 1.0f * 0.1f},  // equal distance to both: the earlier row
      {-13.5f, 1.3f - 0.5f * 0.1f},  // nearer to the second row
      {-18.0f, 1.3f - 3.0f * 0.1f},  // exactly at the first row's range
      {-18.5f, -1.0f},               // beyond every range
      {19.5f, 1.0f - 1.5f * 0.1f},   // the third row's edge beats the fourth's farther centre
      {19.6f, 1.3f - 2.4f * 0.1f},   // past the third row's range: the fourth row
      {0.0f, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lambda " << c.lambda);
    // Factors such as 0.1 and inputs such as 19.6 are not exact in float, hence the small
    // tolerance.
    EXPECT_NEAR(BadLambdaMultiplier(rows, c.lambda), c.multiplier, 1e-6);
  }
  EXPECT_EQ(BadLambdaMultiplier({}, 0.0f), -1.0f);
}

TEST(BilateralFilterTest, OwnsClonesOfItsFunctionsAndItsCloneOutlivesIt) {
  // Three function types, and two Gaussians with different parameters, so that functions stored in
  // the wrong slot give different values.
  const GaussianFunction spatialY(1.5f, 2.0f);
  const GaussianFunction rangeY(0.03f, 2.0f / 0.03f);
  const TentFunction spatialUV(4.0f);
  const BoxFunction rangeUV(0.5f);
  auto filter = std::make_unique<BilateralFilter>(spatialY, rangeY, spatialUV, rangeUV, 3);
  EXPECT_NE(&filter->SpatialFilterY(), &spatialY);
  EXPECT_NE(&filter->RangeFilterUV(), &rangeUV);

  // Clone returns a raw pointer that the caller owns, so it goes straight into a unique_ptr.
  std::unique_ptr<BilateralFilter> clone(filter->Clone());
  EXPECT_NE(&clone->SpatialFilterY(), &filter->SpatialFilterY());
  // From here on the clone must work without the filter it came from.
  filter.reset();
  EXPECT_EQ(clone->NumIterations(), 3);
  const std::pair<const IFunction*, const IFunction*> pairs[] = {{&clone->SpatialFilterY(), &spatialY},
                                                                 {&clone->RangeFilterY(), &rangeY},
                                                                 {&clone->SpatialFilterUV(), &spatialUV},
                                                                 {&clone->RangeFilterUV(), &rangeUV}};
  for (const auto& [stored, original] : pairs) {
    EXPECT_EQ(stored->DomainF(), original->DomainF());
    // The functions are compared by behaviour, their domain and five sample points, since the
    // clones have addresses of their own. Exact equality is expected because a clone carries the
    // same parameters.
    for (float x : {0.0f, 0.02f, 0.4f, 1.0f, 2.5f}) EXPECT_EQ((*stored)(x), (*original)(x)) << "at " << x;
  }
}

}  // namespace
}  // namespace LFE
