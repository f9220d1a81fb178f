/*
 * Pins down the default parameter set and the copy rules of the types that hold it. One table
 * gives each setting's position, name, member and expected default, and a test walks it side by
 * side with the set's own parameter list. Other tests count the list entries by type, check that
 * copied and assigned sets keep lists pointing into their own object, and follow a whole set
 * through Configuration. The last one turns parameter pairs into a SparseFunction and evaluates it
 * inside and outside its range.
 */
#include "lfe/foundation/configuration.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/sparse_function.h"

namespace LFE {
namespace {

using C = ConfigurationParameters;

// Built during static initialisation of this file, possibly before the
// engine's own statics: the default set must already be whole.
const Configuration kBuiltBeforeMain;

// One row of the expected table. The settings have different value types, so the typed work is
// hidden behind two function objects and all rows fit in one vector.
struct Setting {
  // Counted from 1, so the entry at list index i belongs to position i + 1.
  int position;
  std::string name;
  // Gives the address of the setting inside the set passed in, ready to be compared with the
  // pointer in that set's list.
  std::function<const IParameter*(const C&)> member;
  // Reports a mismatch through a gtest expectation instead of returning a result, so the caller
  // has nothing to check.
  std::function<void(const C&)> checkDefault;
};

// T is deduced from the member pointer alone: std::type_identity_t keeps the expected value out of
// deduction, so it is converted to the setting's type instead of causing a deduction conflict. A
// plain 80 for an int setting and 1.3f for a float one both go through this one template.
template <typename T>
Setting Single(int position, const char* name, SingleValueParameter<T> C::*member, std::type_identity_t<T> expected) {
  // The lambdas capture the pointer to member, not a set, so a row works on whichever set it is
  // given. Values are compared exactly, without a tolerance; a float default must therefore be
  // written here as the literal that gives the same float.
  return {position, name, [member](const C& c) { return &(c.*member); },
          [member, expected](const C& c) { EXPECT_TRUE(static_cast<const T&>(c.*member) == expected); }};
}

// The list counterpart of Single. Only the number of rows is compared, not what they contain, so
// the expected value is a plain count.
template <typename T>
Setting List(int position, const char* name, VectorParameter<T> C::*member, std::uint32_t rows) {
  return {position, name, [member](const C& c) { return &(c.*member); },
          [member, rows](const C& c) { EXPECT_EQ((c.*member).size(), rows); }};
}

// Built on the first call and then shared by reference. Rows must stay in position order without
// gaps, because the test below derives the expected position from the row's index. A new setting
// needs its row here, and the totals of 159 and the counts by type in the tests must change with
// it.
const std::vector<Setting>& Settings() {
  static const std::vector<Setting> settings = {
      Single(1, "WorkingColorSpace", &C::WorkingColorSpace, ColorSpace{1}),
      Single(2, "StackJpegQuality", &C::StackJpegQuality, 80),
      Single(3, "StackVideoQuality", &C::StackVideoQuality, 250),
      Single(4, "Float004", &C::Float004, 1.0f),
      Single(5, "DenoiseStrength", &C::DenoiseStrength, 0.0f),
      Single(6, "SharpenAmount", &C::SharpenAmount, 0.0f),
      Single(7, "Contrast", &C::Contrast, 1.0f),
      Single(8, "Brightness", &C::Brightness, 0.0f),
      Single(9, "Saturation", &C::Saturation, 1.3f),
      Single(10, "Vibrancy", &C::Vibrancy, 1.0f),
      Single(11, "OutputGamma", &C::OutputGamma, static_cast<GammaFunctionType>(2)),
      Single(12, "ApplyToneCurve", &C::ApplyToneCurve, true),
      List(13, "ToneCurve", &C::ToneCurve, 6),
      Single(14, "DepthEdgeSharpenMask", &C::DepthEdgeSharpenMask, false),
      Single(15, "ArtifactRemoval", &C::ArtifactRemoval, false),
      Single(16, "SplatProjection", &C::SplatProjection, false),
      Single(17, "NearestPixelProjection", &C::NearestPixelProjection, false),
      Single(18, "PullPushFill", &C::PullPushFill, true),
      Single(19, "SmoothFocusMask", &C::SmoothFocusMask, true),
      Single(20, "LightContaminationSharpen", &C::LightContaminationSharpen, false),
      Single(21, "UseGeometryCorrection", &C::UseGeometryCorrection, true),
      Single(22, "UseStoredGeometryTable", &C::UseStoredGeometryTable, true),
      Single(23, "GeometryMinimalGhosting", &C::GeometryMinimalGhosting, true),
      Single(24, "GeometryCubicFit", &C::GeometryCubicFit, true),
      Single(25, "NormalizeGrain", &C::NormalizeGrain, false),
      List(26, "ReconstructionFiltersHigh", &C::ReconstructionFiltersHigh, 38),
      List(27, "ReconstructionFiltersLow", &C::ReconstructionFiltersLow, 12),
      List(28, "GrainStatistics", &C::GrainStatistics, 41),
      List(29, "SharpenFilterCurve", &C::SharpenFilterCurve, 14),
      List(30, "BadLambdas", &C::BadLambdas, 4),
      List(31, "UsmAmountVsGain", &C::UsmAmountVsGain, 3),
      Single(32, "UsmRadius", &C::UsmRadius, 0.7f),
      Single(33, "UsmVaryWithLambda", &C::UsmVaryWithLambda, true),
      List(34, "UsmRadiusScaleCurve", &C::UsmRadiusScaleCurve, 27),
      List(35, "UsmAmountScaleCurve", &C::UsmAmountScaleCurve, 7),
      List(36, "EdofUsmRadiusScaleCurve", &C::EdofUsmRadiusScaleCurve, 27),
      List(37, "EdofUsmAmountScaleCurve", &C::EdofUsmAmountScaleCurve, 5),
      Single(38, "UsmThreshold", &C::UsmThreshold, 0.001f),
      Single(39, "UsmFilterOption", &C::UsmFilterOption, false),
      Single(40, "NoiseReduction", &C::NoiseReduction, true),
      Single(41, "NoiseFilterUseProfile", &C::NoiseFilterUseProfile, true),
      List(42, "NoiseStrengthVsGain", &C::NoiseStrengthVsGain, 5),
      Single(43, "NoiseFilterSetting2", &C::NoiseFilterSetting2, 10.0f),
      Single(44, "NoiseFilterSetting3", &C::NoiseFilterSetting3, 10.0f),
      Single(45, "NoiseFilterSetting4", &C::NoiseFilterSetting4, 10.0f),
      Single(46, "NoiseFilterSetting5", &C::NoiseFilterSetting5, 15.0f),
      Single(47, "NoiseFilterSetting6", &C::NoiseFilterSetting6, 10.0f),
      Single(48, "NoiseFilterSetting7", &C::NoiseFilterSetting7, 0.0f),
      Single(49, "NoiseFilterSetting8", &C::NoiseFilterSetting8, 1.2f),
      Single(50, "NoiseFilterFlag1", &C::NoiseFilterFlag1, false),
      Single(51, "NoiseFilterFlag2", &C::NoiseFilterFlag2, false),
      Single(52, "HotPixelCorrection", &C::HotPixelCorrection, true),
      Single(53, "HotPixelRatio", &C::HotPixelRatio, 1.2f),
      Single(54, "LightfieldDemosaic", &C::LightfieldDemosaic, true),
      Single(55, "AutoWhiteBalance", &C::AutoWhiteBalance, true),
      Single(56, "AwbLuminanceBelow", &C::AwbLuminanceBelow, 0.1f),
      Single(57, "AwbLuminanceAbove", &C::AwbLuminanceAbove, 0.3f),
      Single(58, "AwbDistanceMin", &C::AwbDistanceMin, 0.0f),
      Single(59, "AwbDistanceMax", &C::AwbDistanceMax, 8.0f),
      Single(60, "AwbDeviationMin", &C::AwbDeviationMin, 0.0f),
      Single(61, "AwbDeviationMax", &C::AwbDeviationMax, 0.1f),
      List(62, "WhitePointGainsA", &C::WhitePointGainsA, 8),
      List(63, "WhitePointGainsB", &C::WhitePointGainsB, 10),
      Single(64, "ManualWhiteBalance", &C::ManualWhiteBalance, false),
      Single(65, "ManualWhiteBalanceRed", &C::ManualWhiteBalanceRed, 1.0f),
      Single(66, "ManualWhiteBalanceGreen", &C::ManualWhiteBalanceGreen, 1.0f),
      Single(67, "ManualWhiteBalanceBlue", &C::ManualWhiteBalanceBlue, 1.0f),
      Single(68, "UseEnhanceLightfield", &C::UseEnhanceLightfield, true),
      Single(69, "EnhanceColorScale", &C::EnhanceColorScale, 0.55f),
      Single(70, "ApplyIsoDigitalGain", &C::ApplyIsoDigitalGain, true),
      Single(71, "UseDiskCenterValues", &C::UseDiskCenterValues, true),
      Single(72, "DiskCenterWhiteScale", &C::DiskCenterWhiteScale, 1.0f),
      Single(73, "AutoLevelsGain", &C::AutoLevelsGain, true),
      Single(74, "UseExposureGain", &C::UseExposureGain, false),
      Single(75, "MaxLevelsGain", &C::MaxLevelsGain, 8.0f),
      Single(76, "LevelsFromColor", &C::LevelsFromColor, true),
      Single(77, "LevelsPerChannel", &C::LevelsPerChannel, true),
      Single(78, "LevelsSoftShoulder", &C::LevelsSoftShoulder, false),
      Single(79, "ShoulderScale", &C::ShoulderScale, 1.6f),
      Single(80, "ManualLevels", &C::ManualLevels, false),
      Single(81, "ManualBlackLevel", &C::ManualBlackLevel, 0.0f),
      Single(82, "ManualGain", &C::ManualGain, 1.0f),
      Single(83, "LevelsBlackFraction", &C::LevelsBlackFraction, 0.001f),
      Single(84, "LevelsWhiteFraction", &C::LevelsWhiteFraction, 0.001f),
      Single(85, "BlackLevelReduction", &C::BlackLevelReduction, 0.0f),
      Single(86, "WhiteLevelPull", &C::WhiteLevelPull, 0.1f),
      Single(87, "MaxBlackFraction", &C::MaxBlackFraction, 0.1f),
      Single(88, "LevelsWindowCenterX", &C::LevelsWindowCenterX, 0.5f),
      Single(89, "LevelsWindowCenterY", &C::LevelsWindowCenterY, 0.5f),
      Single(90, "LevelsWindowHalfSize", &C::LevelsWindowHalfSize, 0.4f),
      Single(91, "DetailSmoothing", &C::DetailSmoothing, 0.7f),
      Single(92, "DetailBoost", &C::DetailBoost, 0.25f),
      Single(93, "DetailThreshold", &C::DetailThreshold, 0.0f),
      Single(94, "LambdaClusterCount", &C::LambdaClusterCount, 12),
      Single(95, "ClusterGapFill", &C::ClusterGapFill, true),
      Single(96, "ClusterMaxGap", &C::ClusterMaxGap, 5.0f),
      Single(97, "ClusterMaxFillPerGap", &C::ClusterMaxFillPerGap, 2),
      Single(98, "Bool098", &C::Bool098, false),
      Single(99, "Float099", &C::Float099, -10.0f),
      Single(100, "Float100", &C::Float100, -2.0f),
      Single(101, "Float101", &C::Float101, 0.1f),
      Single(102, "DepthMinLambda", &C::DepthMinLambda, -20.0f),
      Single(103, "DepthMaxLambda", &C::DepthMaxLambda, 30.0f),
      Single(104, "DepthLambdaStep", &C::DepthLambdaStep, 1.0f),
      Single(105, "FocusConfidenceWindow", &C::FocusConfidenceWindow, 25),
      Single(106, "DataCostTruncation", &C::DataCostTruncation, 2.0f),
      Single(107, "DataCostScale", &C::DataCostScale, 10.0f),
      Single(108, "DataCostViewFraction", &C::DataCostViewFraction, 0.9f),
      Single(109, "DataCostMinRange", &C::DataCostMinRange, 0.5f),
      Single(110, "SmoothnessTruncation", &C::SmoothnessTruncation, 6.0f),
      Single(111, "SmoothnessSlope", &C::SmoothnessSlope, 0.1f),
      Single(112, "EdgeAdaptiveSmoothness", &C::EdgeAdaptiveSmoothness, true),
      Single(113, "EdgeGradientThreshold", &C::EdgeGradientThreshold, 0.2f),
      Single(114, "EdgeSmoothnessWeight", &C::EdgeSmoothnessWeight, 0.5f),
      Single(115, "MessagePassingOddStep", &C::MessagePassingOddStep, true),
      Single(116, "MessagePassingIterations", &C::MessagePassingIterations, 10),
      Single(117, "DepthMedianFilter", &C::DepthMedianFilter, true),
      Single(118, "SubApertureHdtvGamma", &C::SubApertureHdtvGamma, false),
      Single(119, "SubApertureNoiseReduction", &C::SubApertureNoiseReduction, false),
      Single(120, "SubApertureDenoiseStrength", &C::SubApertureDenoiseStrength, 3.0f),
      Single(121, "DepthEdgeConfidence", &C::DepthEdgeConfidence, false),
      Single(122, "DepthEdgeConfidenceFactor", &C::DepthEdgeConfidenceFactor, 0.7f),
      Single(123, "ConfidenceFromImageContent", &C::ConfidenceFromImageContent, true),
      Single(124, "ReleaseDepthIntermediates", &C::ReleaseDepthIntermediates, true),
      Single(125, "FocusDepthRefine", &C::FocusDepthRefine, true),
      Single(126, "DepthEnergyEachIteration", &C::DepthEnergyEachIteration, false),
      Single(127, "FlareRemoval", &C::FlareRemoval, false),
      Single(128, "FlareSetting1", &C::FlareSetting1, 2.0f),
      Single(129, "FlareMinInlierFraction", &C::FlareMinInlierFraction, 0.01f),
      Single(130, "FlareInlierThreshold", &C::FlareInlierThreshold, 0.00125f),
      Single(131, "FlareRansacIterations", &C::FlareRansacIterations, 100),
      Single(132, "FlareRadius", &C::FlareRadius, 0.33f),
      Single(133, "FlareFalloff", &C::FlareFalloff, 25.0f),
      Single(134, "DepthLambdaAboveInfinity", &C::DepthLambdaAboveInfinity, 2.0f),
      Single(135, "RobustProjection", &C::RobustProjection, false),
      Single(136, "ParallelRobustProjection", &C::ParallelRobustProjection, false),
      Single(137, "RobustFilterMinSamples", &C::RobustFilterMinSamples, 5),
      Single(138, "DepthEdgeThreshold", &C::DepthEdgeThreshold, 0.3f),
      Single(139, "OcclusionTest", &C::OcclusionTest, true),
      Single(140, "OcclusionTolerance", &C::OcclusionTolerance, 2.0f),
      Single(141, "SimulateBitmapCompression", &C::SimulateBitmapCompression, false),
      Single(142, "BitmapCodecSetting1", &C::BitmapCodecSetting1, 4),
      Single(143, "BitmapCodecSetting2", &C::BitmapCodecSetting2, 6),
      Single(144, "BitmapCodecSetting3", &C::BitmapCodecSetting3, 100),
      Single(145, "BitmapCodecSetting4", &C::BitmapCodecSetting4, 0.5f),
      Single(146, "BitmapCodecSetting5", &C::BitmapCodecSetting5, true),
      Single(147, "BitmapCodecSetting6", &C::BitmapCodecSetting6, true),
      Single(148, "BitmapCodecSetting7", &C::BitmapCodecSetting7, 5),
      Single(149, "BitmapCodecSetting8", &C::BitmapCodecSetting8, 4),
      List(150, "ParallaxShiftCurve", &C::ParallaxShiftCurve, 4),
      Single(151, "ParallaxApertureFraction", &C::ParallaxApertureFraction, 0.5f),
      Single(152, "RequireLambdaSpread", &C::RequireLambdaSpread, true),
      Single(153, "MinLambdaSpread", &C::MinLambdaSpread, 2.0f),
      Single(154, "TestChartMode", &C::TestChartMode, false),
      Single(155, "NoClamp", &C::NoClamp, false),
      Single(156, "BypassFinalPipeline", &C::BypassFinalPipeline, false),
      Single(157, "Float157", &C::Float157, 1.0f),
      Single(158, "ModulationHotPixels", &C::ModulationHotPixels, true),
      Single(159, "SeparateGreenChannels", &C::SeparateGreenChannels, false),
  };
  return settings;
}

// Checks place and value separately. Positions 65, 66 and 67 all default to 1.0f, so swapping two
// of them in the list would pass the value check; only the address comparison notices it.
TEST(ConfigurationParametersTest, EveryPositionHoldsItsSettingWithItsDefault) {
  const C defaults;
  const ParameterList& list = defaults.Parameters();
  // The sizes are asserted, not merely expected: the loop indexes the list by the table's length,
  // so it must not start if the two differ.
  ASSERT_EQ(list.size(), 159u);
  ASSERT_EQ(Settings().size(), 159u);
  for (std::size_t i = 0; i < Settings().size(); ++i) {
    const Setting& s = Settings()[i];
    // Adds the position and name to each failure message inside the loop, since the expectations
    // within the lambdas cannot tell which row they belong to.
    SCOPED_TRACE(testing::Message() << "position " << s.position << " " << s.name);
    // Guards the table itself: the row at index 0 must say 1 and the one at index 158 must say
    // 159.
    EXPECT_EQ(s.position, static_cast<int>(i) + 1);
    // Compares pointers, so the list entry has to be this very member of this very set, not
    // another parameter with an equal value.
    EXPECT_EQ(list[i], s.member(defaults));
    s.checkDefault(defaults);
  }
}

// The expected counts add up to the whole list: 1 + 13 + 72 + 57 + 1 = 144 single values and 6 + 2
// + 2 + 2 + 1 + 1 + 1 = 15 lists, together 159. A setting whose type changes moves from one count
// to another even if the total stays the same.
TEST(ConfigurationParametersTest, HoldsTheKindsInTheirNumbers) {
  const C defaults;
  const ParameterList& list = defaults.Parameters();
  // The type to look for travels as an empty std::type_identity argument, so P is deduced and the
  // call needs no explicit template argument on the lambda's call operator.
  auto count = [&list]<typename P>(std::type_identity<P>) {
    int n = 0;
    // The cast gives null for an entry of another type, so the comparison adds 0 for it and 1 for
    // a match.
    for (std::size_t i = 0; i < list.size(); ++i) n += dynamic_cast<const P*>(list[i]) != nullptr;
    return n;
  };
  EXPECT_EQ(count(std::type_identity<SingleValueParameter<ColorSpace>>{}), 1);
  EXPECT_EQ(count(std::type_identity<SingleValueParameter<int>>{}), 13);
  EXPECT_EQ(count(std::type_identity<SingleValueParameter<float>>{}), 72);
  EXPECT_EQ(count(std::type_identity<SingleValueParameter<bool>>{}), 57);
  EXPECT_EQ(count(std::type_identity<SingleValueParameter<GammaFunctionType>>{}), 1);
  EXPECT_EQ(count(std::type_identity<VectorParameter<ParamSparseFunctionPair>>{}), 6);
  EXPECT_EQ(count(std::type_identity<VectorParameter<ParamVsGain>>{}), 2);
  EXPECT_EQ(count(std::type_identity<VectorParameter<WhitePointGain>>{}), 2);
  EXPECT_EQ(count(std::type_identity<VectorParameter<std::shared_ptr<FilterDescriptor>>>{}), 2);
  EXPECT_EQ(count(std::type_identity<VectorParameter<ImageGrainStatistics>>{}), 1);
  EXPECT_EQ(count(std::type_identity<VectorParameter<std::pair<float, float>>>{}), 1);
  EXPECT_EQ(count(std::type_identity<VectorParameter<BadLambda>>{}), 1);
}

// Takes a snapshot of the list's pointers in order. Two snapshots compare equal only if every
// address and its place agree; the pointers are usable only as long as the set they came from.
std::vector<const IParameter*> Entries(const C& c) {
  std::vector<const IParameter*> entries;
  for (std::size_t i = 0; i < c.Parameters().size(); ++i) entries.push_back(c.Parameters()[i]);
  return entries;
}

// Every entry of a set's list lies inside that set object.
void ExpectListPointsIntoItself(const C& c) {
  // Addresses are compared as bytes over the half-open range from the object's start to its start
  // plus sizeof(C). A list copied pointer by pointer would still name the source's members and
  // fall outside it.
  const auto* begin = reinterpret_cast<const char*>(&c);
  const auto* end = begin + sizeof(C);
  for (const IParameter* p : Entries(c)) {
    const auto* at = reinterpret_cast<const char*>(p);
    // A failed assertion leaves only this helper; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(at >= begin && at < end);
  }
}

// Covers copy construction and assignment together: both results must stay usable after the source
// is gone, and equality must follow the values they hold themselves.
TEST(ConfigurationParametersTest, CopyOutlivesItsSourceAndComparesByItsOwnMembers) {
  // Held by a unique_ptr so that the source can be destroyed in the middle of the test.
  auto source = std::make_unique<C>();
  // The cast to a non-const reference reaches the stored value, so the write changes the set in
  // place. The next line does the same with a vector and takes BadLambdas from 4 rows to 5.
  static_cast<float&>(source->Saturation) = 1.0f;
  static_cast<std::vector<BadLambda>&>(source->BadLambdas).push_back(BadLambda());
  C copy(*source);
  // Starts as a complete default set, so the assignment has to replace existing values, unlike the
  // copy constructor above.
  C assigned;
  assigned = *source;
  const std::shared_ptr<FilterDescriptor> firstHigh = source->ReconstructionFiltersHigh[0];
  // From here on, a list entry still pointing into the source would dangle, and the checks below
  // would catch it by its address.
  source.reset();

  ExpectListPointsIntoItself(copy);
  ExpectListPointsIntoItself(assigned);
  EXPECT_EQ(copy.Parameters().size(), 159u);
  EXPECT_EQ(copy.ReconstructionFiltersHigh[0], firstHigh);
  // The three owners are firstHigh, copy and assigned; the source gave up its share when it was
  // reset. Copying a set therefore shares the filter descriptors and does not clone them, so a
  // change made through one set's descriptor would show in the others.
  EXPECT_EQ(firstHigh.use_count(), 3);

  // A fresh set still has Saturation 1.3f and 4 BadLambdas rows against 1.0f and 5 in the copy, so
  // the two differ until the same two edits are repeated on it.
  C third;
  EXPECT_FALSE(copy == third);
  static_cast<float&>(third.Saturation) = 1.0f;
  static_cast<std::vector<BadLambda>&>(third.BadLambdas).push_back(BadLambda());
  EXPECT_TRUE(copy == third);
  EXPECT_TRUE(assigned == third);
  // The default is 25, so a change of one in a single int setting must be enough to break
  // equality.
  static_cast<int&>(third.FocusConfidenceWindow) = 24;
  EXPECT_FALSE(copy == third);
}

// Assignment must move values only. If it also took over the other set's pointers, the target's
// list would describe foreign members and dangle once that set was destroyed.
TEST(ConfigurationParametersTest, AssignmentCopiesValuesAndKeepsEachListsAddresses) {
  C target;
  // Taken before any assignment, as the reference for both address checks below.
  const std::vector<const IParameter*> before = Entries(target);
  C edited;
  // This is the setting at position 159, the last in the list, so an assignment that stopped short
  // of the end would show here.
  static_cast<bool&>(edited.SeparateGreenChannels) = true;
  edited.OutputGamma = static_cast<GammaFunctionType>(3);
  // Replaces the three default rows with one, so the target's vector has to shrink as well;
  // appending to the old rows would give 4 instead of 1.
  edited.UsmAmountVsGain = std::vector<ParamVsGain>{ParamVsGain(0.0f, 0.0f)};
  target = edited;
  EXPECT_EQ(Entries(target), before);
  EXPECT_TRUE(target == edited);
  EXPECT_TRUE(static_cast<const bool&>(target.SeparateGreenChannels));
  EXPECT_EQ(static_cast<const GammaFunctionType&>(target.OutputGamma), static_cast<GammaFunctionType>(3));
  EXPECT_EQ(target.UsmAmountVsGain.size(), 1u);

  // Assigns the set to itself through a const reference. Values and addresses must both survive; a
  // list that cleared its rows before copying them would come out empty here.
  const C& self = target;
  target = self;
  EXPECT_EQ(Entries(target), before);
  EXPECT_TRUE(target == edited);
}

// Follows one edited set from Configure through copy construction and assignment of Configuration,
// and checks along the way that the shared default is left alone.
TEST(ConfigurationTest, StartsFromTheDefaultAndTakesAWholeSetThroughConfigure) {
  Configuration configuration;
  EXPECT_TRUE(configuration.GetConfiguration() == Configuration::GetDefaultConfiguration());
  // Equal in value but not the same object: each Configuration holds its own set, which is what
  // lets it be changed without touching the default.
  EXPECT_NE(&configuration.GetConfiguration(), &Configuration::GetDefaultConfiguration());

  // A separate copy, so editing it has no effect on the configuration until it is handed over
  // through Configure.
  C edited = configuration.GetConfiguration();
  static_cast<float&>(edited.Saturation) = 1.0f;
  configuration.Configure(edited);
  EXPECT_FALSE(configuration.GetConfiguration() == Configuration::GetDefaultConfiguration());
  EXPECT_EQ(static_cast<const float&>(configuration.GetConfiguration().Saturation), 1.0f);
  // Read again after Configure: the default must still be 1.3f, since every later Configuration
  // starts from it.
  EXPECT_EQ(static_cast<const float&>(Configuration::GetDefaultConfiguration().Saturation), 1.3f);

  Configuration copy(configuration);
  EXPECT_TRUE(copy.GetConfiguration() == edited);
  Configuration other;
  other = copy;
  EXPECT_TRUE(other.GetConfiguration() == edited);
  // By now the values have passed through several sets; the list in the final one must still refer
  // to its own members.
  ExpectListPointsIntoItself(other.GetConfiguration());
}

// kBuiltBeforeMain took its set while statics were still being initialised. Had the default not
// been complete at that moment, its list would be short or its values would differ from the
// default seen now.
TEST(ConfigurationTest, DefaultIsWholeForStaticObjectsOfOtherFiles) {
  EXPECT_EQ(kBuiltBeforeMain.GetConfiguration().Parameters().size(), 159u);
  EXPECT_TRUE(kBuiltBeforeMain.GetConfiguration() == Configuration::GetDefaultConfiguration());
  // Ties the shared default to the constructor: it must equal a newly built set, with no edits of
  // its own.
  EXPECT_TRUE(Configuration::GetDefaultConfiguration() == C());
}

TEST(ConfigurationTest, SparseFunctionFromPairsAddsEveryRowAndNothingElse) {
  // The parameter's constructor takes a list, so a local one is declared first and also outlives
  // the parameter.
  ParameterList list;
  VectorParameter<ParamSparseFunctionPair> pairs(list);
  SparseFunction empty;
  Configuration::SetSparseFunctionFromParamPairs(empty, pairs);
  // Without rows the function has nothing to evaluate and throws. This also shows that the
  // conversion adds no row of its own when the input is empty.
  EXPECT_THROW(empty(0.0f), LightfieldException);

  // Each pair is a position and its value: 2 at position 1 and 4 at position 3.
  pairs = std::vector<ParamSparseFunctionPair>{{1.0f, 2.0f}, {3.0f, 4.0f}};
  SparseFunction two;
  Configuration::SetSparseFunctionFromParamPairs(two, pairs);
  EXPECT_EQ(two.DomainF().start, 1.0f);
  // The width is the distance between the first and last positions, 3 - 1 = 2, not the end
  // position.
  EXPECT_EQ(two.DomainF().width, 2.0f);
  // Below the first position the function holds the first value, so 0 gives 2 just as 1 does.
  EXPECT_EQ(two(0.0f), 2.0f);
  EXPECT_EQ(two(1.0f), 2.0f);
  // Halfway between the rows the value is interpolated linearly: 2 + (2 - 1) / (3 - 1) * (4 - 2) =
  // 3.
  EXPECT_EQ(two(2.0f), 3.0f);
  EXPECT_EQ(two(3.0f), 4.0f);
  // Past the last position the last value is held; continuing the slope of 1 would give 10 here
  // instead of 4.
  EXPECT_EQ(two(9.0f), 4.0f);
}

}  // namespace
}  // namespace LFE
