#include "lfe/filters/scale_signal.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lfe/filters/gaussian_filter.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace {

// floor(v) limited to [0, count - 1] in float first, so that positions past
// the source (or NaN, which gives 0) never become an index outside it.
int SourceIndex(float v, int count) {
  const float f = std::floor(v);
  if (!(f > 0.0f)) return 0;
  if (!(f < static_cast<float>(count - 1))) return count - 1;
  return static_cast<int>(f);
}

}  // namespace

ScaleSignal::ScaleSignal(bool smooth) : smooth(smooth) {}

void ScaleSignal::operator()(const Image<Color1<float>>& src, const RectangleF& region, Image<Color1<float>>& dst,
                             IThreadStatus& status) const {
  if (src.Width() <= 0 || src.Height() <= 0) Throw(Msg::kBufferSizeMismatch0010);
  const int width = dst.Width();
  const int height = dst.Height();
  if (width <= 0 || height <= 0) return;
  const float sx = region.Width() / static_cast<float>(width);
  const float sy = region.Height() / static_cast<float>(height);

  // The source column of every destination column, once.
  std::vector<int> columns(static_cast<size_t>(width));
  for (int j = 0; j < width; ++j) {
    columns[j] = SourceIndex((static_cast<float>(j) + 0.5f) * sx + region.StartX(), src.Width());
  }
  for (int i = 0; i < height; ++i) {
    const Color1<float>* in = src.Row(SourceIndex((static_cast<float>(i) + 0.5f) * sy + region.StartY(), src.Height()));
    Color1<float>* out = dst.Row(i);
    for (int j = 0; j < width; ++j) out[j] = in[columns[j]];
  }

  if (!smooth || !(sx < 1.0f || sy < 1.0f)) return;
  const float g = std::max(1.0f / sx, 1.0f / sy);
  const float sigma = g * 0.3846154f;
  // A region of zero or negative extent has no magnification to hide.
  if (!(sigma > 0.0f && std::isfinite(sigma))) return;
  if (g > 10.0f) {
    const GaussianFilterImage recursive(sigma);
    recursive(dst, dst, status);
  } else {
    SpatiallyFilterImage(GaussianFunction(sigma, 2.6f))(dst, dst, status);
  }
}

void ScaleSignal::operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst, IThreadStatus& status) const {
  (*this)(src, RectangleF(0.0f, 0.0f, static_cast<float>(src.Width()), static_cast<float>(src.Height())), dst, status);
}

}  // namespace LFE
