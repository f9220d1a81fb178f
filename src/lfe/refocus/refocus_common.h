#pragma once

#include <memory>
#include <vector>

#include "lfe/filters/advanced_noise_filter.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"

namespace LFE {

class ApplyFunctionToImage;
class BilateralFilter;
class BilaterallyFilterImage;
class IAperture;
class IFunction;
class INoiseProfileProvider;
class IThreadStatus;
class SparseFunction;
class SpatiallyFilterImage;
class SpatiallyVaryingFilterImageIndexTable;
class SpatiallyVaryingUnsharpMaskImage;
class ThreadPool;
class UnsharpMask;
class UnsharpMaskImage;
template <class T>
class HexLightfield;

// Seconds of its thread's processor time a renderer spent in its steps over
// the calls made while the record was set; for benchmarks that report where a render's time goes.
// Written by the renderer's calls, so one record per object and thread.
struct RefocusStepTimes {
  double projection = 0;  // projection into the work image
  double fill = 0;        // pull-push fill, reconstruction, normalisation, artifact removal
  double pipeline = 0;    // the final image pipeline, the noise filter included
  double noise = 0;       // the noise filter alone
};

// What every refocus renderer shares: the output size, lambda and aperture
// it was built for, its configuration, and the final image pipeline that
// turns a linear camera-RGB projection (fourth channel: accumulated weight)
// into the finished display tile: clamp, colour matrix, clamp, noise
// reduction, sharpening, crop, tone curve, brightness and contrast,
// saturation, gamma. With the defaults: clamp, colour matrix, clamp, noise
// filter, RGB to Lab, unsharp mask, crop, tone curve, saturation 1.3, Lab to
// RGB, sRGB gamma.
//
// initFinalImagePipeline, setVariablySharpenImage, setVariablyUSMImage and
// Configure change the pipeline's filters (const on the renderer: they are
// its working state) and must not run while a pipeline runs;
// finalImagePipeline changes nothing and may run on several threads at once
// for different tiles.
class RefocusCommon : public Configuration {
 public:
  RefocusCommon(const SizeI& outputSize, float lambda, const IAperture& aperture);
  RefocusCommon(const RefocusCommon&) = delete;
  RefocusCommon& operator=(const RefocusCommon&) = delete;
  ~RefocusCommon() override;

  // Takes the parameters, then rebuilds the gamma function and the curves.
  void Configure(const ConfigurationParameters& parameters) override;

  // Fill the three unsharp-mask curves (amount over gain, radius over
  // lambda, amount over lambda) from settings 31, 34 and 35, or 31, 36 and
  // 37 for the extended-depth-of-field set, each list in order.
  static void setUSMParameterFunctions(SparseFunction& amountVsGain, SparseFunction& radiusVsLambda,
                                       SparseFunction& amountVsLambda, const ConfigurationParameters& parameters);
  static void setUSMParameterFunctionsEDOF(SparseFunction& amountVsGain, SparseFunction& radiusVsLambda,
                                           SparseFunction& amountVsLambda, const ConfigurationParameters& parameters);

  // Binds the pipeline to one light field: its total gain, the noise
  // filter's settings, and new denoise, sharpen and unsharp-mask steps (all
  // rebuilt on every call). "Invalid function (0100)" when a curve it
  // evaluates has no points.
  void initFinalImagePipeline(const HexLightfield<Color4<float>>& lf) const;
  // Drops the uniform sharpening; with setting 6 above 0, spatially varying
  // sharpening with these kernels by the index image.
  void setVariablySharpenImage(const std::vector<std::shared_ptr<IFunction>>& kernels,
                               const Image<Color1<unsigned short>>& index, IThreadStatus& status) const;
  // Drops the uniform unsharp mask for a spatially varying one.
  void setVariablyUSMImage(const std::vector<std::shared_ptr<UnsharpMask>>& masks,
                           const Image<Color1<unsigned short>>& index, IThreadStatus& status) const;

