/*
 * Turns a demosaiced light field into white-balanced, tone-stretched RGB, in place. Each pass is
 * cut into bands of rows, and one task object per band selects the matching pixel loop. The order
 * matters: preparation replaces RGB by linear luminance with Lab a and b, local contrast reads
 * that form beside a smoothed luminance plane and writes RGB again, and the ISO gain, the
 * measurement and the exposure pass then work on RGB. The scalar and vector forms of a pass must
 * give the same bits, so a change to the arithmetic of one belongs in the others too.
 */
#include "lfe/raw/enhance_lightfield.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "lfe/filters/first_order_iir_filter.h"
#include "lfe/foundation/bands.h"
#include "lfe/foundation/colorspace_lanes.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/histogram.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/vector_kernels.h"
#include "lfe/foundation/white_balance.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/sub_aperture_image.h"

namespace LFE {

namespace {

using Subset = EnhanceLightfieldSubset<Color4<float>, Color1<float>>;

// Converting a float outside the int range is undefined: limit in float
// first (NaN gives `low`).
int ClampToInt(float value, int low, int high) {
  if (!(value > static_cast<float>(low))) return low;
  if (value >= static_cast<float>(high)) return high;
  return static_cast<int>(value);
}

// The measuring window, both ends included, kept inside a W x H image.
struct Window {
  // Inclusive ends mean that even a window of zero size covers one pixel, so loops with <= visit
  // at least one sample.
  int x0, y0, x1, y1;
};

// Centre and half size are fractions of the image. With centre 0.5, half size 0.25 and a width of
// 100, x0 is 25 and x1 is 25 + 50 = 75.
Window MeasuringWindow(const ConfigurationParameters& c, int width, int height) {
  const float cx = c.LevelsWindowCenterX;
  const float cy = c.LevelsWindowCenterY;
  const float half = c.LevelsWindowHalfSize;
  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  Window win;
  win.x0 = ClampToInt((cx - half) * w, 0, width - 1);
  win.y0 = ClampToInt((cy - half) * h, 0, height - 1);
  // The extent is added to the already clamped start, so a window hanging over the left edge
  // slides inward at full size, while one hanging over the right edge is cut. Centre 0 and half
  // size 0.25 on 100 columns give 0 to 50, not 0 to 25.
  win.x1 = std::min(width - 1, win.x0 + ClampToInt(2.0f * half * w, 0, width));
  win.y1 = std::min(height - 1, win.y0 + ClampToInt(2.0f * half * h, 0, height));
  return win;
}

// v(q) of a histogram over [0, top] with the measurement's bin count.
float PercentileValue(const Histogram& h, float fraction, float top) {
  // The last bin maps to `top` itself, hence the division by bins minus one: with 1000 bins and a
  // top of 1, bin 500 reads as 500 / 999 = 0.5005.
  return static_cast<float>(h.PercentileBin(fraction)) * top /
         static_cast<float>(EnhanceLightfield::kHistogramBins - 1);
}

// The larger of a and b that treats NaN as absent.
float MaxOf(float a, float b) { return b > a ? b : a; }

}  // namespace

// Everything the bands share is derived once here, so concurrent tasks only read it and need no
// lock.
EnhanceLightfield::EnhanceLightfield(const WhiteBalance& whiteBalance, const RawInfo& rawInfo, float exposureGain)
    : rawInfo(&rawInfo),
      exposureGain(exposureGain),
      clipColour(whiteBalance.Illuminant()),
      colourTransform(ColorspaceTransformation(rawInfo.rgbToSrgb.GetMatrix()), TransformImageColorspace::RgbToLab) {
  const std::vector<float> m = whiteBalance.Multipliers();
  if (m.size() < 3) Throw(Msg::kInvalidColorValue0007);
  multipliers[0] = m[0];
  multipliers[1] = m[1];
  multipliers[2] = m[2];
  // The weight channel goes through the same four-lane multiply as the colours; a factor of 1
  // leaves it as it was.
  multipliers[3] = 1.0f;
  colourTransform.rgbToLab(clipColour, whitePointLab);
  // The reciprocal multipliers are the camera colour that white balance maps to (1, 1, 1). Only
  // its a and b are subtracted from the white point below; the white point's L stays that of the
  // clip colour.
  colourTransform.rgbToLab(Color4<float>(1.0f / m[0], 1.0f / m[1], 1.0f / m[2], 0.0f), inverseMultiplierLab);
  whitePointLab[1] -= inverseMultiplierLab[1];
  whitePointLab[2] -= inverseMultiplierLab[2];
  // Stored as a reciprocal so that the highlight weight multiplies per pixel instead of dividing.
  // It is taken at construction, while the settings used by the passes and the measurement are
  // read during each run.
  inverseHighlightScale = 1.0f / static_cast<float>(GetConfiguration().EnhanceColorScale);
}

EnhanceLightfield::~EnhanceLightfield() = default;

void EnhanceLightfield::operator()(HexLightfield<Color4<float>>& lightfield, ThreadPool* pool,
                                   IThreadStatus& status) const {
  const ConfigurationParameters& c = GetConfiguration();
  Image<Color4<float>>& image = lightfield.Img();
  // The band tasks hold addresses of the light field and of the smoothed plane, so both have to
  // live until the pass is over. A pass must also be complete before the next one starts, since
  // the smoothing and the measurement look across band borders.
  const auto pass = [&](EnhanceLFTask task, const Image<Color1<float>>* smoothed, float black, float gain) {
    RunInBands(pool, status, image.Height(), kBandRows, [&](int begin, int end, const IThreadStatus& band) {
      Subset(this, lightfield, smoothed, black, gain, begin, end, task).Process(band);
    });
  };

  // The black level and gain are placeholders here and in the local-contrast pass; just the two
  // exposure passes read them.
  pass(EnhanceLFPrepare, nullptr, 0.0f, 1.0f);
  {
    // Smoothing needs the whole prepared image, where channel 0 is already linear luminance, so it
    // sits between two passes and not inside a band. The inner scope releases the extra plane
    // before the measurement allocates its own images.
    Image<Color1<float>> smoothed(image.Size());
    FirstOrderIirFilterImage(c.DetailSmoothing, 2)(image, smoothed, pool, status);
    pass(EnhanceLFLocalContrast, &smoothed, 0.0f, 1.0f);
  }

  // The gain scales RGB, so it has to wait until local contrast has converted the pixels back from
  // Lab. A gain of 1 skips the pixel work but is still recorded, which changes nothing in the
  // product.
  if (c.ApplyIsoDigitalGain) {
    const float isoGain = lightfield.IsoDigitalGain();
    if (isoGain != 1.0f) image.MultiplyRGB(isoGain, status);
    lightfield.MultiplyLfeDigitalGain(isoGain);
  }

  // Measured after the ISO gain, so black and white are in the units that the exposure pass will
  // see.
  const Levels levels = MeasureExposure(lightfield, status);
  float black = levels.black;
  const float largest = c.MaxLevelsGain;
  // The exposure gain can lower the cap but not raise it above MaxLevelsGain: with a maximum of 8
  // and an exposure gain of 0.5 the cap is 0.5.
  const float cap = std::min(largest, c.UseExposureGain ? exposureGain : largest);
  // Maps black to 0 and white to 1 where the cap allows. White 0.55 with black 0 gives 1.82; white
  // 0.109 would give 9.17 and is held at a cap of 8. The floor of 0.000001 keeps the divisor
  // positive when both levels coincide or black lies above white.
  float gain = std::min(1.0f / MaxOf(0.000001f, levels.white - black), cap);
  // Without the automatic gain the measured black level still applies, and the cap does not.
  // Manual levels come after this and override both values.
  if (!c.AutoLevelsGain) gain = c.UseExposureGain ? exposureGain : 1.0f;
  if (c.ManualLevels) {
    black = c.ManualBlackLevel;
    gain = c.ManualGain;
  }

  pass(c.LevelsSoftShoulder ? EnhanceLFSoftKneeExposure : EnhanceLFLinearExposure, nullptr, black, gain);
  // The recorded gain is a product, so the exposure gain joins the ISO gain recorded earlier,
  // while the black level is set outright and refers to values after the ISO gain.
  lightfield.MultiplyLfeDigitalGain(gain);
  lightfield.SetLfeDigitalBlackLevel(black);
}

// Finds white first and then black on a second histogram that ends at white, so that all the bins
// are spent on the range that will be kept. The levels are then adjusted by the settings in a
// fixed order. The light field's pixels are only read.
EnhanceLightfield::Levels EnhanceLightfield::MeasureExposure(const HexLightfield<Color4<float>>& lightfield,
                                                             IThreadStatus& status) const {
  const ConfigurationParameters& c = GetConfiguration();
  // One sample per microlens; a degenerate pitch in the metadata gives 0 or
  // the largest int, so the raster is kept between one sample and the
  // sensor's own size.
  const SizeI mla = lightfield.Logic().MlaResolution();
  const SizeI sensor = lightfield.Img().Size();
  // The inner maximum keeps the upper bound at 1 or more even for an empty sensor, because
  // std::clamp requires its bounds in order.
  const int width = std::clamp(mla.width, 1, std::max(1, sensor.width));
  const int height = std::clamp(mla.height, 1, std::max(1, sensor.height));
  Image<Color4<float>> view(width, height);
  CreateSubApertureImageHexRasterized<Color4<float>> centre(lightfield);
  // Coordinates (0, 0) select the centre of the aperture, which gives the view used for measuring.
  centre(0.0f, 0.0f, view, status);

  const Window win = MeasuringWindow(c, width, height);
  const int cap = width * height;
  const float whiteFraction = 1.0f - static_cast<float>(c.LevelsWhiteFraction);
  // Restates the dark share relative to the samples up to the white level instead of to all of
  // them. With 0.01 for both settings it becomes 0.01 / 0.99 = 0.0101.
  const float blackFraction = static_cast<float>(c.LevelsBlackFraction) / whiteFraction;
  Levels levels;
  if (c.LevelsFromColor) {
    // Starting at 1 gives ordinary images the fixed range [0, 1]; only samples above 1 widen it. A
    // NaN result from the channel comparison cannot replace the running value.
    float top = 1.0f;
    for (int y = win.y0; y <= win.y1; ++y) {
      const Color4<float>* row = view.Row(y);
      for (int x = win.x0; x <= win.x1; ++x) top = MaxOf(top, MaxOf(row[x][0], MaxOf(row[x][1], row[x][2])));
    }
    const auto histograms = [&](float range) {
      // One histogram per colour channel over the same range, so that their percentiles can be
      // compared directly.
      std::vector<Histogram> h(3, Histogram(kHistogramBins, 0.0f, range, cap));
      for (int y = win.y0; y <= win.y1; ++y) {
        const Color4<float>* row = view.Row(y);
        for (int x = win.x0; x <= win.x1; ++x) {
          for (int k = 0; k < 3; ++k) h[static_cast<std::size_t>(k)].Add(row[x][k]);
        }
      }
      return h;
    };
    const std::vector<Histogram> first = histograms(top);
    levels.white = 0.0f;
    // White is the highest of the three channel percentiles, so the brightest channel decides and
    // the stretch does not push another one further past white.
    for (const Histogram& h : first) levels.white = MaxOf(levels.white, PercentileValue(h, whiteFraction, top));
    const std::vector<Histogram> second = histograms(levels.white);
    levels.black = PercentileValue(second[0], blackFraction, levels.white);
    // Black is the lowest of the three percentiles, so that the channel with the deepest shadows
    // is not cut off by the levels of the other two.
    for (const Histogram& h : second) levels.black = std::min(levels.black, PercentileValue(h, blackFraction, levels.white));
  } else {
    for (int y = 0; y < height; ++y) {
      status.CheckCanceled();
      Color4<float>* row = view.Row(y);
      for (int x = 0; x < width; ++x) {
        // The view is a private copy for measuring, so overwriting its colours with luma does not
        // touch the light field. The three factors sum to 1, which keeps greys at their value.
        const float luma = 0.299f * row[x][0] + 0.587f * row[x][1] + 0.114f * row[x][2];
        row[x] = Color4<float>(luma, luma, luma, row[x][3]);
      }
    }
    float top = 1.0f;
    for (int y = win.y0; y <= win.y1; ++y) {
      for (int x = win.x0; x <= win.x1; ++x) top = MaxOf(top, view(x, y)[0]);
    }
    // This count leaves out the window's last row and column.
    const auto histogram = [&](float range) {
      Histogram h(kHistogramBins, 0.0f, range, cap);
      for (int y = win.y0; y < win.y1; ++y) {
        status.CheckCanceled();
        for (int x = win.x0; x < win.x1; ++x) h.Add(view(x, y)[0]);
      }
      return h;
    };
    // The same two steps as in the colour branch, but on one histogram: the first range reaches
    // the brightest sample, the second stops at the white level just found.
    levels.white = PercentileValue(histogram(top), whiteFraction, top);
    levels.black = PercentileValue(histogram(levels.white), blackFraction, levels.white);
  }

  levels.black *= 1.0f - static_cast<float>(c.BlackLevelReduction);
  // Moves white part of the way toward 1 and so softens the stretch: 0.5005 with a pull of 0.1
  // becomes 1 - 0.4995 x 0.9 = 0.55. A white level above 1 is left alone, as pulling would lower
  // it.
  if (levels.white <= 1.0f) levels.white = 1.0f - (1.0f - levels.white) * (1.0f - static_cast<float>(c.WhiteLevelPull));
  Metadata& metadata = lightfield.GetMetadata();
  // With both ISO and shutter set by hand, white comes from the disk-centre values instead,
  // replacing the measured and pulled one. Black stays measured.
  if (c.UseDiskCenterValues && metadata.IsIsoModeManual() && metadata.IsExposureDurationModeManual()) {
    const Color4<float> centres = lightfield.GetDiskCenterDemodValues();
    levels.white = static_cast<float>(c.DiskCenterWhiteScale) * MaxOf(centres[0], MaxOf(centres[1], centres[2]));
  }
  // Has to come last because it depends on the final white level. For a fraction below 1 and a
  // positive white it keeps black under white, so the difference used for the gain stays positive.
  levels.black = std::min(levels.black, static_cast<float>(c.MaxBlackFraction) * levels.white);
  return levels;
}

Subset::EnhanceLightfieldSubset(const EnhanceLightfield* owner, HexLightfield<Color4<float>>& lightfield,
                                const Image<Color1<float>>* smoothed, float black, float gain, int firstRow,
                                int endRow, EnhanceLFTask task)
    : owner(owner),
      lightfield(&lightfield),
      smoothed(smoothed),
      black(black),
      gain(gain),
      firstRow(firstRow),
      endRow(endRow),
      task(task) {}

// The row index handed to `work` counts from the top of the image, not of the band, so it can also
// address the smoothed plane. The template can be defined in this source file because the pass
// methods that use it are here as well.
template <class RowWork>
void Subset::ForEachRow(const IThreadStatus& status, RowWork&& work) const {
  Image<Color4<float>>& image = lightfield->Img();
  const int width = image.Width();
  for (int y = firstRow; y < endRow; ++y) {
    status.CheckCanceled();
    work(image.Row(y), y, width);
  }
}

void Subset::Process(const IThreadStatus& status) const {
  switch (task) {
    case EnhanceLFPrepare:
      Prepare(status);
      return;
    case EnhanceLFLocalContrast:
      // Leaving the switch leads to the throw below, which a task value without a case reaches in
      // the same way.
      if (smoothed == nullptr) break;
      LocalContrast(status);
      return;
    case EnhanceLFLinearExposure:
      LinearExposure(status);
      return;
    case EnhanceLFSoftKneeExposure:
      SoftKneeExposure(status);
      return;
  }
  Throw(Msg::kInvalidTaskType0000);
}

namespace {

// The preparation's arithmetic, once on four-lane vectors and once on
// scalars; the two use the same operations in the same order (minimum and
// maximum included, NaN taking the second operand as the vector forms do),
// so a row's four-pixel blocks and its remainder agree bit for bit.
struct PrepareConstants {
  __m128 multipliers;
  float inverseScale;
  float wa;
  float wb;
};

// The weight grows with green and shrinks as red and blue drift apart. With s = 1, red 0.8, green
// 0.5 and blue 0.3 it is 0.5 x (1 - 0.5) = 0.25. NaN fails the first comparison and becomes 0, so
// such a pixel gets no highlight colour.
inline float HighlightWeight(float r, float g, float b, float s) {
  float k = s * g * (1.0f - std::fabs((r - b) * s));
  k = k > 0.0f ? k : 0.0f;
  return k < 1.0f ? k : 1.0f;
}

// Inverts the CIE Lab lightness curve: L = 100 gives x = 1 and luminance 1, while L = 0 gives x =
// 4/29 on the linear piece and luminance 0.
inline float LinearLuminance(float L) {
  const float x = (L + 16.0f) * TransformImageColorspace::kInv116;
  return x > TransformImageColorspace::kSixOver29 ? x * x * x
                                                   : (x - TransformImageColorspace::kFourOver29) *
                                                         TransformImageColorspace::kInvKappa;
}

inline void PrepareOne(Color4<float>& p, const PrepareConstants& k, const float* m,
                       const TransformImageColorspace& t) {
  const Color4<float> scaled(p[0] * m[0], p[1] * m[1], p[2] * m[2], p[3] * m[3]);
  const float w = HighlightWeight(scaled[0], scaled[1], scaled[2], k.inverseScale);
  Color4<float> lab;
  t.rgbToLabSSE(scaled, lab);
  // Blends the pixel's chroma toward the white point's and then lifts it by 1 + w. With w = 0.5,
  // an own a of 10 and a target of 2, the result is (1 + 5) x 1.5 = 9; w = 0 leaves the chroma as
  // it was. The order of the operands matches the vector forms.
  const float a = (w * k.wa + (1.0f - w) * lab[1]) * (1.0f + w);
  const float b = ((1.0f - w) * lab[2] + w * k.wb) * (1.0f + w);
  // From here until local contrast the pixel holds linear luminance, a, b and weight instead of
  // RGB.
  p = Color4<float>(LinearLuminance(lab[0]), a, b, lab[3]);
}

// Alternates between two layouts: whole pixels for the Lab conversion, which takes one pixel at a
// time, and one channel per register for the rest. It reads and writes exactly 16 floats, so the
// caller must have four pixels left.
inline void PrepareFour(Color4<float>* p, const PrepareConstants& k, const TransformImageColorspace& t) {
  float* f = &p[0][0];
  __m128 c0 = _mm_mul_ps(_mm_loadu_ps(f), k.multipliers);
  __m128 c1 = _mm_mul_ps(_mm_loadu_ps(f + 4), k.multipliers);
  __m128 c2 = _mm_mul_ps(_mm_loadu_ps(f + 8), k.multipliers);
  __m128 c3 = _mm_mul_ps(_mm_loadu_ps(f + 12), k.multipliers);
  alignas(16) Color4<float> scaled[4];
  // The pixels are saved before the transpose, which overwrites c0 to c3 with channel lanes.
  _mm_store_ps(&scaled[0][0], c0);
  _mm_store_ps(&scaled[1][0], c1);
  _mm_store_ps(&scaled[2][0], c2);
  _mm_store_ps(&scaled[3][0], c3);
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);  // now red, green, blue, weight lanes
  const __m128 s = _mm_set1_ps(k.inverseScale);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 signBit = _mm_set1_ps(-0.0f);
  // Clearing the sign bit is the vector form of fabs.
  const __m128 difference = _mm_andnot_ps(signBit, _mm_mul_ps(_mm_sub_ps(c0, c2), s));
  __m128 w = _mm_mul_ps(_mm_mul_ps(s, c1), _mm_sub_ps(one, difference));
  // The operand order matters: maxps returns its second operand when one is NaN, so a NaN weight
  // becomes 0 just as in HighlightWeight.
  w = _mm_min_ps(_mm_max_ps(w, _mm_setzero_ps()), one);

