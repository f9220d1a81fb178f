#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lfe/foundation/configuration.h"
#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image_grain_statistics.h"
#include "lfe/foundation/sparse_function.h"
#include "lfe/foundation/subsampling.h"
#include "lfe/raw/hex_disk_array_model.h"

namespace LFE {

class IAperture;
class IFunction;
class IFunction2D;
class ILambdaFunction;

// The axis of a one-dimensional filter: x (0) sizes by widths, any other
// value by heights.
enum Axis : std::int32_t {
  AxisX = 0,
  AxisY = 1,
};

// The rules that tie the renderers' filters to one camera's disk lattice:
// the size of a projected microlens cell at a refocus depth (lambda), the
// sensor region an output region depends on, and the reconstruction,
// artefact-removal, denoise, sharpen and unsharp-mask filters. W x H below
// is the lattice's sensor image size. The sharpening curve (configuration
// 29) and the two descriptor lists (26 and 27) are copied at construction;
// Configure does not rebuild them. Everything but Configure is const and may
// run on several threads at once. Every filter returned is a new object for
// the caller. The aperture and sub-sampling arguments do not change any
// result.
class LightfieldLogic : public Configuration {
 public:
  // Takes the picture's main-lens f-number, ISO and lambda at infinity.
  LightfieldLogic(const HexDiskArrayModel& model, float mainLensFNumber, int iso, float infinityLambda);
  LightfieldLogic(const LightfieldLogic&) = default;
  LightfieldLogic& operator=(const LightfieldLogic&) = default;
  ~LightfieldLogic() override;

  // The sensor rectangle whose samples can land in the output region at the
  // largest |lambda| of the list (0 for an empty list), of the function's
  // two bounds, or at this lambda: the whole sensor image for a region that
  // covers its output, else the region scaled to the sensor and grown by
  // ProjectionSourceRegionBorder on every side, clamped to the image.
  virtual RectangleI ProjectionSourceSupportRegion(const OutputRegion& region, const std::vector<float>& lambdas) const;
  virtual RectangleI ProjectionSourceSupportRegion(const OutputRegion& region, const ILambdaFunction& function) const;
  virtual RectangleI ProjectionSourceSupportRegion(const OutputRegion& region, float lambda) const;

  const HexDiskArrayModel& Model() const { return model; }

  // One sample per microlens: width trunc(W / H x H / p + 0.5), height
  // trunc(H / p + 0.5) with p the disk pitch height, so that the grid keeps
  // the sensor's aspect (the white-balance samples and the depth raster use
  // the same grid). A degenerate pitch gives 0 or the largest int.
  SizeI MlaResolution() const;
  // floor of the lambda at infinity.
  float GetLambdaAtInfinity() const;
  // lambda when |lambda| >= 2, else 2 for a positive and -2 for any other.
  static float PushLambda(float lambda);
  // (|lambda| + DiskMaxPitch) in output pixels: the larger of the two axes'
  // scales.
  float ProjectedCellSize(float lambda, const SizeI& outputSize) const;
  // ceil(DiskMaxPitch x (|lambda| / 2 + 1)) sensor pixels.
  int ProjectionSourceRegionBorder(float lambda) const;
  // The share of the main-lens aperture that the views cover, 0 .. 1.
  float NominalApertureFraction() const;

  float ReconstructionFilterMultiplier(const IAperture& aperture, float lambda, float selector,
                                       SubsamplingPattern pattern) const;
  // The kernel of one descriptor along an axis; "The specified filter type is
  // not supported (0089)" for a descriptor of another kind.
  std::unique_ptr<IFunction> ReconstructionFilter(const SizeI& outputSize, const IAperture& aperture, float lambda,
                                                  const FilterDescriptor* descriptor, Axis axis) const;
  // The kernel at lambda from descriptor list 26 (selector >= 0.5) or 27:
  // the descriptor there, or a blend of the two around lambda (weight 1 at
  // the lower descriptor's lambda).
  std::unique_ptr<IFunction> ReconstructionFilter(const SizeI& outputSize, const IAperture& aperture, float lambda,
                                                  float selector, SubsamplingPattern pattern, Axis axis) const;
  // The x and the y kernel combined, unrotated.
  std::unique_ptr<IFunction2D> AnisotropicReconstructionFilter(const SizeI& outputSize, const IAperture& aperture,
                                                               float lambda, float selector,
                                                               SubsamplingPattern pattern) const;
  // The nearest applicable row's value less distance x slope; -1 when no row
  // applies.
  float ArtifactRemovalFilterMultiplier(const IAperture& aperture, float lambda, SubsamplingPattern pattern,
                                        const std::vector<BadLambda>& rows) const;
  // A Gaussian over a quarter of the projected cell, scaled by the
  // multiplier and the strength; a tiny one (0.1, extent 0.1) when either is
  // not positive.
  std::unique_ptr<IFunction> ArtifactRemovalFilter(const SizeI& outputSize, const IAperture& aperture, float lambda,
                                                   float strength, SubsamplingPattern pattern,
                                                   const std::vector<BadLambda>& rows) const;
  // Bilateral denoising sized by the ISO, the strength and the projected
  // cell.
  std::unique_ptr<BilateralFilter> DenoiseFilter(float strength, const SizeI& outputSize, float lambda) const;
  // A Gaussian sharpening kernel shaped by the sharpening curve at |lambda|;
  // the last argument is not used.
  std::unique_ptr<IFunction> SharpenFilter(float strength, const SizeI& outputSize, const IAperture& aperture,
                                           float lambda, float scale) const;
  // Radius 1.1 b and amount 2 b x strength, with b the output pixels per
  // microlens column clamped to 1 .. 2; threshold 0.
  std::unique_ptr<UnsharpMask> UnsharpMaskFilter(float strength, const SizeI& outputSize) const;
  // The radius given in microlens columns, returned in output pixels.
  std::unique_ptr<UnsharpMask> UnsharpMaskFilter(float radius, float amount, float threshold,
                                                 const SizeI& outputSize) const;
  // The row of configuration 28 whose lambda is nearest (the earlier on a
  // tie); all zeros when the list is empty.
  ImageGrainStatistics GrainNormalizationStatistics(float lambda) const;

 private:
  HexDiskArrayModel model;
  float mainLensFNumber;
  int iso;
  float infinityLambda;
  SparseFunction sharpeningCurve;
  FilterDescriptorList filtersHigh;  // configuration 26
  FilterDescriptorList filtersLow;   // configuration 27
};

}  // namespace LFE
