#pragma once

#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"

namespace LFE {

class IThreadStatus;

// Resamples a single-channel map (depth, weight, confidence) from a region
// of the source onto the whole destination by nearest sample: destination
// pixel (j, i) takes the source pixel under the centre of its footprint,
// floor((j + 0.5) sx + x) and floor((i + 0.5) sy + y), each index limited
// to the source. With the smoothing flag, a region magnified in either
// direction is then blurred in place to hide the blocks: a Gaussian of sigma
// g / 2.6, g the larger magnification, through the separable filter for
// g <= 10 and through the recursive Gaussian beyond. Only the smoothing
// polls the status. Immutable.
class ScaleSignal {
 public:
  explicit ScaleSignal(bool smooth);

  // `region` = (x, y, width, height) in source pixels onto all of dst, which
  // keeps its size. An empty source raises "Buffer size mismatch (0010)"
  // before anything is written. src and dst must not share pixels.
  void operator()(const Image<Color1<float>>& src, const RectangleF& region, Image<Color1<float>>& dst,
                  IThreadStatus& status) const;
  // The whole source.
  void operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst, IThreadStatus& status) const;

  bool Smooth() const { return smooth; }

 private:
  bool smooth;
};

}  // namespace LFE
