/*
 * Checks the image adjustments (blending, curve lookup, saturation, brightness and contrast,
 * clamping) on small images whose results can be worked out by hand. Each test fills a source,
 * runs a filter object on source, destination and thread status, then compares pixels with a
 * formula, a table lookup or a second route to the same result. Marker values in channels a filter
 * should leave alone, such as 42, -9 or 0.75, show whether it wrote there. Comparisons are exact
 * or bytewise where two routes must agree, and use a tolerance where a table or float arithmetic
 * rounds. Several tests pass the same image as source and destination, since the filters have to
 * work in place.
 */
#include "lfe/filters/image_adjustments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>

#include "lfe/filters/test_images.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/foundation/vector_kernels.h"

namespace LFE {
namespace {

using test::never;

// 1 + x / 2 over [0, 1]: a curve that is not a table.
class HalfSlope : public IFunction {
 public:
  SpanF DomainF() const override { return SpanF(0.0f, 1.0f); }
  float operator()(float x) const override { return 1.0f + 0.5f * x; }
  HalfSlope* Clone() const override { return new HalfSlope(*this); }
};

// One value for every pixel. The blend tests use it as a uniform weight, the curve tests as a grey
// source.
Image<Color1<float>> Weights(int width, int height, float w) {
  return test::ConstantImage<Color1<float>>(width, height, w);
}

// The weight belongs to the first image and 1 - w to the second. Weights outside 0 .. 1 must not
// be clamped: 2 gives 2a - b, and -0.5 gives -0.5a + 1.5b. Channel 3 is blended like the others.
TEST(BlendImageTest, WeighsBothImagesOnAllChannelsAndExtrapolates) {
  const Image<Color4<float>> a = test::RandomImage<Color4<float>>(5, 3, 1);
  const Image<Color4<float>> b = test::RandomImage<Color4<float>>(5, 3, 2);
  for (float w : {1.0f, 0.0f, 2.0f, -0.5f}) {
    SCOPED_TRACE(w);
    Image<Color4<float>> dst(5, 3);
    BlendImage()(Weights(5, 3, w), a, b, dst, never);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) {
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(dst(x, y)[c], w * a(x, y)[c] + (1 - w) * b(x, y)[c]);
      }
    }
  }
  // Into a itself, with a weight per pixel.
  Image<Color4<float>> inPlace = test::Copy(a);
  // The weight is 0, 0.25, 0.5, 0.75 and 1 across the five columns, so one run covers both ends
  // and the middle.
  Image<Color1<float>> ramp(5, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) ramp(x, y).v = 0.25f * static_cast<float>(x);
  }
  // The destination is also the first input, so each pixel of it has to be read before it is
  // overwritten. The untouched a still holds the values to compare with.
  BlendImage()(ramp, inPlace, b, inPlace, never);
  // Weights 0 and 1 must return b and a exactly, hence the exact comparison; only the half weight
  // in column 2 is allowed float rounding.
  EXPECT_EQ(inPlace(0, 1), b(0, 1));
  EXPECT_EQ(inPlace(4, 2), a(4, 2));
  EXPECT_FLOAT_EQ(inPlace(2, 0)[3], 0.5f * (a(2, 0)[3] + b(2, 0)[3]));
}

