#include "lfe/filters/scale_image.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "lfe/foundation/aligned_alloc.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace {

// Samples per kernel table: 1025 positions, spacing (e - s) / 1023.
constexpr int kTableIntervals = 1024;

// v limited to [low, high] in float before it becomes an index; NaN gives
// low.
int ClampToInt(float v, int low, int high) {
  if (!(v > static_cast<float>(low))) return low;
  if (!(v < static_cast<float>(high))) return high;
  return static_cast<int>(v);
}

// The taps of every output position along one axis: the source lines inside
// the image and their weights, compacted, with the weight sum per output.
struct AxisTaps {
  std::vector<int> firstLine;  // per output: the first source line used
  std::vector<int> offset;     // per output, and one more: into weights
  std::vector<float> weights;
  std::vector<float> sums;  // per output: the sum of its weights

  int Count(int o) const { return offset[o + 1] - offset[o]; }
  const float* Weights(int o) const { return weights.data() + offset[o]; }
};

// For output o of `outputs`: the source position F = (o + 0.5) x step +
// origin, the lines n from floor(F + s + 0.5) to floor(F + e + 0.5) - 1
// that lie in [0, lines), each weighing the table sample nearest its offset
// n + 0.5 - F.
AxisTaps BuildTaps(int outputs, int lines, float step, float origin, const RasterFunction& kernel) {
  const float s = kernel.DomainF().Start();
  const float e = kernel.DomainF().End();
  const float spacing = kernel.Spacing();
  const float* table = kernel.RasterPtr();
  AxisTaps taps;
  taps.firstLine.resize(static_cast<size_t>(outputs));
  taps.offset.resize(static_cast<size_t>(outputs) + 1);
  taps.sums.resize(static_cast<size_t>(outputs));
  std::int64_t total = 0;
  auto range = [&](int o, int& first, int& end) {
    const float F = (static_cast<float>(o) + 0.5f) * step + origin;
    first = ClampToInt(std::floor(F + s + 0.5f), 0, lines);
    end = std::max(first, ClampToInt(std::floor(F + e + 0.5f), 0, lines));
    return F;
  };
  for (int o = 0; o < outputs; ++o) {
    int first, end;
    range(o, first, end);
    taps.firstLine[o] = first;
    taps.offset[o] = static_cast<int>(total);
    total += end - first;
    // A rectangle far larger than the source lets every output use every
    // line: the table is bounded like any other block.
    AlignedAlloc::ByteCount(total, sizeof(float));
  }
  taps.offset[outputs] = static_cast<int>(total);
  taps.weights.resize(static_cast<size_t>(total));
  for (int o = 0; o < outputs; ++o) {
    int first, end;
    const float F = range(o, first, end);
    float* w = taps.weights.data() + taps.offset[o];
    float sum = 0;
    for (int n = first; n < end; ++n) {
      const float index = std::floor((static_cast<float>(n) + 0.5f - F - s) / spacing + 0.5f);
      const float weight = table[ClampToInt(index, 0, kTableIntervals)];
      w[n - first] = weight;
      sum += weight;
    }
    taps.sums[o] = sum;
  }
  return taps;
}

// The kernel widened by the shrink ratio r of its axis.
std::unique_ptr<RasterFunction> Kernel(bool catmullRom, float r) {
  if (catmullRom) return std::make_unique<RasterFunction>(CatmullRomSpline(4.0f * r), kTableIntervals);
  return std::make_unique<RasterFunction>(TentFunction(2.0f * r), kTableIntervals);
}

// One output pixel of the horizontal pass over C floats per pixel.
template <int C>
inline void HorizontalPixel(const float* in, const float* w, int count, float sum, float* out) {
  if (count == 0 || sum == 0.0f) {
    for (int c = 0; c < C; ++c) out[c] = 0.0f;
    return;
  }
  if constexpr (C == 4) {
    __m128 acc = _mm_setzero_ps();
    for (int t = 0; t < count; ++t) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w[t]), _mm_loadu_ps(in + 4 * t)));
    _mm_storeu_ps(out, _mm_div_ps(acc, _mm_set1_ps(sum)));
  } else {
    float acc[C] = {};
    for (int t = 0; t < count; ++t) {
      for (int c = 0; c < C; ++c) acc[c] += w[t] * in[C * t + c];
    }
    for (int c = 0; c < C; ++c) out[c] = acc[c] / sum;
  }
}

