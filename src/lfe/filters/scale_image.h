#pragma once

#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"

namespace LFE {

class IThreadStatus;

// Resamples a rectangle of a source image (in source pixels, fractional
// values allowed) onto the whole of a destination of any size, separably:
// along columns into a temporary image of the source's width, then along
// rows. Pixel n has its centre at n + 0.5. The kernel is a Catmull-Rom cubic
// or a tent; along an axis where the image shrinks by r > 1 it is widened by
// r, so that shrinking averages instead of skipping pixels. Each kernel is
// looked up in a table of 1025 samples at the nearest sample; taps outside
// the source are skipped and the weights used renormalise the sum (an exact
// division). A pixel with no tap of non-zero weight sum inside the source
// becomes 0. The status is polled at the start of every output row of both
// passes. Immutable.
class ScaleImage {
 public:
  explicit ScaleImage(bool catmullRom);

  // `from` = (x, y, width, height) of src onto all of dst, whose size the
  // caller sets; neither is checked. src and dst may be the same image (the
  // source is read whole before the destination is written).
  void operator()(const Image<Color1<float>>& src, const RectangleF& from, Image<Color1<float>>& dst,
                  IThreadStatus& status) const;
  void operator()(const Image<Color2<float>>& src, const RectangleF& from, Image<Color2<float>>& dst,
                  IThreadStatus& status) const;
  void operator()(const Image<Color4<float>>& src, const RectangleF& from, Image<Color4<float>>& dst,
                  IThreadStatus& status) const;
  // The whole source.
  void operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst, IThreadStatus& status) const;
  void operator()(const Image<Color2<float>>& src, Image<Color2<float>>& dst, IThreadStatus& status) const;
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, IThreadStatus& status) const;

  bool CatmullRom() const { return catmullRom; }

 private:
  bool catmullRom;
};

}  // namespace LFE