TEST(BlendImageTest, ResamplesTheWeightRegionAndRefusesSmallImages) {
  // With a at 1 and b at 3 the result is 3 - 2w, so a pixel shows the weight it was given: 1 for
  // full weight, 3 for none, 2 for a half.
  const Image<Color4<float>> a = test::ConstantImage<Color4<float>>(6, 4, 1.0f);
  const Image<Color4<float>> b = test::ConstantImage<Color4<float>>(6, 4, 3.0f);
  // The weight's right half is 1, its left half 0: only the right half is
  // taken, stretched over the whole of a.
  Image<Color1<float>> weight(4, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) weight(x, y).v = x >= 2 ? 1.0f : 0.0f;
  }
  Image<Color4<float>> dst(6, 4);
  // The 2 x 2 region is enlarged three times across and twice down. The expected 1 in column 0
  // also means that sampling at the region's left edge must not mix in the zero column beside it,
  // which would push the result above 1.
  BlendImage()(weight, RectangleF(2, 0, 2, 2), a, b, dst, never);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_FLOAT_EQ(dst(x, y)[3], 1.0f) << x << "," << y;
  }

  // One column narrower than the other images, and filled with 7 so that a write before the size
  // check would show.
  Image<Color4<float>> small = test::ConstantImage<Color4<float>>(5, 4, 7.0f);
  // The four calls each break one size: the destination, the weight (a row short), the second
  // input, and the destination again in the overload that takes a region.
  ExpectEngineError([&] { BlendImage()(Weights(6, 4, 1), a, b, small, never); }, "Buffer size mismatch (0010)");
  ExpectEngineError([&] { BlendImage()(Weights(6, 3, 1), a, b, dst, never); }, "Buffer size mismatch (0010)");
  ExpectEngineError([&] { BlendImage()(Weights(6, 4, 1), a, small, dst, never); }, "Buffer size mismatch (0010)");
  ExpectEngineError([&] { BlendImage()(weight, RectangleF(0, 0, 4, 2), a, b, small, never); },
                    "Buffer size mismatch (0010)");
  EXPECT_EQ(small(4, 3)[0], 7.0f);
}

// Channel 0 runs over 0 .. 1 by column and channel 1 by row. Channel 3 is -9 in the source and 42
// in the destination, so the result tells a copied value from an untouched one.
TEST(ApplyFunctionToImageTest, MapsEachChannelThroughItsCurveAndLeavesChannelThree) {
  Image<Color4<float>> src(4, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) src(x, y) = Color4<float>(x / 3.0f, y / 2.0f, 0.5f, -9.0f);
  }
  const HalfSlope half;
  const GammaFunction gamma(0.5f);
  const TentFunction tent(2.0f);  // domain [-1, 1]
  {
    Image<Color4<float>> dst = test::ConstantImage<Color4<float>>(4, 3, 42.0f);
    ApplyFunctionToImage{half}(src, dst, never);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) {
        // The table's nearest sample: within half a spacing of the curve.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(dst(x, y)[c], 1.0f + 0.5f * src(x, y)[c], 0.5f / 4095);
        EXPECT_EQ(dst(x, y)[3], 42.0f);
      }
    }
  }
  {
    Image<Color4<float>> dst = test::ConstantImage<Color4<float>>(4, 3, 42.0f);
    ApplyFunctionToImage(half, gamma, tent)(src, dst, never);
    // The pixel is (2/3, 0.5, 0.5, -9), so the three curves should give about 1.3333, 0.7071 and
    // 0.5.
    const Color4<float> p = src(2, 1);
    EXPECT_NEAR(dst(2, 1)[0], 1.0f + 0.5f * p[0], 1e-3f);
    EXPECT_NEAR(dst(2, 1)[1], std::sqrt(p[1]), 1e-3f);
    EXPECT_NEAR(dst(2, 1)[2], 1.0f - p[2], 1e-3f);
    EXPECT_EQ(dst(2, 1)[3], 42.0f);
  }
  {
    // The Lab form maps L (through red when given three curves) and copies
    // the rest; so does the single-channel form.
    LabImage lab(test::Copy(src));
    LabImage out(test::ConstantImage<Color4<float>>(4, 3, 42.0f));
    ApplyFunctionToImage(half, gamma, tent)(lab, out, never);
    // The source pixel is (1, 1, 0.5, -9): L becomes 1 + 0.5 * 1. Unlike the RGB form, this one
    // overwrites channel 3, so -9 is expected and not 42.
    EXPECT_NEAR(out(3, 2)[0], 1.5f, 1e-3f);
    EXPECT_EQ(out(3, 2)[1], src(3, 2)[1]);
    EXPECT_EQ(out(3, 2)[3], -9.0f);
    Image<Color1<float>> grey = Weights(4, 3, 0.5f), greyOut(4, 3);
    ApplyFunctionToImage(half, gamma, tent)(grey, greyOut, never);
    // 1 + 0.5 * 0.5 is the first curve's answer; the second would give about 0.707 and the third
    // 0.5.
    EXPECT_NEAR(greyOut(1, 1).v, 1.25f, 1e-3f);
  }
}