  alignas(16) Color4<float> lab[4];
  for (int i = 0; i < 4; ++i) t.rgbToLabSSE(scaled[i], lab[i]);
  __m128 L = _mm_load_ps(&lab[0][0]);
  __m128 A = _mm_load_ps(&lab[1][0]);
  __m128 B = _mm_load_ps(&lab[2][0]);
  __m128 W = _mm_load_ps(&lab[3][0]);
  _MM_TRANSPOSE4_PS(L, A, B, W);
  const __m128 rest = _mm_sub_ps(one, w);
  const __m128 lift = _mm_add_ps(one, w);
  A = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(w, _mm_set1_ps(k.wa)), _mm_mul_ps(rest, A)), lift);
  B = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(rest, B), _mm_mul_ps(w, _mm_set1_ps(k.wb))), lift);
  const __m128 x = _mm_mul_ps(_mm_add_ps(L, _mm_set1_ps(16.0f)), _mm_set1_ps(TransformImageColorspace::kInv116));
  const __m128 cube = _mm_mul_ps(_mm_mul_ps(x, x), x);
  const __m128 linear = _mm_mul_ps(_mm_sub_ps(x, _mm_set1_ps(TransformImageColorspace::kFourOver29)),
                                   _mm_set1_ps(TransformImageColorspace::kInvKappa));
  const __m128 upper = _mm_cmpgt_ps(x, _mm_set1_ps(TransformImageColorspace::kSixOver29));
  // Both pieces of the curve are computed for all lanes, and the comparison mask then picks one
  // per lane. A NaN compares false and takes the linear piece, as in the scalar form.
  L = _mm_or_ps(_mm_and_ps(upper, cube), _mm_andnot_ps(upper, linear));
  // After this transpose the names no longer fit their contents: L, A, B and W hold pixels 0 to 3.
  _MM_TRANSPOSE4_PS(L, A, B, W);
  _mm_storeu_ps(f, L);
  _mm_storeu_ps(f + 4, A);
  _mm_storeu_ps(f + 8, B);
  _mm_storeu_ps(f + 12, W);
}

