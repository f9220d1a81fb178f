/*
 * Checks the default tables as they arrive in a finished configuration, reached through Defaults()
 * instead of by calling the append function. ExpectRows pins the length and both ends of a plain
 * list, and further tests pin chosen inner rows. The filter lists hold handles to different kinds
 * of descriptor, so ExpectDescriptors compares them row by row by kind, and BandDescriptors
 * gathers the band kind so that its gain curves can be checked. The remaining tests cover the
 * grain lookup over the default rows and the sharing of descriptors between copies. Expected
 * numbers are compared exactly, so changing a pinned default means changing its row here too.
 */
#include "lfe/foundation/default_tables.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <algorithm>
#include <memory>
#include <vector>

#include "lfe/foundation/configuration.h"

namespace LFE {
namespace {

// Gives the default set by reference, without a copy. The sharing test calls this more than once
// and needs the same descriptors each time.
const ConfigurationParameters& Defaults() { return Configuration::GetDefaultConfiguration(); }

// Compares the length and the two end rows only, so a changed row in the middle passes here. The
// name goes into the trace, because a failure inside the helper would otherwise not tell which
// list was being checked.
template <typename T>
void ExpectRows(const char* name, const VectorParameter<T>& list, std::uint32_t count, const T& first, const T& last) {
  SCOPED_TRACE(name);
  // A wrong length leaves this helper before the rows are indexed, but not the calling test, which
  // goes on with its next list. With a count of 6 the last row read is list[5].
  ASSERT_EQ(list.size(), count);
  EXPECT_TRUE(list[0] == first);
  EXPECT_TRUE(list[static_cast<int>(count) - 1] == last);
}

TEST(DefaultTablesTest, ListsHoldTheirRowsFromFirstToLast) {
  const ConfigurationParameters& d = Defaults();
  using Pair = ParamSparseFunctionPair;
  using Gain = WhitePointGain;
  using Grain = ImageGrainStatistics;
  ExpectRows("13", d.ToneCurve, 6, Pair(0.0f, 0.0f), Pair(1.0f, 1.0f));
  ExpectRows("28", d.GrainStatistics, 41, Grain(20.0f, 200.0f, 0.0005f, 0.0006f, 0.0005f, 0.0007f),
             Grain(-20.0f, 200.0f, 0.0006f, 0.0008f, 0.0008f, 0.001f));
  ExpectRows("29", d.SharpenFilterCurve, 14, std::pair(0.0f, 1.2f), std::pair(12.0f, 0.25f));
  ExpectRows("30", d.BadLambdas, 4, BadLambda(-15.0f, 3.0f, 1.3f, 0.1f), BadLambda(22.0f, 4.0f, 1.3f, 0.1f));
  ExpectRows("31", d.UsmAmountVsGain, 3, ParamVsGain(3.0f, 2.0f), ParamVsGain(120.0f, 1.0f));
  ExpectRows("34", d.UsmRadiusScaleCurve, 27, Pair(-100.0f, 1.0f), Pair(100.0f, 1.0f));
  ExpectRows("35", d.UsmAmountScaleCurve, 7, Pair(-100.0f, 1.5f), Pair(100.0f, 1.5f));
  ExpectRows("36", d.EdofUsmRadiusScaleCurve, 27, Pair(-100.0f, 1.0f), Pair(100.0f, 1.0f));
  ExpectRows("37", d.EdofUsmAmountScaleCurve, 5, Pair(-100.0f, 1.4f), Pair(100.0f, 1.4f));
  ExpectRows("42", d.NoiseStrengthVsGain, 5, ParamVsGain(4.0f, 3.0f), ParamVsGain(120.0f, 10.0f));
  ExpectRows("62", d.WhitePointGainsA, 8, Gain(0.5f, 1.0f, 2.4f, 2000.0f), Gain(1.1f, 1.0f, 0.52f, 10000.0f));
  ExpectRows("63", d.WhitePointGainsB, 10, Gain(0.62f, 1.0f, 2.2f, 2000.0f), Gain(1.135f, 1.0f, 0.8f, 10000.0f));
  ExpectRows("150", d.ParallaxShiftCurve, 4, Pair(0.0f, 5.0f), Pair(31.0f, 10.5f));
  // The filter lists hold shared handles, whose equality compares addresses, so only their lengths
  // are checked here. Their contents are compared through the descriptors in
  // ReconstructionFiltersInAscendingLambda.
  EXPECT_EQ(d.ReconstructionFiltersHigh.size(), 38u);
  EXPECT_EQ(d.ReconstructionFiltersLow.size(), 12u);
}

// Guards single inner rows against tidying. Sorting the tone curve by x, for example, would move
// 0.426011 behind 0.053036 and fail the first two checks.
TEST(DefaultTablesTest, KeepsTheRowsThatLookOutOfPlace) {
  const ConfigurationParameters& d = Defaults();
  // The tone curve's third point lies beyond its fourth and fifth.
  EXPECT_TRUE(d.ToneCurve[2] == ParamSparseFunctionPair(0.426011f, 0.558689f));
  EXPECT_TRUE(d.ToneCurve[3] == ParamSparseFunctionPair(0.053036f, 0.056493f));
  // Radius-scale notches around lambda 0 and the dip at 3.
  EXPECT_TRUE(d.UsmRadiusScaleCurve[8] == ParamSparseFunctionPair(-5.0f, 0.36f));
  EXPECT_TRUE(d.UsmRadiusScaleCurve[13] == ParamSparseFunctionPair(0.0f, 0.86f));
  EXPECT_TRUE(d.UsmRadiusScaleCurve[16] == ParamSparseFunctionPair(3.0f, 0.43f));
  EXPECT_TRUE(d.UsmAmountScaleCurve[3] == ParamSparseFunctionPair(0.0f, 1.0f));
  EXPECT_TRUE(d.SharpenFilterCurve[9] == std::pair(6.0f, 0.16f));
  EXPECT_TRUE(d.WhitePointGainsB[2] == WhitePointGain(0.87f, 1.0f, 1.5f, 3200.0f));
  EXPECT_TRUE(d.BadLambdas[2] == BadLambda(18.0f, 1.5f, 1.0f, 0.1f));

  const std::vector<ImageGrainStatistics>& grain = d.GrainStatistics;
  for (std::size_t i = 0; i < grain.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "grain row " << i + 1);
    // The rows step down by one from 20, so the row of a lambda has index 20 - lambda: lambda 15
    // is row 5 and lambda -4 is row 24, and the 41st row, index 40, is -20. Whole numbers this
    // small are exact in float, so plain equality holds.
    EXPECT_EQ(grain[i].lambda, 20.0f - static_cast<float>(i));
    EXPECT_EQ(grain[i].reference, 200.0f);
  }
  // The grain peaks at lambdas 15, 12, 4, -3 and -4 and its minimum at 0.
  EXPECT_TRUE(grain[5] == ImageGrainStatistics(15, 200, 0.003f, 0.0047f, 0.002f, 0.0036f));
  EXPECT_TRUE(grain[8] == ImageGrainStatistics(12, 200, 0.003f, 0.0067f, 0.0015f, 0.0038f));
  EXPECT_TRUE(grain[16] == ImageGrainStatistics(4, 200, 0.003f, 0.0111f, 0.0025f, 0.0051f));
  EXPECT_TRUE(grain[20] == ImageGrainStatistics(0, 200, 0.0004f, 0.0005f, 0.0005f, 0.0007f));
  EXPECT_TRUE(grain[23] == ImageGrainStatistics(-3, 200, 0.003f, 0.0096f, 0.002f, 0.0041f));
  EXPECT_TRUE(grain[24] == ImageGrainStatistics(-4, 200, 0.003f, 0.0103f, 0.002f, 0.0055f));
}

// The radius curves must stay equal although they are two separate settings, so an edit to one
// needs the same edit to the other. The amount curves already differ in length, 7 rows against 5,
// and in their end values, 1.5 against 1.4.
TEST(DefaultTablesTest, EdofRadiusCurveEqualsTheNormalOneButTheAmountCurvesDiffer) {
  const ConfigurationParameters& d = Defaults();
  EXPECT_TRUE(d.UsmRadiusScaleCurve.Match(&d.EdofUsmRadiusScaleCurve));
  EXPECT_FALSE(d.UsmAmountScaleCurve.Match(&d.EdofUsmAmountScaleCurve));
}

TEST(DefaultTablesTest, GrainLookupTakesTheNearestRowAndTheEarlierOnTies) {
  struct Case {
    float x;
    float lambda;
  };
  const Case cases[] = {{0.5f, 1.0f},  {25.0f, 20.0f}, {-25.0f, -20.0f}, {-0.5f, 0.0f},
                        {0.49f, 0.0f}, {7.6f, 8.0f},   {-19.5f, -19.0f}, {20.0f, 20.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x);
    // Each default row has its own lambda, so comparing the lambda alone identifies the row that
    // was chosen.
    EXPECT_EQ(NearestGrainStatistics(Defaults().GrainStatistics, c.x).lambda, c.lambda);
  }
}

// With no rows there is nothing to return. The type matters: a LightfieldException is a
// runtime_error and would not satisfy this check.
TEST(DefaultTablesTest, NoGrainStatisticsToChooseFromIsRefused) {
  EXPECT_THROW(NearestGrainStatistics({}, 1.0f), std::invalid_argument);
}

// Selects which fields of a DescriptorCase are compared, and which descriptor class the row must
// have.
enum Kind { kGaussian, kBands };
// One expected row. The widths are read for kGaussian and supportScale for kBands; the fields that
// do not apply to a kind are written as 0.0 and ignored.
struct DescriptorCase {
  double lambda;
  Kind kind;
  double widthX;
  double widthY;
  double supportScale;
};

// Compares a filter list with the expected rows in order: lambda first, then the concrete class,
// then that class's own numbers. The gains of band descriptors are not looked at here; the two
// band tests below do that.
void ExpectDescriptors(const FilterDescriptorList& list, const std::vector<DescriptorCase>& want) {
  // Equal lengths keep both list[i] and want[i] in range in the loop below.
  ASSERT_EQ(list.size(), want.size());
  // BracketingDescriptors scans from both ends and relies on ascending lambdas. The predicate is
  // strict, so is_sorted alone would accept equal neighbours; the comparison with the distinct
  // lambdas in the expected rows excludes them.
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), FilterDescriptor::FilterDescriptorSortPredicate));
  for (std::size_t i = 0; i < want.size(); ++i) {
    const DescriptorCase& w = want[i];
    SCOPED_TRACE(testing::Message() << "row " << i + 1 << ", lambda " << w.lambda);
    EXPECT_EQ(list[i]->lambda, w.lambda);
    if (w.kind == kGaussian) {
      // The cast gives null for any other kind. A Mitchell descriptor carries the same two widths
      // but is a sibling class, so it fails here instead of passing on its numbers. The assertion
      // then leaves the helper, and later rows go unchecked.
      const auto* g = dynamic_cast<const GaussianFilterDescriptor*>(list[i].get());
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->widthX, w.widthX);
      EXPECT_EQ(g->widthY, w.widthY);
    } else {
      const auto* b = dynamic_cast<const SpecifiedBandsFilterDescriptor*>(list[i].get());
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->supportScale, w.supportScale);
    }
  }
}