TEST(ApplyFunctionToImageTest, EveryKernelFormLooksUpTheSampleTheTableGives) {
  // Arguments around the table's ends and its half-spacing rounding points,
  // beyond it, and not finite; 11 columns leave a tail past the vector
  // loops' groups of two and eight pixels.
  // Both constructions: from values (5 samples, spacing 0.5) and a
  // tabulated curve (5 samples over [0, 1], the last a spacing beyond it).
  const float values[] = {0.25f, 1.0f, 2.0f, 4.0f, 8.0f};
  const RasterFunction fromValues(values, 5, -1.0f, 1.0f);
  const RasterFunction tabulated(HalfSlope(), 4);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float arguments[] = {-1.0f,   -1.25f, -1.2499f, -0.75f, -0.7499f, 0.0f,  0.2499f, 0.25f,
                             0.9999f, 1.0f,   1.25f,    1.5f,   7.0f,     -7.0f, 3e38f,   -3e38f,
                             nan,     inf,    -inf,     -0.0f,  1e-30f,   0.74f, 0.76f,   -1.0001f,
                             0.5f,    0.6f,   -0.3f,    -0.26f, 0.1f,     0.3f,  0.49f};
  constexpr int kWidth = 11, kHeight = 3;
  Image<Color4<float>> src(kWidth, kHeight);
  int n = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // The 31 arguments are repeated over 132 channel values. As 31 is not a multiple of 4, each
      // pass starts on a different channel, and the first four passes put every argument into
      // every channel once.
      for (int c = 0; c < 4; ++c) src(x, y)[c] = arguments[n++ % std::size(arguments)];
    }
  }
  // Channel 3 as it was in dst: the constant, or the source's in place.
  const auto expectTable = [&](const RasterFunction& curve, const Image<Color4<float>>& out, bool lightnessOnly,
                               std::optional<float> channel3) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        for (int c = 0; c < 3; ++c) {
          // The scalar lookup is the reference. For Lab images only channel 0 goes through it, and
          // channels 1 and 2 must equal the source.
          const float want = c == 0 || !lightnessOnly ? curve.At(src(x, y)[c]) : src(x, y)[c];
          // Bytes are compared because the data holds NaN, which is unequal to itself, and -0,
          // which equals +0. A float comparison would fail on the first and miss a lost sign on
          // the second.
          EXPECT_EQ(std::memcmp(&out(x, y)[c], &want, sizeof want), 0) << x << "," << y << " channel " << c;
        }
        const float kept = lightnessOnly || !channel3 ? src(x, y)[3] : *channel3;
        EXPECT_EQ(std::memcmp(&out(x, y)[3], &kept, sizeof kept), 0) << x << "," << y;
      }
    }
  };
  for (const RasterFunction* table : {&fromValues, &tabulated}) {
    const RasterFunction& curve = *table;
    // The destinations are created inside the callback, so no run can pass on pixels left by an
    // earlier one.
    OnEveryKernelForm([&] {
      Image<Color4<float>> dst = test::ConstantImage<Color4<float>>(kWidth, kHeight, 42.0f);
      ApplyFunctionToImage{curve}(src, dst, never);
      expectTable(curve, dst, false, 42.0f);
      LabImage lab(test::ConstantImage<Color4<float>>(kWidth, kHeight, 42.0f));
      ApplyFunctionToImage{curve}(LabImage(src), lab, never);
      expectTable(curve, lab, true, std::nullopt);
      // In place, as the pipeline runs it.
      Image<Color4<float>> same = test::Copy(src);
      ApplyFunctionToImage{curve}(same, same, never);
      expectTable(curve, same, false, std::nullopt);
    });
  }
}