// The local contrast of one pixel from its smoothed luminance s.
inline void LocalContrastOne(Color4<float>& p, float s, float boost, float threshold,
                             const TransformImageColorspace& t) {
  const float Y = p[0];
  // Detail at or below the threshold is dropped in bright pixels but kept in dark ones, with w
  // going from 1 at Y = 0 to 0 at Y = 1. For Y = 0.5, s = 0.4, boost 1.5 and threshold 0.2: d =
  // 0.15, kept = 0, w = 0.25, and the result is 0.4 x 0.75 + 0.55 x 0.25 = 0.4375.
  const float d = (Y - s) * boost;
  const float kept = d > threshold ? d : 0.0f;
  const float w = CubicBSplineWeight(2.0f * Y);
  const float detailed = (kept + s) * (1.0f - w) + (d + s) * w;
  t.labToRgbSSE(Color4<float>(t.nonLinearL(detailed), p[1], p[2], p[3]), p);
}

// Both passes eight pixels at a time with AVX2, one channel per vector
// (colorspace_lanes.h): every lane runs the operations of the pixel forms
// above in their order, so the bits are theirs; the pixels left over at a
// row's end take the pixel forms.
namespace avx2 {

using namespace colorspace_lanes;

// Enables AVX2 for single functions, so the rest of the file still runs on older processors;
// callers must check for support first. The attribute does not itself enable fused multiply-add,
// whose single rounding would break the bit match with the scalar forms.
#define LFE_ENHANCE_AVX2 __attribute__((target("avx2")))

LFE_ENHANCE_AVX2 void PrepareRow(Color4<float>* row, int width, const PrepareConstants& k, const float* m,
                                 const TransformImageColorspace& t) {
  const Matrix8 toXyz = Broadcast(t.RgbToXyzTransformation());
  const __m256 m0 = _mm256_set1_ps(m[0]), m1 = _mm256_set1_ps(m[1]), m2 = _mm256_set1_ps(m[2]);
  const __m256 m3 = _mm256_set1_ps(m[3]);
  const __m256 s = _mm256_set1_ps(k.inverseScale);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 signBit = _mm256_set1_ps(-0.0f);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    __m256 r, g, b, a;
    LoadPixels(&row[x][0], r, g, b, a);
    r = _mm256_mul_ps(r, m0);
    g = _mm256_mul_ps(g, m1);
    b = _mm256_mul_ps(b, m2);
    a = _mm256_mul_ps(a, m3);
    const __m256 difference = _mm256_andnot_ps(signBit, _mm256_mul_ps(_mm256_sub_ps(r, b), s));
    __m256 w = _mm256_mul_ps(_mm256_mul_ps(s, g), _mm256_sub_ps(one, difference));
    w = _mm256_min_ps(_mm256_max_ps(w, _mm256_setzero_ps()), one);
    __m256 L, A, B;
    RgbToLab(t, toXyz, r, g, b, L, A, B);
    const __m256 rest = _mm256_sub_ps(one, w);
    const __m256 lift = _mm256_add_ps(one, w);
    A = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(w, _mm256_set1_ps(k.wa)), _mm256_mul_ps(rest, A)), lift);
    B = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(rest, B), _mm256_mul_ps(w, _mm256_set1_ps(k.wb))), lift);
    // LinearLuminance(L) is linearL(L).
    StorePixels(&row[x][0], LinearL(L), A, B, a);
  }
  // Handles the 0 to 7 pixels that do not fill a block, and the whole row when it is narrower than
  // eight.
  for (; x < width; ++x) PrepareOne(row[x], k, m, t);
}

