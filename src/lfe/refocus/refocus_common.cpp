/*
 * Holds the state and steps shared by the refocus renderers, above all the pipeline that turns a
 * projected work image into a display tile. Configuring builds the curves that depend on
 * parameters alone; initFinalImagePipeline then evaluates them for one light field's gain and
 * lambda and builds the filters; finalImagePipeline applies these. The spatially varying setters
 * replace uniform filters and so belong between those last two calls. Within the pipeline, steps
 * that read neighbouring pixels run on the larger work image, and the per-pixel steps follow on
 * the cropped tile.
 */
#include "lfe/refocus/refocus_common.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "lfe/filters/bilateral_filter.h"
#include "lfe/filters/image_adjustments.h"
#include "lfe/filters/spatially_varying_filter.h"
#include "lfe/filters/unsharp_mask.h"
#include "lfe/foundation/aperture.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/noise_profile_provider.h"
#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/sparse_function.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/lightfield_logic.h"
#include "lfe/raw/metadata.h"

namespace LFE {

namespace {

const Color4<float> kClampLow(0.0f, 0.0f, 0.0f, 0.0f);
const Color4<float> kClampHigh(1.0f, 1.0f, 1.0f, 0.0f);

// The gain is the curve's argument and the value its result. Points are added to what the function
// already holds, so callers pass a new one.
void AddPairs(SparseFunction& f, const std::vector<ParamVsGain>& rows) {
  for (const ParamVsGain& row : rows) f.Add(row.gain, row.value);
}

// At 1000 bins per unit, 3000 bins cover green values from -1 up to 2, which leaves room for the
// unclamped values of test-chart mode.
constexpr int kChartBins = 3000;

// The histogram bin of a green value: (int)((g + 1) 1000), compared in float
// first so that NaN and -inf count in bin 0 and +inf in the last bin.
int ChartBin(float g) {
  // For example, a green of 0.5 lands in bin 1500, and setDynamicRangeForTestChart turns the bin
  // back with 1500 * 0.001 - 1 = 0.5. The comparisons come before the cast because converting a
  // NaN or an out-of-range float to int is undefined.
  const float b = (g + 1.0f) * 1000.0f;
  if (!(b >= 0.0f)) return 0;
  if (b >= static_cast<float>(kChartBins - 1)) return kChartBins - 1;
  return static_cast<int>(b);
}

// The calling thread's processor time: on a shared machine a step's wall
// time also counts the time its thread waited for a core.
long long ThreadNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Runs steps(strip) on views of consecutive rows of the image that share its
// pixels, top to bottom: a chain of steps that each work a pixel at a time
// then keeps a strip in the nearest cache from the first step to the last
// instead of walking the whole image once per step.
template <class Steps>
void ForEachStrip(Image<Color4<float>>& image, Steps&& steps) {
  // An image of 10 rows is handled as strips of 4, 4 and 2. Steps passed here must not read
  // neighbouring rows, since a strip shows them nothing beyond its own.
  constexpr int kStripRows = 4;
  for (int y = 0; y < image.Height(); y += kStripRows) {
    // The shared pointer owns the image's buffer but points at row y, so nothing is copied and
    // writes land in the image. Passing the image's stride keeps rows aligned when they are longer
    // than the width.
    Image<Color4<float>> strip(std::shared_ptr<Color4<float>>(image.SharedBuf(), image.Row(y)), image.Width(),
                               std::min(kStripRows, image.Height() - y), image.Stride());
    steps(strip);
  }
}

}  // namespace

Image<Color4<float>> RefocusCommon::WorkImage(const SizeI& size) { return Image<Color4<float>>::Scratch(size); }

// Without a total the clock is not read, so an unused timer costs next to nothing.
StepTimer::StepTimer(double* total) : total(total), start(total != nullptr ? ThreadNow() : 0) {}

// The time is added when the scope ends, also when an exception leaves it. The timer must end on
// the thread that created it, because the two readings come from a per-thread clock; the factor
// turns nanoseconds into seconds.
StepTimer::~StepTimer() {
  if (total != nullptr) *total += static_cast<double>(ThreadNow() - start) * 1e-9;
}

// The aperture is cloned, so the caller may pass a temporary. Building the curves here makes the
// object usable with the default configuration, without a call to Configure.
RefocusCommon::RefocusCommon(const SizeI& outputSize, float lambda, const IAperture& aperture)
    : outputSize(outputSize), lambda(lambda), aperture(aperture.Clone()) {
  resetParameters();
}

RefocusCommon::~RefocusCommon() = default;

void RefocusCommon::Configure(const ConfigurationParameters& parameters) {
  // The base class must take the parameters first, because resetParameters reads them back through
  // GetConfiguration.
  Configuration::Configure(parameters);
  resetParameters();
}

// Rebuilds what depends on the configuration alone. The filters made by initFinalImagePipeline
// still reflect the earlier parameters after this, so that call has to follow before the next
// render.
void RefocusCommon::resetParameters() {
  const ConfigurationParameters& p = GetConfiguration();
  const GammaFunctionType gamma = p.OutputGamma;
  if (gamma == GammaFunctionType::SRGB) {
    gammaFunction = std::make_unique<GammaFunctionSRGB>();
    applyGamma = true;
  } else if (gamma == GammaFunctionType::HDTV) {
    gammaFunction = std::make_unique<GammaFunctionHDTV>();
    applyGamma = true;
  } else {
    // A gamma function from an earlier configuration may stay in place; this flag keeps it from
    // being applied and leaves gammaStep null.
    applyGamma = false;
  }
  auto tone = std::make_unique<SparseFunction>();
  SetSparseFunctionFromParamPairs(*tone, p.ToneCurve);
  tone->Smooth();
  toneCurve = std::move(tone);
  // ApplyFunctionToImage tabulates any curve but a raster on each call and
  // reads a raster as it is.
  constexpr int kIntervals = ApplyFunctionToImage::kCurveIntervals;
  // Both tables must be made after their curves are final: the tone curve is smoothed above, and a
  // later change to it would not reach the table.
  toneStep = std::make_unique<ApplyFunctionToImage>(RasterFunction(*toneCurve, kIntervals));
  gammaStep = applyGamma ? std::make_unique<ApplyFunctionToImage>(RasterFunction(*gammaFunction, kIntervals)) : nullptr;
  // New objects on each call, because AddPairs only adds points; filling the old ones again would
  // mix two configurations.
  usmAmountVsGain = std::make_unique<SparseFunction>();
  usmRadiusVsLambda = std::make_unique<SparseFunction>();
  usmAmountVsLambda = std::make_unique<SparseFunction>();
  setUSMParameterFunctions(*usmAmountVsGain, *usmRadiusVsLambda, *usmAmountVsLambda, p);
  noiseStrengthVsGain = std::make_unique<SparseFunction>();
  AddPairs(*noiseStrengthVsGain, p.NoiseStrengthVsGain);
}

void RefocusCommon::setUSMParameterFunctions(SparseFunction& amountVsGain, SparseFunction& radiusVsLambda,
                                             SparseFunction& amountVsLambda,
                                             const ConfigurationParameters& parameters) {
  AddPairs(amountVsGain, parameters.UsmAmountVsGain);
  SetSparseFunctionFromParamPairs(radiusVsLambda, parameters.UsmRadiusScaleCurve);
  SetSparseFunctionFromParamPairs(amountVsLambda, parameters.UsmAmountScaleCurve);
}

// Differs from the ordinary set in the two curves over lambda; the amount over gain comes from the
// same list.
void RefocusCommon::setUSMParameterFunctionsEDOF(SparseFunction& amountVsGain, SparseFunction& radiusVsLambda,
                                                 SparseFunction& amountVsLambda,
                                                 const ConfigurationParameters& parameters) {
  AddPairs(amountVsGain, parameters.UsmAmountVsGain);
  SetSparseFunctionFromParamPairs(radiusVsLambda, parameters.EdofUsmRadiusScaleCurve);
  SetSparseFunctionFromParamPairs(amountVsLambda, parameters.EdofUsmAmountScaleCurve);
}

// Must run before finalImagePipeline and PipelineSupportWidth, which use the filters and amounts
// set here. The total gain comes first because the noise strength and the unsharp-mask amount are
// both read from curves at that gain.
void RefocusCommon::initFinalImagePipeline(const HexLightfield<Color4<float>>& lf) const {
  const ConfigurationParameters& p = GetConfiguration();
  // Reading the raw description here also fills the metadata's cache before
  // any pipeline reads it from several threads.
  totalGain = lf.LfeDigitalGain() * lf.GetMetadata().GetRawInfo().sensorAnalogGainGr;
  noiseFilter.init((*noiseStrengthVsGain)(totalGain), p.NoiseFilterSetting2, p.NoiseFilterSetting3,
                   p.NoiseFilterSetting4, p.NoiseFilterSetting5, p.NoiseFilterSetting6, p.NoiseFilterSetting7,
                   p.NoiseFilterSetting8, p.NoiseFilterFlag1, p.NoiseFilterFlag2, p.NoiseFilterUseProfile);
  const LightfieldLogic& logic = lf.Logic();
  denoiseFilter = logic.DenoiseFilter(p.DenoiseStrength, outputSize, lambda);
  denoiseImage = std::make_unique<BilaterallyFilterImage>(*denoiseFilter);
  const std::unique_ptr<IFunction> sharpen = logic.SharpenFilter(p.SharpenAmount, outputSize, *aperture, lambda, 1.0f);
  sharpenImage = std::make_unique<SpatiallyFilterImage>(*sharpen);
  // With the switch off both factors are 1 and the curves over lambda are not evaluated. With it
  // on, a radius setting of 2 and a curve value of 1.5, for example, give a radius factor of 3.
  const bool byLambda = p.UsmVaryWithLambda;
  const float r = byLambda ? (*usmRadiusVsLambda)(lambda) : 1.0f;
  const float a = byLambda ? (*usmAmountVsLambda)(lambda) : 1.0f;
  usmRadiusFactor = r * float(p.UsmRadius);
  // The pipeline tests this product: at 0 or below it skips the unsharp mask, uniform or varying,
  // although the filter object is still built and its width still counted.
  usmAmount = (*usmAmountVsGain)(totalGain) * a;
  const std::unique_ptr<UnsharpMask> mask =
      logic.UnsharpMaskFilter(usmRadiusFactor, usmAmount, p.UsmThreshold, outputSize);
  usmImage = std::make_unique<UnsharpMaskImage>(*mask, bool(p.UsmFilterOption));
}

void RefocusCommon::setVariablySharpenImage(const std::vector<std::shared_ptr<IFunction>>& kernels,
                                            const Image<Color1<unsigned short>>& index, IThreadStatus& status) const {
  // Call this after initFinalImagePipeline, which would create the uniform filter again and let
  // both sharpenings run. The varying filter's reach is not part of PipelineSupportWidth, so the
  // caller has to allow for it.
  sharpenImage.reset();
  if (float(GetConfiguration().SharpenAmount) > 0.0f) {
    variableSharpenImage = std::make_unique<SpatiallyVaryingFilterImageIndexTable>(kernels, index, status);
  }
}

void RefocusCommon::setVariablyUSMImage(const std::vector<std::shared_ptr<UnsharpMask>>& masks,
                                        const Image<Color1<unsigned short>>& index, IThreadStatus& status) const {
  // Dropping the uniform mask is what switches the pipeline over, since it prefers usmImage while
  // one exists. Unlike the sharpening above, no amount is tested here; the pipeline checks
  // usmAmount, which initFinalImagePipeline has set.
  usmImage.reset();
  variableUsmImage = std::make_unique<SpatiallyVaryingUnsharpMaskImage>(masks, index, status);
}

bool RefocusCommon::RenderableLambda(const HexLightfield<Color4<float>>& lf) const {
  const float cell = lf.Logic().ProjectedCellSize(lambda, outputSize);
  // The cell size is compared in output pixels with the longer side: for a 120 x 180 output a cell
  // of 180 passes and one of 181 does not. A cell size that is NaN fails the comparison too.
  return std::isfinite(lambda) && cell <= static_cast<float>(std::max(outputSize.width, outputSize.height));
}

int RefocusCommon::PipelineSupportWidth() const {
  const auto width = [](const ISpatialSupport* s) { return s != nullptr ? s->SupportWidth() : 0; };
  // The widths add up because these filters work one after another, each on the result of the one
  // before: supports of 3, 2 and 4 need a border of 9. A filter that is not set counts 0, so
  // before initFinalImagePipeline the result is 0. The noise filter's reach is not included.
  return width(denoiseImage.get()) + width(sharpenImage.get()) + width(usmImage.get());
}

void RefocusCommon::finalImagePipeline(const HexLightfield<Color4<float>>& lf, const OutputRegion& tileRegion,
                                       const OutputRegion& workRegion, Image<Color4<float>>& work,
                                       Image<Color4<float>>& output, const INoiseProfileProvider& profiles,
                                       IThreadStatus& status, ThreadPool* pool) const {
  const ConfigurationParameters& p = GetConfiguration();
  const bool testChart = p.TestChartMode;
  const bool bypass = p.BypassFinalPipeline;
  const float sharpenAmount = p.SharpenAmount;
  const bool maskedSharpening = sharpenMask != nullptr && bool(p.DepthEdgeSharpenMask);
  // Checked before the first pixel changes, so a wrong mask leaves the work image untouched. A
  // mask is ignored, whatever its size, while the configuration flag is off.
  if (maskedSharpening && sharpenMask->Size() != work.Size()) Throw(Msg::kBufferSizeMismatch0008);

  // 1-4: clamp, colour matrix, clamp, a strip of rows at a time.
  const RawInfo& rawInfo = lf.GetMetadata().GetRawInfo();
  // Test-chart mode keeps values outside 0 to 1 so that its histogram can count them.
  const bool clamp = !bool(p.NoClamp) && !testChart;
  const ClampImage clampImage(kClampLow, kClampHigh);
  const TransformImageColorspace colourMatrix(rawInfo.rgbToSrgb);
  ForEachStrip(work, [&](Image<Color4<float>>& strip) {
    // The second clamp is needed because the matrix can move clamped colours out of range again.
    if (clamp) clampImage(strip, strip, status);
    colourMatrix(strip, strip, status);
    if (clamp) clampImage(strip, strip, status);
  });

  // 5: noise reduction.
  if (!bypass) {
    // The two reductions exclude each other: the bilateral step runs only with the noise filter
    // off and a positive strength.
    if (bool(p.NoiseReduction)) {
      const StepTimer timer(stepTimes != nullptr ? &stepTimes->noise : nullptr);
      noiseFilter(work, work, p, totalGain, lambda, profiles, status, pool);
    } else if (float(p.DenoiseStrength) > 0.0f) {
      (*denoiseImage)(work, work, status);
    }
  }

  // 6-9: sharpening, in Lab when the working space says so.
  const bool uniformSharpen = sharpenAmount > 0.0f && sharpenImage != nullptr && !bypass;
  const bool variableSharpen = sharpenAmount > 0.0f && variableSharpenImage != nullptr && !bypass;
  const bool unsharp = usmAmount > 0.0f && !bypass && (usmImage != nullptr || variableUsmImage != nullptr);
  // Converting to Lab pays only if a sharpening step will run, so the flag depends on those too.
  // It is remembered to the end, because the tile then reaches the tone steps already in Lab.
  // Bypass turns the three conditions off and with them the conversion.
  const bool inLab = ColorSpace(p.WorkingColorSpace).value == 1 && (uniformSharpen || variableSharpen || unsharp);
  // Used as a Lab view of the same pixels: it is made before the conversion, which writes through
  // work, and the filters then read and write through it.
  LabImage workLab(work);
  if (inLab) TransformImageColorspace{TransformImageColorspace::RgbToLab}(work, work, status);
  if (uniformSharpen) {
    if (inLab) {
      (*sharpenImage)(workLab, workLab, status);
    } else {
      (*sharpenImage)(work, work, status);
    }
  }
  if (variableSharpen) {
    if (inLab) {
      (*variableSharpenImage)(workLab, workLab, status);  // raises 0031 or 0032
    } else {
      (*variableSharpenImage)(work, work, status);
    }
  }
  if (unsharp) {
    // Writes either into a separate image or back into work, in whichever colour space work is in
    // at this point.
    const auto sharpenInto = [&](Image<Color4<float>>& dst) {
      if (usmImage != nullptr) {
        if (inLab) {
          LabImage dstLab(dst);
          (*usmImage)(workLab, dstLab, status);
        } else {
          (*usmImage)(work, dst, status);
        }
      } else if (inLab) {
        LabImage dstLab(dst);
        (*variableUsmImage)(workLab, dstLab, status);
      } else {
        (*variableUsmImage)(work, dst, status);
      }
    };
    if (maskedSharpening) {
      // Mask m weighs the unsharpened pixel: m >= 1 keeps it, 0 takes the
      // sharpened one.
      Image<Color4<float>> sharpened(work.Size());
      sharpenInto(sharpened);
      for (int y = 0; y < work.Height(); ++y) {
        status.CheckCanceled();
        Color4<float>* row = work.Row(y);
        const Color4<float>* s = sharpened.Row(y);
        const Color1<float>* m = sharpenMask->Row(y);
        for (int x = 0; x < work.Width(); ++x) {
          // With a weight of 0.25, a pixel of 0.4 and a sharpened value of 0.8 become 0.1 + 0.6 =
          // 0.7. A NaN weight fails the test and keeps the unsharpened pixel.
          const float weight = m[x].v;
          if (weight < 1.0f) row[x] = row[x] * weight + s[x] * (1.0f - weight);
        }
      }
    } else {
      sharpenInto(work);
    }
  }

  // 10: crop to the tile.
  if (output.SharedBuf() != work.SharedBuf()) {
    work.CopyTo(tileRegion.computed.x - workRegion.computed.x, tileRegion.computed.y - workRegion.computed.y, output,
                status);
  }

  // 11-13: tone curve, brightness and contrast, saturation, in Lab.
  const float contrast = p.Contrast;
  const float brightness = p.Brightness;
  const float saturation = p.Saturation;
  const float vibrancy = p.Vibrancy;
  // Brightness 0 and contrast 1 are neutral, as are saturation 1 and vibrancy 1 below. If nothing
  // else needs Lab, neutral settings save the conversion there and back.
  const bool brightnessContrast = (brightness != 0.0f || contrast != 1.0f) && !testChart && !bypass;
  const bool saturate = (saturation != 1.0f || vibrancy != 1.0f) && !testChart && !bypass;
  const bool tone = (brightnessContrast || saturate || bool(p.ApplyToneCurve)) && !bypass;
  // 11-15 (but the test-chart stretch, which needs the whole image and
  // then leaves out the gamma): every step a pixel at a time, so a strip of
  // rows at a time.
  const TransformImageColorspace toLab(TransformImageColorspace::RgbToLab);
  const TransformImageColorspace lab(TransformImageColorspace::RgbToRgb);
  const TransformImageColorspace toRgb(TransformImageColorspace::LabToRgb);
  const BrightnessContrastImage brightnessContrastStep(brightness, contrast);
  const SaturateImage saturateStep(saturation, vibrancy);
  const bool gamma = gammaFunction != nullptr && applyGamma && !testChart && !bypass;
  ForEachStrip(output, [&](Image<Color4<float>>& strip) {
    LabImage stripLab(strip);
    if (tone) {
      // A tile sharpened in Lab is still in Lab after the crop; converting it again would spoil
      // the colours.
      if (!inLab) toLab(strip, strip, status);
      if (bool(p.ApplyToneCurve)) {
        // The curve is applied to normalised Lab values, and the scaling is undone at once because
        // the steps after it work on ordinary Lab.
        lab.labToNormalizedLab(strip, strip, status);
        (*toneStep)(stripLab, stripLab, status);
        lab.normalizedLabToLab(strip, strip, status);
      }
      if (brightnessContrast) brightnessContrastStep(stripLab, stripLab, status);
      if (saturate) saturateStep(stripLab, stripLab, status);
    }
    // Either route may have left the strip in Lab, so both are tested. This must come before the
    // gamma, which works on RGB.
    if (tone || inLab) toRgb(strip, strip, status);
    if (gamma) (*gammaStep)(strip, strip, status);
  });
  if (testChart) setDynamicRangeForTestChart(output, status);
}

void RefocusCommon::setDynamicRangeForTestChart(Image<Color4<float>>& image, IThreadStatus& status) const {
  (void)status;
  std::vector<int> bins(kChartBins, 0);
  for (int y = 0; y < image.Height(); ++y) {
    const Color4<float>* row = image.Row(y);
    for (int x = 0; x < image.Width(); ++x) ++bins[ChartBin(row[x][1])];
  }
  // Smoothed in place: the bins below i already hold their smoothed values.
  for (int i = 0; i < kChartBins; ++i) {
    long long sum = 0;
    int count = 0;
    // The window has 11 bins inside the histogram and fewer at its ends, 6 at bin 0, so the count
    // is taken along for a true mean. The integer division drops fractions: a lone count of 10
    // among empty bins becomes 0.
    for (int k = std::max(i - 5, 0); k <= std::min(i + 5, kChartBins - 1); ++k) {
      sum += bins[k];
      ++count;
    }
    bins[i] = static_cast<int>(sum / count);
  }
  // The product is formed in double, so large images do not overflow int.
  const auto half = static_cast<long long>(static_cast<double>(image.Width()) * image.Height() * 0.5);
  long long sum = bins[0];
  // Starts at 1 because bin 0 is already in the sum, and ends one past the last bin added.
  // Smoothing drops fractions, so the sum may stay below half the pixel count; the bin limit then
  // ends the loop.
  int median = 1;
  while (median < kChartBins && sum < half) sum += bins[median++];
  int dark = -1, bright = -1;
  for (int i = 1; i < kChartBins - 1; ++i) {
    // A plateau counts as a peak, even a run of empty bins, but a higher peak replaces it. Among
    // equal peaks the one with the lowest bin stays, and the median bin itself belongs to neither
    // side.
    if (!(bins[i - 1] <= bins[i] && bins[i] >= bins[i + 1])) continue;
    if (i < median && (dark < 0 || bins[i] > bins[dark])) dark = i;
    if (i > median && (bright < 0 || bins[i] > bins[bright])) bright = i;
  }
  const float lo = static_cast<float>(dark) * 0.001f - 1.0f;
  const float hi = static_cast<float>(bright) * 0.001f - 1.0f;
  float smallest = 1000.0f, largest = -1000.0f;
  for (int y = 0; y < image.Height(); ++y) {
    Color4<float>* row = image.Row(y);
    for (int x = 0; x < image.Width(); ++x) {
      // The dark peak maps to 0.1 and the bright one to 0.8. With peaks at 0.2 and 0.6, a green of
      // 0.5 gives 0.75 * 0.7 + 0.1 = 0.625.
      const float v = (row[x][1] - lo) / (hi - lo) * 0.7f + 0.1f;
      row[x] = Color4<float>(v, v, v, 0.0f);
      smallest = std::min(smallest, v);
      largest = std::max(largest, v);
    }
  }
  // Values beyond the peaks may leave the range 0.01 to 0.99; a second linear stretch then pulls
  // in the end that does and keeps the other. With extremes of -0.1 and 0.9, a value of 0.4
  // becomes 0.5 * 0.89 + 0.01 = 0.455.
  if (smallest < 0.01f || largest > 0.99f) {
    const float low = std::max(smallest, 0.01f);
    const float high = std::min(largest, 0.99f);
    for (int y = 0; y < image.Height(); ++y) {
      Color4<float>* row = image.Row(y);
      for (int x = 0; x < image.Width(); ++x) {
        const float v = (row[x][0] - smallest) / (largest - smallest) * (high - low) + low;
        row[x] = Color4<float>(v, v, v, 0.0f);
      }
    }
  }
}

}  // namespace LFE
