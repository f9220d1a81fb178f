#pragma once

#include <memory>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/interface_bases.h"

namespace LFE {

class GaussianFunction;
class IFunction;
class IThreadStatus;
class SpatiallyVaryingFilterImageIndexTable;

// Sharpening by adding back the difference between an image and a blurred
// copy of it, with the settings of UnsharpMask records (radius: the blur's
// standard deviation in pixels; amount; threshold).
//
// RGBA images: dst = src + (src - blur) x amount on all four channels; the
// threshold is not used. Lab images (L* in channel 0): only the lightness is
// sharpened, as linear luminance Y: with d = Y - blur(Y), |d| below the
// threshold counts as 0 and a larger d is moved toward 0 by the threshold (so
// there is no jump at it), Y' = Y + amount x d, and channel 0 of dst receives
// L*(Y'); channels 1 to 3 of dst hold the source's. In both forms src and dst
// may be the same image, dst must be at least as large as src ("Buffer size
// mismatch (0010)" before anything is written), and each image is walked
// through its own stride. Errors and CancelException of the blur pass through;
// dst may then be partly written. The blurs poll the status once per row.

// One mask for the whole image. The blur is the separable Gaussian of
// deviation `radius` (GaussianFunction(radius, 2.6), both axes) or, with the
// edge-preserving flag, the bilateral grid with that spatial deviation and a
// range deviation of 0.15 over the values 0 to 1.2 (steered by Y of the YUV
// image for RGBA, by the luminance itself for Lab).
//
// Move-only: a move keeps the settings and takes the two kernels; a filter
// moved from raises "Invalid filter setting (0097)" when applied, so that no
// silent copy leaves a filter without kernels.
class UnsharpMaskImage : public virtual ISpatialSupport {
 public:
  UnsharpMaskImage(const UnsharpMask& mask, bool edgePreserving);
  UnsharpMaskImage(UnsharpMaskImage&& other) noexcept;
  UnsharpMaskImage& operator=(UnsharpMaskImage&& other) noexcept;
  ~UnsharpMaskImage() override;

  // The blur's tap count, 2 floor(2.6 radius) + 1 (5 for radius 1), so that
  // tiles grown by half of it join without seams.
  int SupportWidth() const override;

  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, IThreadStatus& status) const;
  void operator()(const LabImage& src, LabImage& dst, IThreadStatus& status) const;

  // The range deviation of the edge-preserving blur and the top of its value
  // range.
  static constexpr float kRangeStd = 0.15f;
  static constexpr float kRangeMax = 1.2f;

 private:
  UnsharpMask mask;
  float blurStd;
  float rangeStd;
  bool edgePreserving;
  std::unique_ptr<GaussianFunction> blurKernel;
  std::unique_ptr<GaussianFunction> rangeKernel;
};

// A list of masks and a 16-bit index image naming, for every pixel, the mask
// that sharpens it: the blur is the index-table filter with one Gaussian
// (deviation = the mask's radius, extent 2.6) per mask, and the amount and
// threshold are those of the pixel's mask. The masks are shared with the
// caller, who must not change them while the filter is in use.
class SpatiallyVaryingUnsharpMaskImage : public virtual ISpatialSupport {
 public:
  // Copies the list, builds the kernels and copies the index image (polling
  // the status per row). Raises "Invalid filter setting (0097)" for a null
  // mask or an index value not below the number of masks.
  SpatiallyVaryingUnsharpMaskImage(const std::vector<std::shared_ptr<UnsharpMask>>& masks,
                                   const Image<Color1<unsigned short>>& index, IThreadStatus& status);
  SpatiallyVaryingUnsharpMaskImage(const SpatiallyVaryingUnsharpMaskImage&) = delete;
  SpatiallyVaryingUnsharpMaskImage& operator=(const SpatiallyVaryingUnsharpMaskImage&) = delete;
  ~SpatiallyVaryingUnsharpMaskImage() override;

  // The largest tap count of the kernels; 0 for an empty list.
  int SupportWidth() const override;

  // "Buffer size mismatch (0030)" when the index image's size differs from
  // src's, then "(0010)" as above, both before anything is written.
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, IThreadStatus& status) const;
  void operator()(const LabImage& src, LabImage& dst, IThreadStatus& status) const;

 private:
  std::vector<std::shared_ptr<UnsharpMask>> masks;
  std::vector<std::shared_ptr<IFunction>> kernels;
  std::unique_ptr<SpatiallyVaryingFilterImageIndexTable> blur;
};

}  // namespace LFE