template <class T>
void Scale(bool catmullRom, const Image<T>& src, const RectangleF& from, Image<T>& dst, IThreadStatus& status) {
  constexpr int C = static_cast<int>(sizeof(T) / sizeof(float));
  const int ws = src.Width();
  const int hs = src.Height();
  const int wd = dst.Width();
  const int hd = dst.Height();
  if (wd <= 0 || hd <= 0) return;
  const float fw = from.Width();
  const float fh = from.Height();
  const float rx = fw > static_cast<float>(wd) ? fw / static_cast<float>(wd) : 1.0f;
  const float ry = fh > static_cast<float>(hd) ? fh / static_cast<float>(hd) : 1.0f;
  const std::unique_ptr<RasterFunction> vertical = Kernel(catmullRom, ry);
  const std::unique_ptr<RasterFunction> horizontal = Kernel(catmullRom, rx);
  const AxisTaps rows = BuildTaps(hd, hs, fh / static_cast<float>(hd), from.StartY(), *vertical);
  const AxisTaps columns = BuildTaps(wd, ws, fw / static_cast<float>(wd), from.StartX(), *horizontal);

  // Vertical pass: whole rows of the source combined into rows of the
  // temporary.
  Image<T> temporary(std::max(ws, 0), hd);
  std::vector<const float*> lines;
  for (int j = 0; j < hd; ++j) {
    status.CheckCanceled();
    float* out = reinterpret_cast<float*>(temporary.Row(j));
    const int count = rows.Count(j);
    if (ws <= 0) continue;
    if (count == 0 || rows.sums[j] == 0.0f) {
      std::fill(out, out + C * ws, 0.0f);
      continue;
    }
    lines.resize(static_cast<size_t>(count));
    for (int t = 0; t < count; ++t) lines[t] = reinterpret_cast<const float*>(src.Row(rows.firstLine[j] + t));
    detail::CombineRows(lines.data(), rows.Weights(j), count, out, C * ws, rows.sums[j], true);
  }

  // Horizontal pass: each output pixel from its own columns.
  for (int j = 0; j < hd; ++j) {
    status.CheckCanceled();
    const float* in = reinterpret_cast<const float*>(temporary.Row(j));
    float* out = reinterpret_cast<float*>(dst.Row(j));
    for (int k = 0; k < wd; ++k) {
      HorizontalPixel<C>(in + C * columns.firstLine[k], columns.Weights(k), columns.Count(k), columns.sums[k],
                         out + C * k);
    }
  }
}

RectangleF Whole(const SizeI& size) {
  return RectangleF(0.0f, 0.0f, static_cast<float>(size.width), static_cast<float>(size.height));
}

}  // namespace

ScaleImage::ScaleImage(bool catmullRom) : catmullRom(catmullRom) {}

void ScaleImage::operator()(const Image<Color1<float>>& src, const RectangleF& from, Image<Color1<float>>& dst,
                            IThreadStatus& status) const {
  Scale(catmullRom, src, from, dst, status);
}
void ScaleImage::operator()(const Image<Color2<float>>& src, const RectangleF& from, Image<Color2<float>>& dst,
                            IThreadStatus& status) const {
  Scale(catmullRom, src, from, dst, status);
}
void ScaleImage::operator()(const Image<Color4<float>>& src, const RectangleF& from, Image<Color4<float>>& dst,
                            IThreadStatus& status) const {
  Scale(catmullRom, src, from, dst, status);
}
void ScaleImage::operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst, IThreadStatus& status) const {
  Scale(catmullRom, src, Whole(src.Size()), dst, status);
}
void ScaleImage::operator()(const Image<Color2<float>>& src, Image<Color2<float>>& dst, IThreadStatus& status) const {
  Scale(catmullRom, src, Whole(src.Size()), dst, status);
}
void ScaleImage::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, IThreadStatus& status) const {
  Scale(catmullRom, src, Whole(src.Size()), dst, status);
}

}  // namespace LFE