// Spells out both filter lists row by row. A row added, removed or moved in the tables shifts the
// ones after it, so one slip can report many failures; the first reported row is the one to look
// at.
TEST(DefaultTablesTest, ReconstructionFiltersInAscendingLambda) {
  {
    // The braces end this trace before the low list is checked, so a failure there is not labelled
    // with both names.
    SCOPED_TRACE("high");
    ExpectDescriptors(
        Defaults().ReconstructionFiltersHigh,
        {
            {-21.0, kGaussian, 0.3, 0.3, 0.0}, {-20.0, kGaussian, 0.25, 0.7, 0.0}, {-16.0, kGaussian, 0.25, 0.6, 0.0},
            {-15.0, kBands, 0.0, 0.0, 0.03},   {-14.0, kBands, 0.0, 0.0, 0.03},    {-13.0, kBands, 0.0, 0.0, 0.03},
            {-12.0, kBands, 0.0, 0.0, 0.03},   {-11.0, kBands, 0.0, 0.0, 0.03},    {-10.0, kBands, 0.0, 0.0, 0.03},
            {-8.0, kBands, 0.0, 0.0, 0.03},    {-6.0, kBands, 0.0, 0.0, 0.0},      {-5.0, kBands, 0.0, 0.0, 0.0},
            {-4.0, kBands, 0.0, 0.0, 0.0},     {-3.0, kBands, 0.0, 0.0, 0.0},      {-2.0, kBands, 0.0, 0.0, 0.0},
            {-1.8, kGaussian, 0.4, 0.4, 0.0},  {-1.5, kGaussian, 0.6, 0.6, 0.0},   {-1.0, kGaussian, 0.7, 0.7, 0.0},
            {-0.5, kGaussian, 1.0, 1.0, 0.0},  {0.0, kGaussian, 1.2, 1.2, 0.0},    {0.5, kGaussian, 1.0, 1.0, 0.0},
            {1.0, kGaussian, 0.7, 0.7, 0.0},   {1.5, kGaussian, 0.6, 0.6, 0.0},    {1.8, kGaussian, 0.4, 0.4, 0.0},
            {2.0, kBands, 0.0, 0.0, 0.0},      {3.0, kBands, 0.0, 0.0, 0.0},       {4.0, kBands, 0.0, 0.0, 0.0},
            {5.0, kBands, 0.0, 0.0, 0.0},      {6.0, kBands, 0.0, 0.0, 0.0},       {7.0, kBands, 0.0, 0.0, 0.0},
            {9.0, kBands, 0.0, 0.0, 0.0},      {10.0, kGaussian, 0.5, 0.5, 0.0},   {12.0, kGaussian, 0.15, 0.25, 0.0},
            {13.0, kBands, 0.0, 0.0, 0.0},     {15.0, kGaussian, 0.2, 0.2, 0.0},   {19.0, kGaussian, 0.2, 0.5, 0.0},
            {21.0, kBands, 0.0, 0.0, 0.0},     {25.0, kGaussian, 0.4, 0.4, 0.0},
        });
  }
  {
    SCOPED_TRACE("low");
    // This list is Gaussian throughout. Its widths mirror around lambda 0 from -3 to 3 but not
    // beyond: -12 has 1.2 where 12 has 1.5, and -10 has no counterpart.
    ExpectDescriptors(Defaults().ReconstructionFiltersLow, {
                                                               {-12.0, kGaussian, 1.2, 1.2, 0.0},
                                                               {-10.0, kGaussian, 1.0, 1.5, 0.0},
                                                               {-3.0, kGaussian, 0.8, 0.8, 0.0},
                                                               {-2.0, kGaussian, 1.0, 1.0, 0.0},
                                                               {-1.0, kGaussian, 1.0, 1.0, 0.0},
                                                               {-0.5, kGaussian, 1.2, 1.2, 0.0},
                                                               {0.0, kGaussian, 1.2, 1.2, 0.0},
                                                               {0.5, kGaussian, 1.2, 1.2, 0.0},
                                                               {1.0, kGaussian, 1.0, 1.0, 0.0},
                                                               {2.0, kGaussian, 1.0, 1.0, 0.0},
                                                               {3.0, kGaussian, 0.8, 0.8, 0.0},
                                                               {12.0, kGaussian, 1.5, 1.5, 0.0},
                                                           });
  }
}

