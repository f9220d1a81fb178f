#include "lfe/filters/spatially_varying_filter.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lfe/filters/filter_support.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/vector_kernels.h"

namespace LFE {

namespace {

using Taps = SpatiallyVaryingFilterImageIndexTable::Taps;

// The taps of kernel k at position p of a line of `length` pixels, clipped
// to the line: `n` weights from w for the pixels from `from`, and their sum
// (the kernel's own sum, in the same order, when nothing is clipped).
struct Clipped {
  int from;
  int n;
  const float* w;
  float sum;
};

inline Clipped Clip(const Taps& k, int p, int length) {
  const int start = p + k.first;
  const int from = std::max(0, start);
  const int to = std::min(length, start + k.count);
  Clipped c{from, std::max(0, to - from), k.weights + (from - start), k.sum};
  if (from != start || to != start + k.count) {
    float sum = 0;
    for (int t = 0; t < c.n; ++t) sum += c.w[t];
    c.sum = sum;
  }
  return c;
}

// One output row of either pass. Pixel x uses the kernel taps[index[x]]; its
// taps are pixels x + d of the row `in` (horizontal pass) or pixel x of the
// rows y + d (vertical pass, rows[t] holding image row t, `line` the image
// height). The horizontal pass clips along the row, the vertical one along
// the column.
template <class T>
struct RowPass {
  const unsigned short* index;
  const Taps* taps;
  int width;
  const T* in;            // horizontal: the source row
  const T* const* rows;   // vertical: the intermediate rows, by image row
  int y;                  // vertical: the output row
  int height;             // vertical: the image height
  T* out;
};

void HorizontalBaseline(const RowPass<Color4<float>>& r) {
  for (int x = 0; x < r.width; ++x) {
    const Clipped c = Clip(r.taps[r.index[x]], x, r.width);
    const float* in = &r.in[c.from][0];
    __m128 acc = _mm_setzero_ps();
    for (int t = 0; t < c.n; ++t) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(c.w[t]), _mm_loadu_ps(in + 4 * t)));
    _mm_storeu_ps(&r.out[x][0], _mm_mul_ps(acc, _mm_rcp_ps(_mm_set1_ps(c.sum))));
  }
}

void VerticalBaseline(const RowPass<Color4<float>>& r) {
  for (int x = 0; x < r.width; ++x) {
    const Clipped c = Clip(r.taps[r.index[x]], r.y, r.height);
    __m128 acc = _mm_setzero_ps();
    for (int t = 0; t < c.n; ++t) {
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(c.w[t]), _mm_loadu_ps(&r.rows[c.from + t][x][0])));
    }
    _mm_storeu_ps(&r.out[x][0], _mm_mul_ps(acc, _mm_rcp_ps(_mm_set1_ps(c.sum))));
  }
}

// The same sums with fused multiply-adds. Runs of 2 V neighbouring pixels
// that use the same kernel share V 256-bit vectors (two pixels each): along
// the row when all their taps lie inside it, down the columns always (their
// taps are clipped alike). Even and odd taps go to separate sums, so that 2 V
// chains of multiply-adds run at once. Other pixels go one by one. at(t) is
// the address of the first pixel's tap t.
template <int V, class At>
__attribute__((target("avx2,fma"), always_inline)) inline void PixelRun(At at, const float* w, int n, float sum, float* out) {
  __m256 even[V];
  __m256 odd[V];
#pragma GCC unroll 4
  for (int v = 0; v < V; ++v) even[v] = odd[v] = _mm256_setzero_ps();
  int t = 0;
  for (; t + 2 <= n; t += 2) {
    const __m256 w0 = _mm256_broadcast_ss(w + t);
    const __m256 w1 = _mm256_broadcast_ss(w + t + 1);
    const float* p0 = at(t);
    const float* p1 = at(t + 1);
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
      even[v] = _mm256_fmadd_ps(w0, _mm256_loadu_ps(p0 + 8 * v), even[v]);
      odd[v] = _mm256_fmadd_ps(w1, _mm256_loadu_ps(p1 + 8 * v), odd[v]);
    }
  }
  if (t < n) {
    const __m256 w0 = _mm256_broadcast_ss(w + t);
    const float* p0 = at(t);
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) even[v] = _mm256_fmadd_ps(w0, _mm256_loadu_ps(p0 + 8 * v), even[v]);
  }
  const __m256 rcp = _mm256_rcp_ps(_mm256_set1_ps(sum));
