#pragma once

#include <memory>

#include "lfe/foundation/color.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/interface_bases.h"

namespace LFE {

class IThreadStatus;

// Non-separable two-dimensional filters, following the rules of
// lfe/foundation/spatial_filter.h: the taps are the integer pixels (i, j) of
// the kernel's DomainI, and tap (i, j) weighs the neighbour (x + i, y + j)
// with the kernel's value there. Both check, before anything is written,
// that the destination is at least as large as the source ("Buffer size
// mismatch (0010)"), and poll the status once per row.

// The plain filter: every tap whose neighbour lies inside the image adds
// its weight, and the sum is divided by the weights used (Color1 divides,
// Color2 and Color4 multiply by the reciprocal). The kernel is not checked:
// an empty integer rectangle gives NaN pixels. Source and destination may be
// the same image. Meant for small kernels.
class SpatiallyFilterImage2D : public virtual ISpatialSupport {
 public:
  explicit SpatiallyFilterImage2D(const IFunction2D& kernel);
  SpatiallyFilterImage2D(const SpatiallyFilterImage2D&) = delete;
  SpatiallyFilterImage2D& operator=(const SpatiallyFilterImage2D&) = delete;
  ~SpatiallyFilterImage2D() override;

  // The width of the kernel's integer rectangle (its height is not counted).
  int SupportWidth() const override;

  void operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst, IThreadStatus& status) const;
  void operator()(const Image<Color2<float>>& src, Image<Color2<float>>& dst, IThreadStatus& status) const;
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, IThreadStatus& status) const;
  // Lightness only, through linear luminance, as the Lab overload of
  // SpatiallyFilterImage; the conversions poll once per row too.
  void operator()(const LabImage& src, LabImage& dst, IThreadStatus& status) const;

 private:
  std::unique_ptr<IFunction2D> kernel;
};

// The fast filter for colour images: the kernel rasterised once at 256 x 256
// samples over its float rectangle (ImageFunction), its taps the raster's
// nearest samples at the integers. Border pixels are not renormalised: every
// sum is multiplied by the processor's approximate reciprocal of the sum of
// all taps (relative error below 1.5 x 2^-12), so the image darkens toward
// its edges by the share of the taps that fall outside. Source and
// destination may be the same image.
class SpatiallyFilterImage2DSSE : public virtual ISpatialSupport {
 public:
  explicit SpatiallyFilterImage2DSSE(const IFunction2D& kernel);
  SpatiallyFilterImage2DSSE(const SpatiallyFilterImage2DSSE&) = delete;
  SpatiallyFilterImage2DSSE& operator=(const SpatiallyFilterImage2DSSE&) = delete;
  ~SpatiallyFilterImage2DSSE() override;

  // The larger of the width and the height of the raster's integer
  // rectangle.
  int SupportWidth() const override;

  // All four channels alike. "Invalid filter setting (0027)" unless the
  // integer rectangle has an odd, positive width and height.
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, IThreadStatus& status) const;

  const ImageFunction& Raster() const { return raster; }

 private:
  ImageFunction raster;
};

namespace detail {

// For tests: true runs the two-dimensional filter on the x86-64 baseline
// even where wider vector instructions exist. Not to be called while
// filters run.
void UseBaseline2DKernels(bool useBaseline);

}  // namespace detail

}  // namespace LFE