TEST(ApplyFunctionToImageTest, UsesATableAtItsOwnResolution) {
  // Three samples over [0, 1]: 0.3 looks up the sample at 0.5, which a
  // finer table of the same line would not give.
  const float values[] = {0.0f, 10.0f, 20.0f};
  // The samples lie at 0, 0.5 and 1. An argument of 0.3 is 0.6 spacings in, which rounds to sample
  // 1, the value 10; a fine table of the same line would give about 6.
  const RasterFunction coarse(values, 3, 0.0f, 1.0f);
  Image<Color1<float>> src = Weights(2, 1, 0.3f), dst(2, 1);
  src(1, 0).v = 2.0f;  // beyond the table: its last sample
  ApplyFunctionToImage{coarse}(src, dst, never);
  EXPECT_EQ(dst(0, 0).v, 10.0f);
  EXPECT_EQ(dst(1, 0).v, 20.0f);

  Image<Color1<float>> small(1, 1);
  ExpectEngineError([&] { ApplyFunctionToImage{coarse}(src, small, never); }, "Buffer size mismatch (0010)");
}

// The 0.75 in channel 3 is a marker the callers check for. The local image ends with the function,
// so the returned LabImage has to keep the pixels alive itself.
LabImage OnePixelLab(float L, float a, float b) {
  Image<Color4<float>> image(1, 1);
  image(0, 0) = Color4<float>(L, a, b, 0.75f);
  return LabImage(image);
}

// All rows fit g = s * ((1 - v) * s * r + v), capped at 2.5, with s the saturation, v the vibrancy
// and r the chroma ratio, 0 for black. The third row gives 2 * (0.5 * 2 * 0.6 + 0.5) = 2.2.
TEST(SaturateImageTest, ScalesChromaAboutOneHalf) {
  struct Case {
    float saturation, vibrancy, L, a, b;
    float g;  // the expected chroma scale
  };
  // 30 / 50 = 0.6. The a and b of 18 and 24 in the table have exactly this chroma of 30.
  const float r = 30.0f / std::sqrt(40.0f * 40.0f + 30.0f * 30.0f);  // c / sqrt(L^2 + c^2) for L 40, c 30
  const Case cases[] = {
      {1, 0, 40, 18, 24, r},  // even the neutral setting lowers chroma
      {0, 0, 40, 18, 24, 0},  // every a and b becomes 0.5
      {2, 0.5f, 40, 18, 24, 2 * (0.5f * 2 * r + 0.5f)},
      {4, 1, 40, 18, 24, 2.5f},  // capped
      {1, 0, 0, 0, 0, 0},        // black: no 0 / 0
      {3, 0.5f, 0, 0, 0, 1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.saturation << " " << c.vibrancy << " on " << c.L << "," << c.a);
    LabImage px = OnePixelLab(c.L, c.a, c.b);
    SaturateImage(c.saturation, c.vibrancy)(px, px, never);
    EXPECT_EQ(px(0, 0)[0], c.L);
    // Scaling is about 0.5, not 0: for g = 0.6, a goes from 18 to 17.5 * 0.6 + 0.5 = 11. Black
    // with g = 1.5 therefore moves to a = b = -0.25.
    EXPECT_NEAR(px(0, 0)[1], (c.a - 0.5f) * c.g + 0.5f, 1e-4f);
    EXPECT_NEAR(px(0, 0)[2], (c.b - 0.5f) * c.g + 0.5f, 1e-4f);
    EXPECT_EQ(px(0, 0)[3], 0.75f);
  }
}