// Collects the band descriptors of the high list in list order. The pointers do not own anything;
// they stay valid only while the default set keeps its handles.
std::vector<const SpecifiedBandsFilterDescriptor*> BandDescriptors() {
  std::vector<const SpecifiedBandsFilterDescriptor*> bands;
  // The cast views the setting as the plain vector it holds, which the loop then walks without
  // copying it.
  for (const auto& d : static_cast<const FilterDescriptorList&>(Defaults().ReconstructionFiltersHigh)) {
    if (const auto* b = dynamic_cast<const SpecifiedBandsFilterDescriptor*>(d.get())) bands.push_back(b);
  }
  return bands;
}

// Of the 38 high filters 21 are of the band kind, and all of them use one set of 17 positions on
// both axes. Their gains must start at exactly 1.
TEST(DefaultTablesTest, BandDescriptorsShareTheirBandsAndFallSmoothlyFromOne) {
  const auto bands = BandDescriptors();
  ASSERT_EQ(bands.size(), 21u);
  std::vector<double> positions;
  // 33.75 and its multiples up to 16 x 33.75 = 540 are exact in binary, so the position lists can
  // be compared with plain equality.
  for (int i = 0; i <= 16; ++i) positions.push_back(i * 33.75);
  EXPECT_EQ(positions.back(), 540.0);
  for (const SpecifiedBandsFilterDescriptor* b : bands) {
    SCOPED_TRACE(testing::Message() << "lambda " << b->lambda);
    EXPECT_EQ(b->bandsX, positions);
    EXPECT_EQ(b->bandsY, positions);
    for (const std::vector<double>* gains : {&b->gainsX, &b->gainsY}) {
      ASSERT_EQ(gains->size(), 17u);
      EXPECT_EQ(gains->front(), 1.0);
      // Every response is low-pass and, but for the notches written at -4,
      // never rises again.
      if (b->lambda == -4.0) continue;
      // Flat steps are allowed, rises are not. The lower bound is a strict zero instead of some
      // small tolerance because the gains run very low: the vertical list at lambda -13 ends at
      // 4.69835e-26.
      for (std::size_t i = 1; i < gains->size(); ++i) {
        EXPECT_LE((*gains)[i], (*gains)[i - 1]);
        EXPECT_GT((*gains)[i], 0.0);
      }
    }
  }
}