LFE_ENHANCE_AVX2 void LocalContrastRow(Color4<float>* row, const Color1<float>* base, int width, float boost,
                                       float threshold, const TransformImageColorspace& t) {
  const Matrix8 toRgb = Broadcast(t.XyzToRgbTransformation());
  const __m256i order = _mm256_setr_epi32(kTransposedPixel[0], kTransposedPixel[1], kTransposedPixel[2],
                                          kTransposedPixel[3], kTransposedPixel[4], kTransposedPixel[5],
                                          kTransposedPixel[6], kTransposedPixel[7]);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 two = _mm256_set1_ps(2.0f);
  const __m256 signBit = _mm256_set1_ps(-0.0f);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    __m256 Y, A, B, a;
    LoadPixels(&row[x][0], Y, A, B, a);
    // The smoothed luminance in the lanes' pixel order.
    const __m256 s = _mm256_permutevar8x32_ps(_mm256_loadu_ps(&base[x].v), order);
    const __m256 d = _mm256_mul_ps(_mm256_sub_ps(Y, s), _mm256_set1_ps(boost));
    // Masking d with the comparison gives 0 where it fails. The ordered comparison is false for
    // NaN, as the scalar test is.
    const __m256 kept = _mm256_and_ps(_mm256_cmp_ps(d, _mm256_set1_ps(threshold), _CMP_GT_OQ), d);
    // CubicBSplineWeight(2 Y): 1 - 1.5 t^2 + 0.75 t^3 up to 1, 0.25 (2 - t)^3
    // up to 2, else 0 (NaN too), for t = |2 Y|.
    const __m256 tw = _mm256_andnot_ps(signBit, _mm256_mul_ps(two, Y));
    const __m256 near = _mm256_add_ps(
        _mm256_sub_ps(one, _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(1.5f), tw), tw)),
        _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.75f), tw), tw), tw));
    const __m256 u = _mm256_sub_ps(two, tw);
    const __m256 far = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.25f), u), u), u);
    // The inner mask zeroes the far piece beyond 2, and the blend then puts the near piece in
    // wherever t is at most 1.
    const __m256 w = _mm256_blendv_ps(_mm256_and_ps(_mm256_cmp_ps(tw, two, _CMP_LE_OQ), far), near,
                                      _mm256_cmp_ps(tw, one, _CMP_LE_OQ));
    const __m256 detailed = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(kept, s), _mm256_sub_ps(one, w)),
                                          _mm256_mul_ps(_mm256_add_ps(d, s), w));
    __m256 r, g, b;
    LabToRgb(toRgb, NonLinearL(t, detailed), A, B, r, g, b);
    StorePixels(&row[x][0], r, g, b, a);
  }
  for (; x < width; ++x) LocalContrastOne(row[x], base[x].v, boost, threshold, t);
}