TEST(SaturateImageTest, TheVectorFormGivesTheBaselinePixels) {
  // Random pixels with black, grey, NaN, infinite, negative and huge ones
  // among them; 11 columns leave a tail past the groups of eight.
  Image<Color4<float>> src = test::RandomImage<Color4<float>>(11, 3, 7);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Color4<float> special[] = {{0, 0, 0, 1},         {0.5f, 0.5f, 0.5f, 0}, {nan, 0.2f, 0.3f, 1},
                                   {0.4f, inf, 0.1f, 2}, {-0.3f, 0.9f, -2, 3},  {3e19f, 1e19f, 0, 4},
                                   {0, 0, 1e-30f, 5},    {1, -inf, nan, 6}};
  // The eight positions are all different. Columns 9 and 10 receive two of the special pixels, so
  // the tail loop meets them as well as the groups of eight.
  for (int k = 0; k < 8; ++k) src(3 * k % 11, k % 3) = special[k];
  const float settings[][2] = {{1, 0}, {1.3f, 1}, {2, 0.5f}, {4, 1}, {0.5f, -1}};
  for (const auto& setting : settings) {
    SCOPED_TRACE(testing::Message() << setting[0] << " " << setting[1]);
    const SaturateImage saturate(setting[0], setting[1]);
    LabImage want(test::Copy(src)), got(test::Copy(src));
    // The limit stays in force after the call, so it has to be lifted again below; otherwise both
    // results would come from the baseline form and the comparison would prove nothing.
    detail::LimitKernels(detail::KernelLimit::Baseline);
    saturate(want, want, never);
    detail::LimitKernels(detail::KernelLimit::None);
    saturate(LabImage(src), got, never);  // into another image, not in place
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 11; ++x) {
        EXPECT_EQ(std::memcmp(&got(x, y)[0], &want(x, y)[0], sizeof(Color4<float>)), 0) << x << "," << y;
      }
    }
  }
}

TEST(SaturateImageTest, RgbGoesThroughLabAndBack) {
  const Image<Color4<float>> src = test::RandomImage<Color4<float>>(5, 3, 4);
  Image<Color4<float>> viaLab = test::Copy(src);
  TransformImageColorspace{TransformImageColorspace::RgbToLab}(viaLab, viaLab, never);
  // The test relies on lab sharing viaLab's pixels: the saturation is written through lab, and the
  // next transform reads it from viaLab.
  LabImage lab(viaLab);
  SaturateImage(1.4f, 0.2f)(lab, lab, never);
  TransformImageColorspace{TransformImageColorspace::LabToRgb}(viaLab, viaLab, never);
  Image<Color4<float>> dst(5, 3);
  SaturateImage(1.4f, 0.2f)(src, dst, never);
  for (int y = 0; y < 3; ++y) {
    // Exact equality holds the RGB overload to the same conversions and arithmetic as the three
    // separate steps, not just to a close result.
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dst(x, y), viaLab(x, y));
  }
}

// L' for lightness L under (brightness, contrast).
float Curve(float brightness, float contrast, float L) {
  // The a and b of 3 and 4 are there to show that the adjustment leaves chroma alone; the check
  // covers a and channel 3 on every call.
  LabImage px = OnePixelLab(L, 3, 4);
  BrightnessContrastImage(brightness, contrast)(px, px, never);
  EXPECT_EQ(px(0, 0)[1], 3.0f);
  EXPECT_EQ(px(0, 0)[3], 0.75f);
  return px(0, 0)[0];
}