#pragma GCC unroll 4
  for (int v = 0; v < V; ++v) _mm256_storeu_ps(out + 8 * v, _mm256_mul_ps(_mm256_add_ps(even[v], odd[v]), rcp));
}

template <class At>
__attribute__((target("avx2,fma"))) inline void OnePixel(At at, const Clipped& c, float* out) {
  __m128 acc = _mm_setzero_ps();
  for (int t = 0; t < c.n; ++t) acc = _mm_fmadd_ps(_mm_broadcast_ss(c.w + t), _mm_loadu_ps(at(t)), acc);
  _mm_storeu_ps(out, _mm_mul_ps(acc, _mm_rcp_ps(_mm_set1_ps(c.sum))));
}

// How many of the pixels from x on (up to `most`) use the kernel of x.
inline int RunLength(const unsigned short* index, int x, int width, int most) {
  const int end = std::min(width, x + most);
  int n = 1;
  while (x + n < end && index[x + n] == index[x]) ++n;
  return n;
}

__attribute__((target("avx2,fma"))) void HorizontalAvx2(const RowPass<Color4<float>>& r) {
  const float* in = &r.in[0][0];
  int x = 0;
  while (x < r.width) {
    const Taps& k = r.taps[r.index[x]];
    const int run = RunLength(r.index, x, r.width, 8);
    const bool inside = x + k.first >= 0;
    const float* base = in + 4 * (x + k.first);
    const auto at = [base](int t) { return base + 4 * t; };
    if (run == 8 && inside && x + 7 + k.first + k.count <= r.width) {
      PixelRun<4>(at, k.weights, k.count, k.sum, &r.out[x][0]);
      x += 8;
    } else if (run >= 4 && inside && x + 3 + k.first + k.count <= r.width) {
      PixelRun<2>(at, k.weights, k.count, k.sum, &r.out[x][0]);
      x += 4;
    } else {
      const Clipped c = Clip(k, x, r.width);
      const float* from = in + 4 * c.from;
      OnePixel([from](int t) { return from + 4 * t; }, c, &r.out[x][0]);
      ++x;
    }
  }
}

__attribute__((target("avx2,fma"))) void VerticalAvx2(const RowPass<Color4<float>>& r) {
  int x = 0;
  while (x < r.width) {
    const Clipped c = Clip(r.taps[r.index[x]], r.y, r.height);
    const Color4<float>* const* tapRows = r.rows + c.from;
    const auto at = [tapRows, x](int t) { return &tapRows[t][x][0]; };
    const int run = RunLength(r.index, x, r.width, 8);
    if (run == 8) {
      PixelRun<4>(at, c.w, c.n, c.sum, &r.out[x][0]);
      x += 8;
    } else if (run >= 4) {
      PixelRun<2>(at, c.w, c.n, c.sum, &r.out[x][0]);
      x += 4;
    } else {
      OnePixel(at, c, &r.out[x][0]);
      ++x;
    }
  }
}

// The single-channel passes: exact division, the taps summed in four
// interleaved partial sums.
inline float Sum4(const Clipped& c, const Color1<float>* in) {
  float s[4] = {0, 0, 0, 0};
  int t = 0;
  for (; t + 4 <= c.n; t += 4) {
    for (int l = 0; l < 4; ++l) s[l] += c.w[t + l] * in[t + l].v;
  }
  for (; t < c.n; ++t) s[0] += c.w[t] * in[t].v;
  return ((s[0] + s[1]) + (s[2] + s[3])) / c.sum;
}

void Horizontal1(const RowPass<Color1<float>>& r) {
  for (int x = 0; x < r.width; ++x) {
    const Clipped c = Clip(r.taps[r.index[x]], x, r.width);
    r.out[x].v = Sum4(c, r.in + c.from);
  }
}