  // Finishes the work image (covering workRegion) into output (the tile of
  // tileRegion); both may share one buffer. "Buffer size mismatch (0008)"
  // for a sharpening mask of another size than `work`; "Invalid color type
  // (0032)" or "Buffer size mismatch (0031)" for spatially varying
  // sharpening in Lab. The pool is not used.
  void finalImagePipeline(const HexLightfield<Color4<float>>& lf, const OutputRegion& tileRegion,
                          const OutputRegion& workRegion, Image<Color4<float>>& work, Image<Color4<float>>& output,
                          const INoiseProfileProvider& profiles, IThreadStatus& status, ThreadPool* pool) const;

  // Turns the image into a grey picture of its green channel stretched
  // between the dark and the bright peak of its histogram. The status is not
  // polled.
  void setDynamicRangeForTestChart(Image<Color4<float>>& image, IThreadStatus& status) const;

  // Sharpening mask: per pixel the weight of the unsharpened image (the
  // depth-edge map of extended depth of field); null for none.
  void SetSharpenMask(std::unique_ptr<Image<Color1<float>>> mask) const { sharpenMask = std::move(mask); }

  // Null stops the recording.
  void SetStepTimes(RefocusStepTimes* times) const { stepTimes = times; }

 protected:
  void resetParameters();

  // False for a lambda that is not finite or whose projected cell outgrows
  // the output: kernels sized by it would not fit any tile, and renderers
  // give a black tile instead.
  bool RenderableLambda(const HexLightfield<Color4<float>>& lf) const;

  // The border every step of the pipeline needs on each side: the support
  // widths of the denoise, sharpen and unsharp-mask steps, whether or not
  // they run, plus the caller's own.
  int PipelineSupportWidth() const;

  // A work image of `size` (uninitialised, stride = width) among the calling
  // thread's scratch images: the renders of one click run their tiles on
  // the pool threads of the click before, whose blocks are mapped already,
  // so a render costs neither page faults nor the kernel's clearing of
  // fresh pages.
  static Image<Color4<float>> WorkImage(const SizeI& size);

  SizeI outputSize;
  float lambda;
  bool applyGamma = false;
  mutable float totalGain = 1.0f;
  mutable float usmAmount = 0.0f;
  mutable float usmRadiusFactor = 0.0f;
  std::unique_ptr<IAperture> aperture;
  std::unique_ptr<IFunction> gammaFunction;
  std::unique_ptr<SparseFunction> toneCurve;
  // The tone curve's and the gamma's steps, tabulated once per
  // configuration rather than by every tile's pipeline (the same tables the
  // step would make on each call).
  std::unique_ptr<ApplyFunctionToImage> toneStep;
  std::unique_ptr<ApplyFunctionToImage> gammaStep;
  std::unique_ptr<SparseFunction> usmAmountVsGain;
  std::unique_ptr<SparseFunction> usmRadiusVsLambda;
  std::unique_ptr<SparseFunction> usmAmountVsLambda;
  std::unique_ptr<SparseFunction> noiseStrengthVsGain;
  mutable std::unique_ptr<BilateralFilter> denoiseFilter;
  mutable std::unique_ptr<BilaterallyFilterImage> denoiseImage;
  mutable std::unique_ptr<SpatiallyFilterImage> sharpenImage;
  mutable std::unique_ptr<SpatiallyVaryingFilterImageIndexTable> variableSharpenImage;
  mutable std::unique_ptr<UnsharpMaskImage> usmImage;
  mutable std::unique_ptr<SpatiallyVaryingUnsharpMaskImage> variableUsmImage;
  mutable std::unique_ptr<Image<Color1<float>>> sharpenMask;
  mutable AdvancedNoiseFilter noiseFilter;
  mutable RefocusStepTimes* stepTimes = nullptr;
};

// Adds the calling thread's processor seconds since its construction to a
// step's total, when there is a record.
class StepTimer {
 public:
  explicit StepTimer(double* total);
  ~StepTimer();
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;

 private:
  double* total;
  long long start;
};

}  // namespace LFE
