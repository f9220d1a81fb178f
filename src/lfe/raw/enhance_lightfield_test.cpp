/*
 * Checks the enhancement at two levels: whole runs through the public operator for the gain rule,
 * manual levels and cancellation, and single passes through directly built band tasks for the
 * pixel arithmetic. Small synthetic light fields over generated camera metadata supply inputs
 * whose results can be worked out by hand. The vector and scalar kernels are compared bit by bit,
 * because the results must not depend on the processor or on where a row's last block ends.
 */
#include "lfe/raw/enhance_lightfield.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/vector_kernels.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/white_balance.h"
#include "lfe/raw/demosaic_test_support.h"
#include "lfe/raw/flat_field_test_support.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"

namespace LFE {
namespace {

using Subset = EnhanceLightfieldSubset<Color4<float>, Color1<float>>;
// Smaller than one band of 256 rows, so each pass over such an image is a single band.
constexpr int kEnhancedSize = 120;

const RawTest::FlatField& Field(const std::vector<std::string>& options = {}) {
  return RawTest::GeneratedFlatField(kEnhancedSize, kEnhancedSize, options);
}

using RawTest::SameBits;

// A light field over the generated camera's metadata whose image is f(x, y).
std::unique_ptr<HexLightfield<Color4<float>>> Lightfield(const RawTest::FlatField& field, int width, int height,
                                                         const std::function<Color4<float>(int, int)>& f) {
  Image<Color4<float>> image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image(x, y) = f(x, y);
  }
  return std::make_unique<HexLightfield<Color4<float>>>(field.metadata, image);
}

// Grey `level` on the left half of the sensor and black on the right, so
// that the bright percentile lies at `level` and the dark one at 0.
std::unique_ptr<HexLightfield<Color4<float>>> HalfGrey(const RawTest::FlatField& field, float level) {
  // The two halves are equal in size, so moderate bright and dark percentiles fall well inside a
  // flat area and do not depend on the exact window.
  return Lightfield(field, kEnhancedSize, kEnhancedSize, [&](int x, int) {
    const float v = x < kEnhancedSize / 2 ? level : 0.0f;
    return Color4<float>(v, v, v, 1.0f);
  });
}

// Equal multipliers of 1 keep the input levels as they are, so expected values can be stated
// directly in terms of the scene.
const WhiteBalance kNeutral = WhiteBalance(std::vector<float>{1.0f, 1.0f, 1.0f}, 0, 65535);

ConfigurationParameters Defaults() { return Configuration::GetDefaultConfiguration(); }

// Each case checks the levels twice: once measured directly on the untouched scene, and once
// through the gain and black level recorded by a complete run, which measures again after its own
// earlier passes.
TEST(EnhanceLightfieldTest, MeasurementAndGainRuleFollowTheTable) {
  struct Case {
    const char* name;
    float level;                              // of the bright half
    std::vector<std::string> options;         // of the generated camera
    std::function<void(ConfigurationParameters&)> configure;
    float white, black, gain;                 // expected; black < 0: not checked
    float tolerance;
  };
  const Case cases[] = {
      // 0.5 lands in bin 499, one past is 500: 500/999 pulled by 0.1 toward 1.
      {"bright percentile at 0.5", 0.5f, {}, [](ConfigurationParameters&) {}, 0.55f, 0.0f, 1.0f / 0.55f, 0.002f},
      {"bright percentile at 0.01 hits the cap", 0.01f, {}, [](ConfigurationParameters&) {}, 0.109f, 0.0f, 8.0f,
       0.0005f},
      {"the cap lowered to the exposure gain", 0.01f, {},
       [](ConfigurationParameters& c) { c.UseExposureGain = true; }, 0.109f, 0.0f, 0.5f, 0.0005f},
      {"no measured gain: the exposure gain", 0.5f, {},
       [](ConfigurationParameters& c) {
         // With the measured gain off, the exposure gain of 0.5 is used as it is, although the
         // measured white level would ask for 1.82.
         c.AutoLevelsGain = false;
         c.UseExposureGain = true;
       },
       0.55f, 0.0f, 0.5f, 0.002f},
      {"no measured gain and no exposure gain: 1", 0.5f, {},
       [](ConfigurationParameters& c) { c.AutoLevelsGain = false; }, 0.55f, 0.0f, 1.0f, 0.002f},
      {"manual exposure takes the disk-centre values", 0.5f,
       {"--iso-mode", "manual", "--exposure-mode", "manual"}, [](ConfigurationParameters&) {}, 0.8f * 1.5f, 0.0f,
       1.0f / 1.2f, 0.002f},
      {"manual exposure without disk-centre values", 0.5f,
       {"--iso-mode", "manual", "--exposure-mode", "manual"},
       [](ConfigurationParameters& c) { c.UseDiskCenterValues = false; }, 0.55f, 0.0f, 1.0f / 0.55f, 0.002f},
      {"luma measurement", 0.5f, {},
       [](ConfigurationParameters& c) { c.LevelsFromColor = false; }, 0.55f, 0.0f, 1.0f / 0.55f, 0.002f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ISO and exposure modes belong to the camera's metadata, so each case may need a
    // different generated camera.
    const RawTest::FlatField& field = Field(c.options);
    ConfigurationParameters parameters = Defaults();
    // With the disk-centre values set below, the largest colour being 0.8, this scale gives a
    // white level of 1.2 that no other rule in the table produces.
    parameters.DiskCenterWhiteScale = 1.5f;
    // Without the detail boost the local contrast leaves a step between
    // flat halves as it is, so the passes keep the percentiles in place.
    parameters.DetailBoost = 0.0f;
    c.configure(parameters);
    // The exposure gain of 0.5 differs from the other expected gains of 1, 8, 0.83 and 1.82, so a
    // case that picks the wrong source fails.
    EnhanceLightfield enhance(kNeutral, field.metadata->GetRawInfo(), 0.5f);
    enhance.Configure(parameters);
    auto lf = HalfGrey(field, c.level);
    // The fourth value is far larger than the colours: if it entered the maximum, white would
    // become 7.5 instead of 1.2.
    lf->SetDiskCenterDemodValues(Color4<float>(0.6f, 0.8f, 0.7f, 5.0f));
    ThreadStatusBoolPtr never(nullptr);
    // For the level of 0.01 the pull gives 1 - 0.99 x 0.9 = 0.109, whose reciprocal of 9.17
    // exceeds the cap of 8.
    const EnhanceLightfield::Levels levels = enhance.MeasureExposure(*lf, never);
    EXPECT_NEAR(levels.white, c.white, c.tolerance);
    EXPECT_NEAR(levels.black, c.black, 0.002f);
    // Guards the final limit on black, which is a fraction of the white level.
    EXPECT_LE(levels.black, 0.1f * levels.white);
    enhance(*lf, nullptr, never);
    // The generated camera's ISO gives an ISO gain of 1.
    EXPECT_NEAR(lf->LfeDigitalGain(), c.gain, c.gain * 0.01f);
    EXPECT_NEAR(lf->LfeDigitalBlackLevel(), c.black, 0.002f);
  }
}

// Manual levels must win over the measurement and over the exposure gain of 3 passed to the
// constructor, while the multipliers and the local contrast still run and get their chance to
// disturb the weight.
TEST(EnhanceLightfieldTest, FixedLevelsAreExactAndTheWeightIsNeverTouched) {
  const RawTest::FlatField& field = Field();
  ConfigurationParameters parameters = Defaults();
  parameters.ManualLevels = true;
  // This level and the gain below are exact binary fractions, so the recorded values can be
  // compared for equality.
  parameters.ManualBlackLevel = 0.0625f;
  parameters.ManualGain = 1.75f;
  EnhanceLightfield enhance(WhiteBalance(std::vector<float>{1.5f, 1.0f, 2.0f}, 0, 65535),
                            field.metadata->GetRawInfo(), 3.0f);
  enhance.Configure(parameters);
  // A pattern of 50 different weights from 0.25 to 0.74 that changes along rows and columns, so
  // that swapped pixels or lanes would be noticed as well as changed values.
  auto weights = [](int x, int y) { return 0.25f + 0.01f * static_cast<float>((x * 7 + y * 3) % 50); };
  auto lf = Lightfield(field, kEnhancedSize, kEnhancedSize, [&](int x, int y) {
    return Color4<float>(0.002f * static_cast<float>(x), 0.3f, 0.001f * static_cast<float>(y), weights(x, y));
  });
  ThreadStatusBoolPtr never(nullptr);
  enhance(*lf, nullptr, never);
  EXPECT_EQ(lf->LfeDigitalGain(), 1.75f);
  EXPECT_EQ(lf->LfeDigitalBlackLevel(), 0.0625f);
  for (int y = 0; y < kEnhancedSize; ++y) {
    for (int x = 0; x < kEnhancedSize; ++x) ASSERT_EQ((*lf).Img()(x, y)[3], weights(x, y)) << x << ", " << y;
  }
}

// Builds the band tasks directly, so black and gain are exactly the chosen numbers and no
// measurement or earlier pass interferes.
TEST(EnhanceLightfieldTest, ExposurePassesMapBlackKneeAndHighlights) {
  const RawTest::FlatField& field = Field();
  EnhanceLightfield enhance(kNeutral, field.metadata->GetRawInfo(), 1.0f);
  const float black = 0.1f;
  const float gain = 2.0f;
  const float knee = black + 0.5f / gain;
  // With black 0.1 and gain 2 the knee is at 0.35. The inputs are black itself, the knee, a point
  // on the linear part, a value far into the roll-off, and one just past the knee.
  const std::vector<float> inputs = {black, knee, 0.2f, 100.0f, knee + 1e-3f};
  auto lf = Lightfield(field, static_cast<int>(inputs.size()), 1, [&](int x, int) {
    const float v = inputs[static_cast<std::size_t>(x)];
    return Color4<float>(v, v, v, 0.75f);
  });
  ThreadStatusBoolPtr never(nullptr);
  Subset(&enhance, *lf, nullptr, black, gain, 0, 1, EnhanceLFSoftKneeExposure).Process(never);
  const Image<Color4<float>>& out = lf->Img();
  // Black minus itself is exactly zero, so no tolerance is needed.
  EXPECT_EQ(out(0, 0)[0], 0.0f);
  // The knee itself still takes the linear branch, because the pass tests for values strictly
  // above it: 0.25 x 2 = 0.5.
  EXPECT_FLOAT_EQ(out(1, 0)[1], 0.5f);
  EXPECT_FLOAT_EQ(out(2, 0)[2], (0.2f - black) * gain);
  // At 100 the exponential has vanished, so the output sits at its ceiling of 0.5 plus half the
  // shoulder scale, here 1.3.
  EXPECT_NEAR(out(3, 0)[0], 0.5f + 1.6f / 2.0f, 1e-5f);
  // Just above the knee the logistic continues with the linear slope.
  EXPECT_NEAR(out(4, 0)[0], 0.5f + 1e-3f * gain, 1e-5f);
  for (int x = 0; x < out.Width(); ++x) EXPECT_EQ(out(x, 0)[3], 0.75f);

  // This pass works on the output of the previous one, and `out` refers to the same image, so the
  // checks above must come first. The third pixel goes from 0.2 to (0.2 - 0.05) x 4 = 0.6.
  Subset(&enhance, *lf, nullptr, 0.05f, 4.0f, 0, 1, EnhanceLFLinearExposure).Process(never);
  EXPECT_FLOAT_EQ(out(2, 0)[2], (((0.2f - black) * gain) - 0.05f) * 4.0f);
  EXPECT_EQ(out(2, 0)[3], 0.75f);

  // The enumeration has int as its fixed underlying type, so 4 is a valid value that names no
  // pass.
  ExpectEngineError([&] { Subset(&enhance, *lf, nullptr, 0, 1, 0, 1, static_cast<EnhanceLFTask>(4)).Process(never); },
                    "Invalid task type (0000)");
  ExpectEngineError([&] { Subset(&enhance, *lf, nullptr, 0, 1, 0, 1, EnhanceLFLocalContrast).Process(never); },
                    "Invalid task type (0000)");
}

// The preparation handles four pixels per step and the rest one by one:
// every pixel of an 11-wide row must equal the same pixel prepared alone.
TEST(EnhanceLightfieldTest, PreparationOfFourPixelsEqualsThePerPixelRemainder) {
  const RawTest::FlatField& field = Field();
  EnhanceLightfield enhance(WhiteBalance(std::vector<float>{1.8f, 1.0f, 1.4f}, Color4<float>(0.9f, 1.0f, 0.8f, 1.0f),
                                         0, 65535, true),
                            field.metadata->GetRawInfo(), 1.0f);
  // Eleven pixels make two blocks of four and three left over, or one block of eight and three
  // left over. Among them are a black pixel, a negative sample, values above 1 and a zero green.
  const std::vector<Color4<float>> pixels = {
      {0.5f, 0.6f, 0.5f, 1.0f},   {0.1f, 0.2f, 0.3f, 0.5f},    {0.9f, 0.95f, 0.85f, 2.0f}, {0.0f, 0.0f, 0.0f, 0.0f},
      {0.3f, 0.0f, 0.2f, 1.0f},   {2.5f, 3.5f, 2.5f, 1.0f},    {0.004f, 0.002f, 0.001f, 1.0f},
      {0.7f, 0.4f, 0.1f, 0.25f},  {-0.01f, 0.02f, 0.5f, 1.0f}, {0.6f, 0.58f, 0.62f, 1.0f}, {1.0f / 1.8f, 0.6f, 1.0f / 1.4f, 1.0f}};
  const int width = static_cast<int>(pixels.size());
  // Both rows hold the same pixels, so the second one shows that each row of a band is processed
  // alike.
  auto row = Lightfield(field, width, 2, [&](int x, int) { return pixels[static_cast<std::size_t>(x)]; });
  ThreadStatusBoolPtr never(nullptr);
  Subset(&enhance, *row, nullptr, 0, 1, 0, 2, EnhanceLFPrepare).Process(never);
  const TransformImageColorspace& t = enhance.ColourTransform();
  for (int x = 0; x < width; ++x) {
    SCOPED_TRACE(x);
    // An image one pixel wide is too narrow for a vector block, so this is always the scalar form.
    auto alone = Lightfield(field, 1, 1, [&](int, int) { return pixels[static_cast<std::size_t>(x)]; });
    Subset(&enhance, *alone, nullptr, 0, 1, 0, 1, EnhanceLFPrepare).Process(never);
    EXPECT_TRUE(SameBits(row->Img()(x, 0), alone->Img()(0, 0)));
    EXPECT_TRUE(SameBits(row->Img()(x, 1), alone->Img()(0, 0)));
    EXPECT_EQ(row->Img()(x, 0)[3], pixels[static_cast<std::size_t>(x)][3]);
  }
  // Green 0 gives no highlight weight: the chroma is the pixel's own.
  Color4<float> lab;
  const Color4<float>& p = pixels[4];
  // The expected value is rebuilt with the multipliers applied by hand. At weight 0 the blend
  // reduces to the pixel's own chroma times 1, so exact equality holds.
  t.rgbToLabSSE(Color4<float>(p[0] * 1.8f, 0.0f, p[2] * 1.4f, p[3]), lab);
  EXPECT_EQ(row->Img()(4, 0)[1], lab[1]);
  EXPECT_EQ(row->Img()(4, 0)[2], lab[2]);
  EXPECT_FLOAT_EQ(row->Img()(4, 0)[0], t.linearL(lab[0]));
  // A bright neutral pixel takes the white point's chroma, lifted by 1 + k.
  EXPECT_NEAR(row->Img()(10, 0)[1], enhance.WhitePointLab()[1] * 2.0f, 1e-3f);
  EXPECT_NEAR(row->Img()(10, 0)[2], enhance.WhitePointLab()[2] * 2.0f, 1e-3f);
}

TEST(EnhanceLightfieldTest, PreparationAndLocalContrastGiveTheFourLaneBitsOnEveryInstructionSet) {
  // Rows of two eight-pixel blocks and a remainder of five, through both
  // passes with the widest kernels and with the baseline ones: values on
  // both sides of the Lab function's linear segment and of the table's end
  // at 3, negative and not-a-number samples, luminances on every piece of
  // the detail weight and smoothed values above and below the detail
  // threshold.
  const RawTest::FlatField& field = Field();
  EnhanceLightfield enhance(WhiteBalance(std::vector<float>{1.8f, 1.0f, 1.4f}, Color4<float>(0.9f, 1.0f, 0.8f, 1.0f),
                                         0, 65535, true),
                            field.metadata->GetRawInfo(), 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Color4<float> pixels[] = {
      {0.5f, 0.6f, 0.5f, 1.0f},    {0.1f, 0.2f, 0.3f, 0.5f},  {0.9f, 0.95f, 0.85f, 2.0f}, {0.0f, 0.0f, 0.0f, 0.0f},
      {0.3f, 0.0f, 0.2f, 1.0f},    {2.5f, 3.5f, 2.5f, 1.0f},  {0.004f, 0.002f, 0.001f, 1.0f},
      {0.7f, 0.4f, 0.1f, 0.25f},   {-0.01f, 0.02f, 0.5f, 1.0f}, {nan, 0.5f, 0.5f, 1.0f},   {4.0f, 5.0f, 6.0f, 1.0f},
      {0.6f, 0.58f, 0.62f, 1.0f},  {0.2f, nan, 0.1f, 1.0f},   {0.05f, 0.05f, 0.05f, 3.0f}, {1.2f, 1.1f, 0.9f, 1.0f},
      {0.45f, 0.5f, 0.55f, 1.0f},  {0.8f, 0.2f, 0.9f, 1.0f},  {0.33f, 0.66f, 0.99f, 1.0f}, {0.01f, 0.9f, 0.01f, 1.0f},
      {0.25f, 0.25f, 0.25f, 0.0f}, {3.0f, 0.0f, 1.0f, 1.0f}};
  const int width = static_cast<int>(std::size(pixels));
  Image<Color1<float>> smoothed(width, 1);
  // Six levels are cycled over 21 pixels, so the smoothed value and the pixel position within a
  // block do not repeat together, and a wrong lane order would pair different values.
  const float levels[] = {0.0f, 0.05f, 0.5f, 1.0f, 1.5f, -0.2f};
  for (int x = 0; x < width; ++x) smoothed(x, 0).v = levels[static_cast<std::size_t>(x) % std::size(levels)];
  // Pixel 9 already has a NaN red sample, so here both inputs of the local contrast are affected.
  smoothed(9, 0).v = nan;
  ThreadStatusBoolPtr never(nullptr);
  const auto run = [&](detail::KernelLimit limit) {
    // The limit outlives this call, so it is lifted again before returning; otherwise later runs
    // would stay on the chosen kernels.
    detail::LimitKernels(limit);
    auto row = Lightfield(field, width, 1, [&](int x, int) { return pixels[static_cast<std::size_t>(x)]; });
    // Takes a copy of the row, since the local-contrast pass overwrites the prepared pixels in
    // place.
    const auto pixelsOf = [&] { return std::vector<Color4<float>>(row->Img().Row(0), row->Img().Row(0) + width); };
    // The second pass takes the output of the first, so both results are kept to show which of the
    // two diverges.
    Subset(&enhance, *row, nullptr, 0, 1, 0, 1, EnhanceLFPrepare).Process(never);
    const std::vector<Color4<float>> prepared = pixelsOf();
    Subset(&enhance, *row, &smoothed, 0, 1, 0, 1, EnhanceLFLocalContrast).Process(never);
    detail::LimitKernels(detail::KernelLimit::None);
    return std::make_pair(prepared, pixelsOf());
  };
  const auto wide = run(detail::KernelLimit::None);
  const auto baseline = run(detail::KernelLimit::Baseline);
  const auto same = [](const Color4<float>& a, const Color4<float>& b) {
    for (int c = 0; c < 4; ++c) {
      // Not-a-number results may differ in payload only.
      if (std::memcmp(&a[c], &b[c], sizeof(float)) != 0 && !(std::isnan(a[c]) && std::isnan(b[c]))) return false;
    }
    return true;
  };
  for (int x = 0; x < width; ++x) {
    SCOPED_TRACE(x);
    const auto k = static_cast<std::size_t>(x);
    EXPECT_TRUE(same(wide.first[k], baseline.first[k]));
    EXPECT_TRUE(same(wide.second[k], baseline.second[k]));
  }
}

TEST(EnhanceLightfieldTest, WindowOutsideTheImageIsClampedAndCancellationPropagates) {
  const RawTest::FlatField& field = Field();
  ConfigurationParameters parameters = Defaults();
  parameters.LevelsWindowCenterX = 5.0f;
  parameters.LevelsWindowCenterY = -3.0f;
  // The left edge, (5 - 1e30) times the width, lies far below zero and clamps to 0, and the extent
  // clamps to the full width. The window thus becomes the whole raster, with no out-of-range
  // conversion to int.
  parameters.LevelsWindowHalfSize = 1e30f;
  EnhanceLightfield enhance(kNeutral, field.metadata->GetRawInfo(), 1.0f);
  enhance.Configure(parameters);
  auto lf = HalfGrey(field, 0.5f);
  ThreadStatusBoolPtr never(nullptr);
  const EnhanceLightfield::Levels levels = enhance.MeasureExposure(*lf, never);
  EXPECT_TRUE(std::isfinite(levels.white));
  EXPECT_TRUE(std::isfinite(levels.black));

  // The three band passes poll once for each of the 120 rows, 360 times in all, so even 300 is
  // reached. Up to 50 the exception comes during preparation at the latest; the larger counts let
  // cancellation strike in later stages.
  for (int polls : {1, 2, 50, 130, 300}) {
    SCOPED_TRACE(polls);
    struct CancelAt : IThreadStatus {
      explicit CancelAt(int n) : n(n) {}
      void CheckCanceled() const override {
        // Polling is a const method, hence the mutable counter. Once the count is reached, every
        // further poll throws too.
        if (++count >= n) throw CancelException();
      }
      int n;
      mutable int count = 0;
    } status(polls);
    // The same light field is used again although it was left partly processed, which is harmless
    // because only the exception is checked.
    EXPECT_THROW(enhance(*lf, nullptr, status), CancelException);
  }
}

}  // namespace
}  // namespace LFE