void Vertical1(const RowPass<Color1<float>>& r) {
  for (int x = 0; x < r.width; ++x) {
    const Clipped c = Clip(r.taps[r.index[x]], r.y, r.height);
    float s[4] = {0, 0, 0, 0};
    int t = 0;
    for (; t + 4 <= c.n; t += 4) {
      for (int l = 0; l < 4; ++l) s[l] += c.w[t + l] * r.rows[c.from + t + l][x].v;
    }
    for (; t < c.n; ++t) s[0] += c.w[t] * r.rows[c.from + t][x].v;
    r.out[x].v = ((s[0] + s[1]) + (s[2] + s[3])) / c.sum;
  }
}

std::vector<std::shared_ptr<RasterFunctionI>> Tabulate(const SpatiallyVaryingFilterImageIndexTable::KernelList& list) {
  std::vector<std::shared_ptr<RasterFunctionI>> tables;
  tables.reserve(list.size());
  for (const std::shared_ptr<IFunction>& kernel : list) {
    if (!kernel) Throw(Msg::kInvalidFilterSetting0097);
    tables.push_back(std::make_shared<RasterFunctionI>(*kernel, 0, 0));
  }
  return tables;
}

std::vector<Taps> TapsOf(const std::vector<std::shared_ptr<RasterFunctionI>>& tables) {
  std::vector<Taps> taps;
  taps.reserve(tables.size());
  for (const std::shared_ptr<RasterFunctionI>& t : tables) {
    const int count = std::max(0, t->Length());
    float sum = 0;
    for (int i = 0; i < count; ++i) sum += t->RasterPtr()[i];
    taps.push_back(Taps{t->DomainStart(), count, t->RasterPtr(), sum});
  }
  return taps;
}

// A dense copy of the caller's index image whose every value names an entry
// of both lists.
Image<Color1<unsigned short>> CopyIndex(const Image<Color1<unsigned short>>& index, size_t entries,
                                        IThreadStatus& status) {
  Image<Color1<unsigned short>> copy(index.Width(), index.Height());
  for (int y = 0; y < index.Height(); ++y) {
    status.CheckCanceled();
    const Color1<unsigned short>* in = index.Row(y);
    Color1<unsigned short>* out = copy.Row(y);
    for (int x = 0; x < index.Width(); ++x) {
      if (in[x].v >= entries) Throw(Msg::kInvalidFilterSetting0097);
      out[x] = in[x];
    }
  }
  return copy;
}

using detail::CheckCovers;

template <class T, class U>
bool SameSize(const Image<T>& a, const Image<U>& b) {
  return a.Width() == b.Width() && a.Height() == b.Height();
}

// Both passes of the index table over pixels of type T. The horizontal pass
// runs ahead of the vertical one only as far as the vertical kernels reach,
// into a ring of rows (image row t at t modulo ringRows), so that the
// intermediate stays in the cache and no image-sized block is touched anew
// on every call. The vertical pass writes dst row y only after the source
// row y has been read, so src and dst may be the same image.
template <class T>
void IndexTablePasses(const Image<T>& src, Image<T>& dst, const Image<Color1<unsigned short>>& index,
                      const std::vector<Taps>& horizontal, const std::vector<Taps>& vertical,
                      void (*horizontalRow)(const RowPass<T>&), void (*verticalRow)(const RowPass<T>&),
                      IThreadStatus& status) {
  const int width = src.Width();
  const int height = src.Height();
  if (width <= 0 || height <= 0) return;
  // The rows any vertical kernel reaches, relative to the output row.
  int reachUp = 0;
  int reachDown = 1;
  for (const Taps& t : vertical) {
    if (t.count <= 0) continue;
    reachUp = std::min(reachUp, std::max(t.first, -height));
    reachDown = std::max(reachDown, std::min(t.first + t.count, height));
  }
  const int ringRows = std::min(height, reachDown - reachUp);
  Image<T> ring(width, ringRows);
  std::vector<const T*> rows(static_cast<size_t>(height));
  int filtered = 0;
  for (int y = 0; y < height; ++y) {
    const int needed = std::min(height, y + reachDown);
    while (filtered < needed) {
      status.CheckCanceled();
      T* out = ring.Row(filtered % ringRows);
      horizontalRow(RowPass<T>{&index.Row(filtered)->v, horizontal.data(), width, src.Row(filtered), nullptr, 0, 0,
                               out});
      rows[filtered] = out;
      ++filtered;
    }
    status.CheckCanceled();
    verticalRow(RowPass<T>{&index.Row(y)->v, vertical.data(), width, nullptr, rows.data(), y, height, dst.Row(y)});
  }
}

}  // namespace

