#pragma once

#include <functional>
#include <memory>

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/interface_bases.h"

namespace LFE {

class IFunction;
class IThreadStatus;

// The rules every image filter of the engine keeps:
// - A filter is a function object: the constructor takes the settings, a
//   const call operator per pixel type filters a source into a destination
//   that the caller sized like the source, polling the status once per row
//   of every pass. A cancelled call leaves the destination partly written.
//   A filter keeps no per-call state, so several threads may share one.
// - A one-dimensional kernel is an IFunction whose taps are the integers of
//   its DomainI; tap k weighs the neighbour at x + k (correlation, not
//   mirrored). Kernels need not be normalised nor symmetric.
// - Borders are renormalised: only taps whose neighbour lies inside the
//   image are used, and the sum is divided by exactly their weights. No pixel
//   outside the image is read or invented.
// - Source and destination may be the same image.
// - Filters with a bounded footprint report it through ISpatialSupport.

// The separable filter: the horizontal kernel along rows into a temporary
// image, then the vertical kernel along columns into the destination. Both
// kernels need an odd, positive number of taps.
class SpatiallyFilterImage : public virtual ISpatialSupport {
 public:
  // The same kernel along both axes.
  explicit SpatiallyFilterImage(const IFunction& kernel);
  SpatiallyFilterImage(const IFunction& horizontal, const IFunction& vertical);
  SpatiallyFilterImage(const SpatiallyFilterImage&) = delete;
  SpatiallyFilterImage& operator=(const SpatiallyFilterImage&) = delete;
  ~SpatiallyFilterImage() override;

  // The larger of the two kernels' tap counts (a non-positive count as 0).
  int SupportWidth() const override;

  // Channel by channel. Throws "Invalid filter setting (0097)" (Color1,
  // Color2) or "Invalid filter setting (0096)" (Color4) for an even or
  // non-positive tap count, and "Buffer size mismatch (0010)" for a
  // destination smaller than the source, before touching the destination.
  // Two one-tap kernels copy the source (nothing to do in place). Color1
  // divides each sum by its weight sum; Color2 and Color4 multiply by the
  // reciprocal of the weight sum.
  void operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst, IThreadStatus& status) const;
  void operator()(const Image<Color2<float>>& src, Image<Color2<float>>& dst, IThreadStatus& status) const;
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, IThreadStatus& status) const;
  // Lightness only: channel 0 (L* from 0 to 100) goes to linear luminance,
  // is filtered as Color1 and comes back as L*; channels 1 to 3 of the
  // destination hold the source's (a copy when the images differ). The kernel
  // and the destination's size are checked, as for Color1, before anything is
  // written.
  void operator()(const LabImage& src, LabImage& dst, IThreadStatus& status) const;

 private:
  std::unique_ptr<IFunction> horizontal;
  std::unique_ptr<IFunction> vertical;
};

namespace detail {

// The lightness filtering of the Lab overloads: copies src into dst unless
// they share their pixels, turns L* into linear luminance (polling once per
// row), lets `filterLuminance` filter that single-channel image in place, and
// writes the result back into channel 0 of dst as L* (polling once per row).
// Raises "Buffer size mismatch (0010)" first when dst is smaller than src.
void FilterLabLightness(const LabImage& src, LabImage& dst, IThreadStatus& status,
                        const std::function<void(Image<Color1<float>>&)>& filterLuminance);

// The row kernel of the separable filter, for other filters that combine
// whole rows: out[i] = (sum over t < count of w[t] rows[t][i]) / norm when
// `divide`, else times norm, for i = 0 ... n - 1. The sum runs in tap order
// with the best vector instructions the processor has. A count of 0 or less
// writes NaN.
void CombineRows(const float* const* rows, const float* w, int count, float* out, int n, float norm, bool divide);

// For tests: UseBaselineKernels (vector_kernels.h) under the name the filter
// tests have always used; it switches every kernel of the foundation.
void UseBaselineRowKernels(bool useBaseline);

}  // namespace detail

}  // namespace LFE