#undef LFE_ENHANCE_AVX2

}  // namespace avx2

}  // namespace

void Subset::Prepare(const IThreadStatus& status) const {
  const TransformImageColorspace& t = owner->colourTransform;
  const float* m = owner->multipliers;
  // The aligned load relies on the 16-byte alignment declared for the owner's multipliers.
  const PrepareConstants k{_mm_load_ps(m), owner->inverseHighlightScale, owner->whitePointLab[1],
                           owner->whitePointLab[2]};
  // Decided once per band, outside the row loop. The choice affects speed only, as the kernels
  // agree on the results.
  const bool wide = detail::KernelsMayUseAvx2();
  ForEachRow(status, [&](Color4<float>* row, int, int width) {
    if (wide) return avx2::PrepareRow(row, width, k, m, t);
    int x = 0;
    for (; x + 4 <= width; x += 4) PrepareFour(row + x, k, t);
    for (; x < width; ++x) PrepareOne(row[x], k, m, t);
  });
}

void Subset::LocalContrast(const IThreadStatus& status) const {
  const ConfigurationParameters& c = owner->GetConfiguration();
  // DetailBoost is the extra amount: 0 keeps the measured detail at its own size, 0.5 enlarges it
  // by half.
  const float boost = 1.0f + static_cast<float>(c.DetailBoost);
  const float threshold = c.DetailThreshold;
  const TransformImageColorspace& t = owner->colourTransform;
  const bool wide = detail::KernelsMayUseAvx2();
  ForEachRow(status, [&](Color4<float>* row, int y, int width) {
    const Color1<float>* base = smoothed->Row(y);
    if (wide) return avx2::LocalContrastRow(row, base, width, boost, threshold, t);
    for (int x = 0; x < width; ++x) LocalContrastOne(row[x], base[x].v, boost, threshold, t);
  });
}