SpatiallyVaryingFilterImageIndexTable::SpatiallyVaryingFilterImageIndexTable(const KernelList& kernels,
                                                                             const Image<Color1<unsigned short>>& index,
                                                                             IThreadStatus& status)
    : SpatiallyVaryingFilterImageIndexTable(kernels, kernels, index, status) {}

SpatiallyVaryingFilterImageIndexTable::SpatiallyVaryingFilterImageIndexTable(const KernelList& horizontalKernels,
                                                                             const KernelList& verticalKernels,
                                                                             const Image<Color1<unsigned short>>& index,
                                                                             IThreadStatus& status)
    : horizontal(Tabulate(horizontalKernels)),
      vertical(Tabulate(verticalKernels)),
      horizontalTaps(TapsOf(horizontal)),
      verticalTaps(TapsOf(vertical)),
      index(CopyIndex(index, std::min(horizontal.size(), vertical.size()), status)) {}

SpatiallyVaryingFilterImageIndexTable::~SpatiallyVaryingFilterImageIndexTable() = default;

int SpatiallyVaryingFilterImageIndexTable::SupportWidth() const {
  int widest = 0;
  for (const Taps& t : horizontalTaps) widest = std::max(widest, t.count);
  for (const Taps& t : verticalTaps) widest = std::max(widest, t.count);
  return widest;
}

void SpatiallyVaryingFilterImageIndexTable::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                                       IThreadStatus& status) const {
  if (!SameSize(index, src)) Throw(Msg::kBufferSizeMismatch0030);
  CheckCovers(src, dst);
  const bool avx2 = detail::KernelsMayUseAvx2Fma();
  IndexTablePasses<Color4<float>>(src, dst, index, horizontalTaps, verticalTaps,
                                  avx2 ? HorizontalAvx2 : HorizontalBaseline, avx2 ? VerticalAvx2 : VerticalBaseline,
                                  status);
}

void SpatiallyVaryingFilterImageIndexTable::operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst,
                                                       IThreadStatus& status) const {
  if (!SameSize(index, src)) Throw(Msg::kBufferSizeMismatch0030);
  CheckCovers(src, dst);
  IndexTablePasses<Color1<float>>(src, dst, index, horizontalTaps, verticalTaps, Horizontal1, Vertical1, status);
}

void SpatiallyVaryingFilterImageIndexTable::operator()(const LabImage& src, LabImage&, IThreadStatus&) const {
  if (!SameSize(index, src)) Throw(Msg::kBufferSizeMismatch0031);
  Throw(Msg::kInvalidColorType0032);
}

