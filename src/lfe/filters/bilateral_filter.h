#pragma once

#include <cstdint>
#include <memory>

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/interface_bases.h"

namespace LFE {

class BilateralFilter;
class IThreadStatus;

// Edge-preserving filters steered by a BilateralFilter descriptor: a pixel's
// neighbours are weighted by their distance (the spatial kernels) and by how
// much their values differ from its own (the range kernels), so that steps
// larger than the range kernel's reach are not blurred across. Both follow
// the rules of lfe/foundation/spatial_filter.h: const call operators, a
// destination sized by the caller, the status polled once per row of every
// pass (a cancelled call leaves the destination partly written, possibly
// still in YUV), work on the calling thread only; one object may serve
// several threads.

// The iterated separable bilateral filter in YUV (BT.601). Per iteration a
// horizontal and a vertical pass; every tap k of the union of the two spatial
// footprints whose neighbour n lies inside the image weighs n, with d = c - n:
//   Y by rangeY(d.Y) x spatialY(k),
//   U and V by rangeUV(sqrt((d.U^2 + d.V^2) / Q)) x spatialUV(k), with Q the
//     squared diagonal of the U, V range (0.872^2 + 1.23^2),
//   the fourth channel by 1 (a plain mean over the clipped window).
// Both range kernels are read from tables of 4096 intervals over their
// domains (the sample at or below the position); a difference outside a
// range kernel's domain, or NaN, weighs 0. Each weighted sum is multiplied by
// the processor's approximate reciprocal of its weight sum (relative error
// below 1.5 x 2^-12). NaN pixels may spread NaN to their neighbours.
class BilaterallyFilterImage : public virtual ISpatialSupport {
 public:
  // Keeps a clone of the descriptor.
  explicit BilaterallyFilterImage(const BilateralFilter& filter);
  BilaterallyFilterImage(const BilaterallyFilterImage&) = delete;
  BilaterallyFilterImage& operator=(const BilaterallyFilterImage&) = delete;
  ~BilaterallyFilterImage() override;

  // The whole footprint of all iterations: with [s0, e1) the union of the
  // spatial kernels' integer domains, iterations x (e1 - s0 - 1) + 1 (e1 - s0
  // for one iteration, 1 for none, 0 for an empty union), so that tiles grown
  // by half of it join without seams.
  int SupportWidth() const override;

  // RGB (and a fourth channel) in, RGB out; NumIterations() of 0 or less
  // gives the source through YUV and back. src and dst may be the same image;
  // each is walked through its own stride. "Buffer size mismatch (0010)"
  // before anything is written when dst is smaller than src.
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, IThreadStatus& status) const;

 private:
  std::unique_ptr<BilateralFilter> descriptor;
};

// The bilateral grid: every pixel is added to the nearest cell of a coarse
// grid over (y, x, value) with cells sigma_s pixels and sigma_r values apart,
// the grid is blurred with (0.25, 0.5, 0.25) along y, x and the value axis
// (interior cells only), normalised, and each pixel reads the trilinear
// interpolation of the cells around its own position. Its cost does not grow
// with sigma_s. sigma_s and sigma_r are the deviations of the descriptor's
// luminance spatial and range kernels; its chrominance kernels and
// iteration count are not used. Steering values are clamped into
// [rangeMin, rangeMax] (NaN to rangeMin) before they are placed in the grid.
//
// Move-only: a move takes the descriptor and keeps the settings, and a filter
// moved from raises "Invalid filter setting (0097)" when applied, so that no
// silent copy leaves a filter without its descriptor.
class BilaterallyFilterImageLargeKernel : public virtual ISpatialSupport {
 public:
  // Clones the descriptor. Raises "The specified filter type is not
  // supported (0089)" unless both luminance kernels are GaussianFunction
  // objects with a positive, finite deviation. Callers pass the value range
  // 0 to 1.0 or 0 to 1.2.
  BilaterallyFilterImageLargeKernel(const BilateralFilter& filter, float rangeMin, float rangeMax);
  BilaterallyFilterImageLargeKernel(BilaterallyFilterImageLargeKernel&& other) noexcept;
  BilaterallyFilterImageLargeKernel& operator=(BilaterallyFilterImageLargeKernel&& other) noexcept;
  ~BilaterallyFilterImageLargeKernel() override;

  // The tap count of the luminance spatial kernel (2 floor(2.6 sigma_s) + 1
  // for the usual extent), which covers the grid's reach of under 2.5 sigma_s
  // to either side.
  int SupportWidth() const override;

  // Cells along y, x and the value axis for an image of width x height:
  // floor((height - 1) / sigma_s) + 5, floor((width - 1) / sigma_s) + 5 and
  // floor((rangeMax - rangeMin) / sigma_r) + 3, each product truncated
  // toward zero (a negative or NaN one counts as 0) and computed in 64 bits.
  struct GridSize {
    std::int64_t height;
    std::int64_t width;
    std::int64_t depth;
  };
  GridSize GridSizeFor(int width, int height) const;

  // Colour: src goes to YUV, Y steers the averaging of Y, U and V, and the
  // result comes back to RGB; the fourth channel of dst receives the
  // interpolated normalised count (close to 1 where the grid holds data).
  // src and dst may be the same image.
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, IThreadStatus& status) const;
  // Single channel: the values steer themselves.
  void operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst, IThreadStatus& status) const;
  // Cross bilateral: values of src averaged with weights steered by guide at
  // the same pixels; the grid is sized from src.
  void operator()(const Image<Color1<float>>& src, const Image<Color1<float>>& guide, Image<Color1<float>>& dst,
                  IThreadStatus& status) const;
  // All three raise, before anything is written: "Invalid filter setting
  // (0097)" for a filter moved from; "Buffer size mismatch (0010)" when dst
  // or guide is smaller than src; std::bad_alloc ("bad allocation") when the
  // eight slabs of the grid it keeps (gw x gd cells each; the grid is never
  // held whole) would take 2^31 bytes or more. Each image is walked through
  // its own stride.

 private:
  std::unique_ptr<BilateralFilter> descriptor;
  float sigmaS;
  float sigmaR;
  float rangeMin;
  float rangeMax;
  int supportWidth;
};

}  // namespace LFE