void Subset::LinearExposure(const IThreadStatus& status) const {
  const bool perChannel = owner->GetConfiguration().LevelsPerChannel;
  const TransformImageColorspace& t = owner->colourTransform;
  ForEachRow(status, [&](Color4<float>* row, int, int width) {
    if (perChannel) {
      for (int x = 0; x < width; ++x) {
        Color4<float>& p = row[x];
        // Channels are stretched independently and not clipped, so values below black turn
        // negative and bright ones may exceed 1.
        p[0] = (p[0] - black) * gain;
        p[1] = (p[1] - black) * gain;
        p[2] = (p[2] - black) * gain;
      }
      return;
    }
    for (int x = 0; x < width; ++x) {
      Color4<float> lab;
      t.rgbToLabSSE(row[x], lab);
      // Only the luminance is stretched. It is made linear first because black and gain refer to
      // linear values, and a and b pass through unchanged.
      lab[0] = t.nonLinearL((t.linearL(lab[0]) - black) * gain);
      t.labToRgbSSE(lab, row[x]);
    }
  });
}

void Subset::SoftKneeExposure(const IThreadStatus& status) const {
  const float height = owner->GetConfiguration().ShoulderScale;
  // The knee is the input that the linear part maps to 0.5: black 0.1 and gain 2 put it at 0.35. A
  // logistic rises at its centre with a quarter of its rate times its height, so a rate of 4 x
  // gain / height continues the linear slope without a kink. Output levels off at 0.5 + height /
  // 2. Gain and height must not be zero.
  const float knee = black + 0.5f / gain;
  const float slope = 4.0f * gain / height;
  ForEachRow(status, [&](Color4<float>* row, int, int width) {
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < 3; ++k) {
        float& v = row[x][k];
        v = v > knee ? (1.0f / (1.0f + std::exp(-(v - knee) * slope)) - 0.5f) * height + 0.5f : (v - black) * gain;
      }
    }
  });
}

}  // namespace LFE
