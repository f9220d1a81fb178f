#include "lfe/filters/depth_aware_filter.h"

#include <algorithm>
#include <vector>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

DepthAwareSpatiallyFilterImage::DepthAwareSpatiallyFilterImage(const IFunction& kernel)
    : horizontal(kernel.Clone()), vertical(kernel.Clone()) {}

DepthAwareSpatiallyFilterImage::DepthAwareSpatiallyFilterImage(const IFunction& horizontal, const IFunction& vertical)
    : horizontal(horizontal.Clone()), vertical(vertical.Clone()) {}

DepthAwareSpatiallyFilterImage::~DepthAwareSpatiallyFilterImage() = default;

int DepthAwareSpatiallyFilterImage::SupportWidth() const {
  return std::max({0, horizontal->DomainI().Width(), vertical->DomainI().Width()});
}

void DepthAwareSpatiallyFilterImage::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                                const Image<Color1<float>>& focus, const Image<Color1<float>>& depth,
                                                float lambda, IThreadStatus& status) const {
  const SpanI hd = horizontal->DomainI();
  const SpanI vd = vertical->DomainI();
  if (hd.Width() <= 0 || hd.Width() % 2 == 0 || vd.Width() <= 0 || vd.Width() % 2 == 0) {
    Throw(Msg::kInvalidFilterSetting0026);
  }
  const int width = src.Width();
  const int height = src.Height();
  // The maps are read at every pixel of the source, the destination written
  // there.
  for (const SizeI size : {dst.Size(), focus.Size(), depth.Size()}) {
    if (size.width < width || size.height < height) Throw(Msg::kBufferSizeMismatch0010);
  }
  if (hd.Width() == 1 && vd.Width() == 1) {
    if (src.SharedBuf() != dst.SharedBuf()) src.CopyTo(src.Rect(), dst, src.Rect(), status);
    return;
  }
  const RasterFunctionI h(*horizontal, 0, 0);
  const RasterFunctionI v(*vertical, 0, 0);

  // Whether the colour of pixel (x, y) may spread, and whether a neighbour
  // counts with its own colour: the per-pixel tests, read once per pixel.
  auto unrestricted = [&](int x, int y) {
    return src(x, y)[3] < coverageThreshold || focus(x, y).v >= centerFocusThreshold || !(depth(x, y).v > lambda);
  };
  auto neighbourUsable = [&](int nx, int ny, float centreDepth) {
    return focus(nx, ny).v < neighborFocusThreshold || depth(nx, ny).v >= centreDepth - kDepthMargin;
  };

  // One pass from `in` into `out` along x (dx = 1) or y (dy = 1). The
  // vertical pass writes row y after its last read of the caller's src at
  // row y, so filtering in place is safe.
  auto pass = [&](const Image<Color4<float>>& in, Image<Color4<float>>& out, const RasterFunctionI& taps, int dx,
                  int dy) {
    const int first = taps.DomainStart();
    const int last = first + taps.Length();
    const float* weights = taps.RasterPtr();
    for (int y = 0; y < height; ++y) {
      status.CheckCanceled();
      for (int x = 0; x < width; ++x) {
        const int along = dx != 0 ? x : y;
        const int extent = dx != 0 ? width : height;
        const int from = std::max(first, -along);
        const int to = std::min(last, extent - along);
        const bool free = unrestricted(x, y);
        const float centreDepth = depth(x, y).v;
        const Color4<float> own = in(x, y);
        Color4<float> sum(0.0f, 0.0f, 0.0f, 0.0f);
        float weightSum = 0;
        for (int k = from; k < to; ++k) {
          const int nx = x + k * dx;
          const int ny = y + k * dy;
          const float w = weights[k - first];
          weightSum += w;
          sum += (free || neighbourUsable(nx, ny, centreDepth) ? in(nx, ny) : own) * w;
        }
        out(x, y) = sum * (1.0f / weightSum);
      }
    }
  };
  Image<Color4<float>> temporary(width, height);
  pass(src, temporary, h, 1, 0);
  pass(temporary, dst, v, 0, 1);
}

}  // namespace LFE