TEST(BrightnessContrastImageTest, LinearCurveOverContrastAndLightness) {
  for (float L : {0.0f, 12.5f, 50.0f, 99.0f, 100.0f}) EXPECT_NEAR(Curve(0, 1, L), L, 1e-4f) << L;
  // Lightness outside 0 .. 100 is clamped even when brightness and contrast are neutral.
  EXPECT_EQ(Curve(0, 1, -5), 0.0f);
  EXPECT_EQ(Curve(0, 1, 140), 100.0f);
  // Contrast 0 flattens the curve to middle grey.
  for (float L : {0.0f, 30.0f, 100.0f}) EXPECT_FLOAT_EQ(Curve(0, 0, L), 50.0f) << L;
  // Positive brightness scales by 1 - b and adds b, so 50 becomes 60. Negative brightness only
  // scales by 1 + b, so 50 becomes 40 on the next line.
  EXPECT_NEAR(Curve(0.2f, 1, 50), 100 * (0.5f * 0.8f + 0.2f), 1e-3f);
  EXPECT_NEAR(Curve(-0.2f, 1, 50), 100 * (0.5f * 0.8f), 1e-3f);

  // Direction: the rise from L 45 to L 55, for contrasts up to and beyond
  // the clamp at 2, where the float quarter turn overshoots pi / 2.
  struct Case {
    float contrast;
    int direction;  // +1 rising, -1 falling
  };
  const Case cases[] = {{1, 1}, {1.999f, 1}, {2, 1}, {5, 1}, {-1, -1}, {-1.999f, -1}, {-2, -1}, {-5, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contrast);
    // At contrast 1 the rise is 10, just above the 9.9 limit below. A line turned past vertical
    // would slope the other way, which is why the sign is checked along with the size.
    const float rise = Curve(0, c.contrast, 55) - Curve(0, c.contrast, 45);
    EXPECT_GT(rise * static_cast<float>(c.direction), 9.9f);
    if (std::fabs(c.contrast) >= 1.999f) {
      // Results are limited to 0 .. 100, so a rise of exactly 100 means that one lightness reached
      // black and the other white.
      EXPECT_EQ(std::fabs(rise), 100.0f);
    }
  }
}

TEST(ClampImageTest, ClampsEachChannelAndZeroesNonFiniteValuesFirst) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Image<Color4<float>> src(3, 1);
  src(0, 0) = Color4<float>(nan, -inf, inf, 0.5f);
  src(1, 0) = Color4<float>(0.05f, 2.0f, -3.0f, 0.7f);
  src(2, 0) = Color4<float>(0.3f, 0.4f, 0.5f, 0.6f);
  // The limits differ per channel: 0.1 .. 1, -1 .. 1, 0 .. 0.25 and 0 .. 0.6. A mix-up of channels
  // would change the results.
  const ClampImage clamp(Color4<float>(0.1f, -1.0f, 0.0f, 0.0f), Color4<float>(1.0f, 1.0f, 0.25f, 0.6f));
  Image<Color4<float>> dst(3, 1);
  clamp(src, dst, never);
  // Zeroing comes before clamping: NaN becomes 0 and is then raised to 0.1, -inf ends at 0 and not
  // at its lower limit -1, and +inf at 0 and not at 0.25.
  EXPECT_EQ(dst(0, 0), Color4<float>(0.1f, 0.0f, 0.0f, 0.5f));
  EXPECT_EQ(dst(1, 0), Color4<float>(0.1f, 1.0f, 0.0f, 0.6f));
  EXPECT_EQ(dst(2, 0), Color4<float>(0.3f, 0.4f, 0.25f, 0.6f));
}

TEST(ImageAdjustmentsTest, StopWhenCancelled) {
  const Image<Color4<float>> src = test::RandomImage<Color4<float>>(4, 3, 5);
  Image<Color4<float>> dst(4, 3);
  const HalfSlope half;
  const auto expectCancel = [](const std::function<void(const IThreadStatus&)>& run) {
    // Each run gets its own CancelAt, so no state carries over from one filter to the next. The
    // half-written destination can be reused because only the exception is checked.
    test::CancelAt second(2);
    EXPECT_THROW(run(second), CancelException);
  };
  expectCancel([&](const IThreadStatus& s) { BlendImage()(Weights(4, 3, 1), src, src, dst, s); });
  expectCancel([&](const IThreadStatus& s) { ApplyFunctionToImage{half}(src, dst, s); });
  LabImage labDst(dst);
  expectCancel([&](const IThreadStatus& s) { SaturateImage(1, 0)(LabImage(src), labDst, s); });
  expectCancel([&](const IThreadStatus& s) { ClampImage(Color4<float>(0), Color4<float>(1, 1))(src, dst, s); });
}

}  // namespace
}  // namespace LFE