// Pins three complete gain pairs digit for digit: one whose axes differ strongly, the notched one,
// and one whose axes are equal.
TEST(DefaultTablesTest, WrittenBandGainsAsGiven) {
  struct Case {
    double lambda;
    std::vector<double> gainsX;
    std::vector<double> gainsY;
  };
  // At -4 both axes follow one curve, except that each has three gains at a hundredth of it: X at
  // indices 9 to 11 (positions 303.75 to 371.25) and Y at 14 to 16 (472.5 to 540). For example, X
  // holds 0.00853676 at index 9 where Y holds 0.853676.
  const Case cases[] = {
      {-13.0,
       {1.0, 0.999512, 0.998049, 0.995615, 0.992218, 0.987867, 0.982575, 0.976358, 0.969233, 0.961221, 0.952345,
        0.942629, 0.932102, 0.920793, 0.908734, 0.895957, 0.882497},
       {1.0, 0.796274, 0.402021, 0.128695, 0.0261214, 0.00336169, 0.00027431, 1.41923e-05, 4.65572e-07, 9.68379e-09,
        1.27711e-10, 1.06792e-12, 5.662e-15, 1.90339e-17, 4.05703e-20, 5.48296e-23, 4.69835e-26}},
      {-4.0,
       {1.0, 0.998049, 0.992218, 0.982575, 0.969233, 0.952345, 0.932102, 0.908734, 0.882497, 0.00853676, 0.00822578,
        0.00789522, 0.75484, 0.718868, 0.681941, 0.644389, 0.606531},
       {1.0, 0.998049, 0.992218, 0.982575, 0.969233, 0.952345, 0.932102, 0.908734, 0.882497, 0.853676, 0.822578,
        0.789522, 0.75484, 0.718868, 0.00681941, 0.00644389, 0.00606531}},
      {3.0,
       {1.0, 0.997191, 0.988813, 0.975005, 0.955997, 0.932102, 0.903707, 0.871262, 0.83527, 0.796274, 0.75484, 0.711548,
        0.666977, 0.621691, 0.576229, 0.531096, 0.486752},
       {1.0, 0.997191, 0.988813, 0.975005, 0.955997, 0.932102, 0.903707, 0.871262, 0.83527, 0.796274, 0.75484, 0.711548,
        0.666977, 0.621691, 0.576229, 0.531096, 0.486752}},
  };
  const auto bands = BandDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lambda " << c.lambda);
    // Whole-number lambdas are exact in double, so searching by equality is reliable. The
    // assertion after it ends the test before the end iterator could be dereferenced.
    const auto it = std::find_if(bands.begin(), bands.end(), [&c](auto* b) { return b->lambda == c.lambda; });
    ASSERT_NE(it, bands.end());
    EXPECT_EQ((*it)->gainsX, c.gainsX);
    EXPECT_EQ((*it)->gainsY, c.gainsY);
  }
}

// Copying a configuration copies the handles, not the descriptors, so a change made through one
// set would show in its copies.
TEST(DefaultTablesTest, CopiesShareTheDescriptors) {
  const ConfigurationParameters copy(Defaults());
  EXPECT_TRUE(copy == Defaults());
  const FilterDescriptorList& a = copy.ReconstructionFiltersLow;
  const FilterDescriptorList& b = Defaults().ReconstructionFiltersLow;
  ASSERT_EQ(a.size(), b.size());
  // Equality of shared handles compares addresses, so this proves the same object and not merely
  // equal contents.
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]);
  // A freshly built set makes descriptors of its own.
  const ConfigurationParameters fresh;
  EXPECT_NE(static_cast<const FilterDescriptorList&>(fresh.ReconstructionFiltersLow)[0], b[0]);
}

}  // namespace
}  // namespace LFE