namespace {

constexpr int kMultTableIntervals = 4096;

// The mult table's pass over one line: pixel x (of `length`) stretched by
// scale[x * scaleStep], written to out[x * outStep] when the fourth channel of
// the result is greater than 0.
void MultTableLine(const Color4<float>* line, int length, const float* scale, std::ptrdiff_t scaleStep,
                   const RasterFunction& table, Color4<float>* out, std::ptrdiff_t outStep) {
  const float start = table.DomainStart();
  const float end = table.DomainF().End();
  const float* samples = table.RasterPtr();
  const float invSpacing = 1.0f / table.Spacing();
  const float top = static_cast<float>(kMultTableIntervals);  // the last sample's index
  const float limit = static_cast<float>(length) + 1.0f;
  for (int x = 0; x < length; ++x) {
    const float s = scale[x * scaleStep];
    if (!(s > 0.0f) || !std::isfinite(s)) continue;  // no taps
    const float fx = static_cast<float>(x);
    // Limited in float before truncating toward zero, so that no stretch
    // turns into an out-of-range integer.
    const float lo = std::clamp(fx + start * s, -1.0f, limit);
    const float hi = std::clamp(fx + end * s + 1.0f, -1.0f, limit);
    const int from = std::max(0, static_cast<int>(lo));
    const int to = std::min(length, static_cast<int>(hi));
    const float inv = 1.0f / s;
    __m128 acc = _mm_setzero_ps();
    float weights = 0;
    for (int t = from; t < to; ++t) {
      const float u = static_cast<float>(t - x) * inv;
      const float i = std::floor((u - start) * invSpacing + 0.5f);
      const float w = samples[!(i >= 0.0f) ? 0 : (i > top ? kMultTableIntervals : static_cast<int>(i))];
      weights += w;
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w), _mm_loadu_ps(&line[t][0])));
    }
    alignas(16) float result[4];
    _mm_store_ps(result, _mm_mul_ps(acc, _mm_rcp_ps(_mm_set1_ps(weights))));
    if (result[3] > 0.0f) out[x * outStep] = Color4<float>(result[0], result[1], result[2], result[3]);
  }
}

}  // namespace

SpatiallyVaryingFilterImageMultTable::SpatiallyVaryingFilterImageMultTable(const IFunction& kernel,
                                                                           const Image<Color1<float>>& scale,
                                                                           IThreadStatus& status)
    : kernel(kernel.Clone()), scale(scale.Width(), scale.Height()) {
  for (int y = 0; y < scale.Height(); ++y) {
    status.CheckCanceled();
    std::copy(scale.Row(y), scale.Row(y) + scale.Width(), this->scale.Row(y));
  }
}

SpatiallyVaryingFilterImageMultTable::~SpatiallyVaryingFilterImageMultTable() = default;

int SpatiallyVaryingFilterImageMultTable::SupportWidth() const { return 50; }

void SpatiallyVaryingFilterImageMultTable::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                                      IThreadStatus& status) const {
  if (!SameSize(scale, src)) Throw(Msg::kBufferSizeMismatch0033);
  CheckCovers(src, dst);
  const int width = src.Width();
  const int height = src.Height();
  if (width <= 0 || height <= 0) return;
  const RasterFunction table(*kernel, kMultTableIntervals);
  Image<Color4<float>> transposed(height, width);
  transposed.Zero(status);
  for (int y = 0; y < height; ++y) {
    status.CheckCanceled();
    MultTableLine(src.Row(y), width, &scale.Row(y)->v, 1, table, transposed.Row(0) + y, transposed.Stride());
  }
  for (int x = 0; x < width; ++x) {
    status.CheckCanceled();
    MultTableLine(transposed.Row(x), height, &scale.Row(0)[x].v, scale.Stride(), table, dst.Row(0) + x,
                  dst.Stride());
  }
}

namespace {

constexpr int kFamilyParameters = 32;
constexpr int kFamilyOffsets = 64;
constexpr unsigned char kNoKernel = 0xFF;

// floor(v) as an index when it lies in [0, n), -1 otherwise (NaN included).
int IndexIn(float v, int n) {
  const float f = std::floor(v);
  return f >= 0.0f && f < static_cast<float>(n) ? static_cast<int>(f) : -1;
}

}  // namespace

SpatiallyVaryingFilterImageDualFn::SpatiallyVaryingFilterImageDualFn(const IFunction2D& parameterMap,
                                                                     const IFunction2D& kernelFamily)
    : parameterMap(parameterMap.Clone()), kernelFamily(kernelFamily.Clone()) {}

SpatiallyVaryingFilterImageDualFn::~SpatiallyVaryingFilterImageDualFn() = default;

int SpatiallyVaryingFilterImageDualFn::SupportWidth() const { return std::max(0, kernelFamily->DomainI().height); }

