#pragma once

#include <memory>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/interface_bases.h"

namespace LFE {

class IFunction;
class IFunction2D;
class IThreadStatus;
class RasterFunctionI;

// Separable filters whose kernel changes from pixel to pixel, following the
// rules of lfe/foundation/spatial_filter.h: a horizontal pass into an
// intermediate image, then a vertical pass into the destination, the status
// polled once per row of each pass (a cancelled call leaves the destination
// partly written), only taps inside the image, work on the calling thread.
// Every check comes before anything is written; each image is walked through
// its own stride. One object may serve several threads.

// A list of kernels and a 16-bit index image naming, for every pixel, the
// kernel of the list that filters it (the same entry of the horizontal and of
// the vertical list). Along each pass a pixel is the weighted mean of its
// taps inside the image; the vertical pass combines intermediate values that
// were each filtered with their own pixel's horizontal kernel.
class SpatiallyVaryingFilterImageIndexTable : public virtual ISpatialSupport {
 public:
  using KernelList = std::vector<std::shared_ptr<IFunction>>;

  // Tabulates every kernel at the integers of its integer domain, once for
  // each pass, and copies the index image (polling the status per row).
  // Raises "Invalid filter setting (0097)" for a null kernel or for an index
  // value not below the length of the shorter list.
  SpatiallyVaryingFilterImageIndexTable(const KernelList& kernels, const Image<Color1<unsigned short>>& index,
                                        IThreadStatus& status);
  // The first list for the horizontal pass, the second for the vertical one.
  SpatiallyVaryingFilterImageIndexTable(const KernelList& horizontal, const KernelList& vertical,
                                        const Image<Color1<unsigned short>>& index, IThreadStatus& status);
  SpatiallyVaryingFilterImageIndexTable(const SpatiallyVaryingFilterImageIndexTable&) = delete;
  SpatiallyVaryingFilterImageIndexTable& operator=(const SpatiallyVaryingFilterImageIndexTable&) = delete;
  ~SpatiallyVaryingFilterImageIndexTable() override;

  // The largest tap count of any kernel of either list; 0 when both are
  // empty.
  int SupportWidth() const override;

  // The filter's own copy of the index image.
  const Image<Color1<unsigned short>>& Index() const { return index; }

  // "Buffer size mismatch (0030)" when the index image's size differs from
  // src's, then "Buffer size mismatch (0010)" when dst is smaller than src.
  // src and dst may be the same image. Color4 filters all four channels alike
  // and multiplies each sum by the approximate reciprocal of its weight sum
  // (relative error below 1.5 x 2^-12); Color1 divides exactly.
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, IThreadStatus& status) const;
  void operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst, IThreadStatus& status) const;
  // Not supported: "Buffer size mismatch (0031)" when the sizes differ,
  // "Invalid color type (0032)" otherwise.
  void operator()(const LabImage& src, LabImage& dst, IThreadStatus& status) const;

  // One tabulated kernel: `count` weights for the offsets first ... first +
  // count - 1, and their sum in tap order.
  struct Taps {
    int first;
    int count;
    const float* weights;
    float sum;
  };

 private:
  std::vector<std::shared_ptr<RasterFunctionI>> horizontal;
  std::vector<std::shared_ptr<RasterFunctionI>> vertical;
  std::vector<Taps> horizontalTaps;
  std::vector<Taps> verticalTaps;
  Image<Color1<unsigned short>> index;
};

// One kernel stretched per pixel by the value s of a scale image: the taps
// of pixel x run over [x + start s, x + end s] of the kernel's domain [start,
// end] and weigh kernel((t - x) / s), read from a table of 4096 intervals at
// the nearest sample. A scale that is not positive and finite gives a pixel
// without taps. A pass writes a pixel only where the fourth channel of its
// result is greater than 0: elsewhere the intermediate keeps 0 and dst keeps
// what it held.
class SpatiallyVaryingFilterImageMultTable : public virtual ISpatialSupport {
 public:
  // Keeps a clone of the kernel and a copy of the scale image.
  SpatiallyVaryingFilterImageMultTable(const IFunction& kernel, const Image<Color1<float>>& scale,
                                       IThreadStatus& status);
  SpatiallyVaryingFilterImageMultTable(const SpatiallyVaryingFilterImageMultTable&) = delete;
  SpatiallyVaryingFilterImageMultTable& operator=(const SpatiallyVaryingFilterImageMultTable&) = delete;
  ~SpatiallyVaryingFilterImageMultTable() override;

  // Always 50.
  int SupportWidth() const override;

  // "Buffer size mismatch (0033)" when the scale image's size differs from
  // src's, then "Buffer size mismatch (0010)" when dst is smaller. Sums are
  // multiplied by the approximate reciprocal of their weight sums. src and dst
  // may be the same image.
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, IThreadStatus& status) const;

 private:
  std::unique_ptr<IFunction> kernel;
  Image<Color1<float>> scale;
};

// A parameter map and a family of kernels: the map (an ImageFunction over the
// whole image in normalised coordinates, (-0.5, -0.5) to (0.5, 0.5)) gives
// every pixel a parameter p, and the family f(p, d) the weight of the tap at
// integer offset d for that parameter. Both passes use the pixel's kernel.
// The family is rasterised at 32 parameters x 64 offsets over its domain and
// read at the nearest sample; each sum is divided by its weight sum. A pixel
// whose parameter lies outside the family's parameter range, or is NaN, is
// not filtered: the horizontal pass passes it through and the vertical pass
// leaves dst as it was there.
class SpatiallyVaryingFilterImageDualFn : public virtual ISpatialSupport {
 public:
  // Clones both functions; they are checked when the filter is applied.
  SpatiallyVaryingFilterImageDualFn(const IFunction2D& parameterMap, const IFunction2D& kernelFamily);
  SpatiallyVaryingFilterImageDualFn(const SpatiallyVaryingFilterImageDualFn&) = delete;
  SpatiallyVaryingFilterImageDualFn& operator=(const SpatiallyVaryingFilterImageDualFn&) = delete;
  ~SpatiallyVaryingFilterImageDualFn() override;

  // The number of integer offsets of the family (its second axis): the
  // footprint of each pass.
  int SupportWidth() const override;

  // "Invalid filter setting (0028)" unless the parameter map is an
  // ImageFunction, "Invalid filter setting (0029)" unless its domain is
  // exactly (-0.5, -0.5, 1, 1), then "Buffer size mismatch (0010)" when dst
  // is smaller than src. src and dst may be the same image.
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, IThreadStatus& status) const;

 private:
  std::unique_ptr<IFunction2D> parameterMap;
  std::unique_ptr<IFunction2D> kernelFamily;
};

}  // namespace LFE