void SpatiallyVaryingFilterImageDualFn::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                                   IThreadStatus& status) const {
  const auto* map = dynamic_cast<const ImageFunction*>(parameterMap.get());
  if (map == nullptr) Throw(Msg::kInvalidFilterSetting0028);
  if (!(map->DomainF() == RectangleF::FullNormalizedRectangle())) Throw(Msg::kInvalidFilterSetting0029);
  CheckCovers(src, dst);
  const int width = src.Width();
  const int height = src.Height();
  if (width <= 0 || height <= 0) return;

  // The family at 32 parameters x 64 offsets, and for every integer offset
  // of its domain the raster row that serves it (offsets without one are
  // left out).
  const ImageFunction family(*kernelFamily, SizeI(kFamilyParameters, kFamilyOffsets));
  const RectangleF fd = family.DomainF();
  const Vector2F fs = family.Spacing();
  const RectangleI offsets = kernelFamily->DomainI();
  std::vector<int> taps;
  std::vector<float> weights;  // kFamilyParameters rows of taps.size() weights
  for (int d = offsets.y; d < offsets.y + offsets.height; ++d) {
    const int m = IndexIn((static_cast<float>(d) - fd.y) / fs.y + 0.5f, kFamilyOffsets);
    if (m >= 0) taps.push_back(d);
  }
  weights.resize(taps.size() * kFamilyParameters);
  for (int q = 0; q < kFamilyParameters; ++q) {
    for (size_t j = 0; j < taps.size(); ++j) {
      const int m = IndexIn((static_cast<float>(taps[j]) - fd.y) / fs.y + 0.5f, kFamilyOffsets);
      weights[q * taps.size() + j] = family.Raster()(q, m).v;
    }
  }

  // Every pixel's family column, or kNoKernel: the map read at its nearest
  // raster position (position 0 along an axis one pixel long).
  const Image<Color1<float>>& raster = map->Raster();
  const Vector2F ms = map->Spacing();
  std::vector<unsigned char> column(static_cast<size_t>(width) * height, kNoKernel);
  std::vector<int> mapColumn(width);
  for (int i = 0; i < width; ++i) {
    mapColumn[i] =
        width == 1 ? 0 : IndexIn(static_cast<float>(i) / static_cast<float>(width - 1) / ms.x + 0.5f, raster.Width());
  }
  for (int j = 0; j < height; ++j) {
    const int r =
        height == 1 ? 0 : IndexIn(static_cast<float>(j) / static_cast<float>(height - 1) / ms.y + 0.5f, raster.Height());
    if (r < 0) continue;
    for (int i = 0; i < width; ++i) {
      if (mapColumn[i] < 0) continue;
      const int q = IndexIn((raster(mapColumn[i], r).v - fd.x) / fs.x + 0.5f, kFamilyParameters);
      if (q >= 0) column[static_cast<size_t>(j) * width + i] = static_cast<unsigned char>(q);
    }
  }

  // Pixels without a kernel pass through the intermediate unchanged.
  Image<Color4<float>> intermediate(width, height);
  src.CopyTo(src.Rect(), intermediate, intermediate.Rect(), status);
  for (int pass = 0; pass < 2; ++pass) {
    const Image<Color4<float>>& in = pass == 0 ? src : intermediate;
    Image<Color4<float>>& out = pass == 0 ? intermediate : dst;
    for (int j = 0; j < height; ++j) {
      status.CheckCanceled();
      for (int i = 0; i < width; ++i) {
        const unsigned char q = column[static_cast<size_t>(j) * width + i];
        if (q == kNoKernel) continue;
        const float* w = weights.data() + q * taps.size();
        Color4<float> sum(0.0f, 0.0f, 0.0f, 0.0f);
        float weightSum = 0;
        for (size_t t = 0; t < taps.size(); ++t) {
          const int x = pass == 0 ? i + taps[t] : i;
          const int y = pass == 0 ? j : j + taps[t];
          if (x < 0 || x >= width || y < 0 || y >= height) continue;
          sum += in(x, y) * w[t];
          weightSum += w[t];
        }
        out(i, j) = sum * (1.0f / weightSum);
      }
    }
  }
}

}  // namespace LFE
