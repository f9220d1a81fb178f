#include "lfe/filters/spatially_varying_filter.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lfe/filters/kernel_choice.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace {

using Taps = SpatiallyVaryingFilterImageIndexTable::Taps;

// Lines filtered together, so that a pass writing its output transposed (or
// back into columns) fills whole cache lines of each output row instead of
// one pixel per row.
constexpr int kBlockLines = 16;

// One pass of the index table over a block of lines: line r (pixel p at
// lines[r][p], `length` pixels) is filtered at each position p with the
// kernel taps[index[r * indexLine + p * indexStep]], and the result goes to
// out[p * outStep + r]. The taps of a pixel are those of its kernel that lie
// on the line; a pixel whose taps all do uses the kernel's precomputed weight
// sum, the same sum in the same order.
struct PassBlock {
  const Color4<float>* const* lines;
  int count;  // lines in the block
  int length;
  const unsigned short* index;
  std::ptrdiff_t indexLine;
  std::ptrdiff_t indexStep;
  const Taps* taps;
  Color4<float>* out;
  std::ptrdiff_t outStep;
};

// The taps of kernel k at position p clipped to the line: offsets into the
// kernel's weights [w, w + n) for the pixels from `from`; `sum` their weight
// sum.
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

void PassBaseline(const PassBlock& b, IThreadStatus& status) {
  for (int r = 0; r < b.count; ++r) status.CheckCanceled();
  for (int p = 0; p < b.length; ++p) {
    Color4<float>* out = b.out + p * b.outStep;
    for (int r = 0; r < b.count; ++r) {
      const Taps& k = b.taps[b.index[r * b.indexLine + p * b.indexStep]];
      const Clipped c = Clip(k, p, b.length);
      const float* in = &b.lines[r][c.from][0];
      __m128 acc = _mm_setzero_ps();
      for (int t = 0; t < c.n; ++t) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(c.w[t]), _mm_loadu_ps(in + 4 * t)));
      _mm_storeu_ps(&out[r][0], _mm_mul_ps(acc, _mm_rcp_ps(_mm_set1_ps(c.sum))));
    }
  }
}

// One pixel of PassAvx2 with its taps clipped to the line.
__attribute__((target("avx2,fma"))) void SingleAvx2(const PassBlock& b, int r, int p) {
  const Taps& k = b.taps[b.index[r * b.indexLine + p * b.indexStep]];
  const Clipped c = Clip(k, p, b.length);
  const float* in = &b.lines[r][c.from][0];
  __m128 acc = _mm_setzero_ps();
  for (int t = 0; t < c.n; ++t) acc = _mm_fmadd_ps(_mm_broadcast_ss(c.w + t), _mm_loadu_ps(in + 4 * t), acc);
  _mm_storeu_ps(&b.out[p * b.outStep + r][0], _mm_mul_ps(acc, _mm_rcp_ps(_mm_set1_ps(c.sum))));
}

// The same sums with fused multiply-adds; two neighbouring pixels of a line
// that use the same kernel with all its taps share one 256-bit vector.
__attribute__((target("avx2,fma"))) void PassAvx2(const PassBlock& b, IThreadStatus& status) {
  for (int r = 0; r < b.count; ++r) status.CheckCanceled();
  for (int p = 0; p < b.length; p += 2) {
    if (p + 1 == b.length) {
      for (int r = 0; r < b.count; ++r) SingleAvx2(b, r, p);
      break;
    }
    for (int r = 0; r < b.count; ++r) {
      const unsigned short i0 = b.index[r * b.indexLine + p * b.indexStep];
      const unsigned short i1 = b.index[r * b.indexLine + (p + 1) * b.indexStep];
      const Taps& k = b.taps[i0];
      if (i0 != i1 || p + k.first < 0 || p + 1 + k.first + k.count > b.length) {
        SingleAvx2(b, r, p);
        SingleAvx2(b, r, p + 1);
        continue;
      }
      const float* in = &b.lines[r][p + k.first][0];
      __m256 acc = _mm256_setzero_ps();
      for (int t = 0; t < k.count; ++t) {
        acc = _mm256_fmadd_ps(_mm256_broadcast_ss(k.weights + t), _mm256_loadu_ps(in + 4 * t), acc);
      }
      const __m256 result = _mm256_mul_ps(acc, _mm256_rcp_ps(_mm256_set1_ps(k.sum)));
      _mm_storeu_ps(&b.out[p * b.outStep + r][0], _mm256_castps256_ps128(result));
      _mm_storeu_ps(&b.out[(p + 1) * b.outStep + r][0], _mm256_extractf128_ps(result, 1));
    }
  }
}

// The single-channel pass: exact division, the taps summed in four interleaved
// partial sums.
struct PassBlock1 {
  const Color1<float>* const* lines;
  int count;
  int length;
  const unsigned short* index;
  std::ptrdiff_t indexLine;
  std::ptrdiff_t indexStep;
  const Taps* taps;
  Color1<float>* out;
  std::ptrdiff_t outStep;
};

void Pass1(const PassBlock1& b, IThreadStatus& status) {
  for (int r = 0; r < b.count; ++r) status.CheckCanceled();
  for (int p = 0; p < b.length; ++p) {
    Color1<float>* out = b.out + p * b.outStep;
    for (int r = 0; r < b.count; ++r) {
      const Taps& k = b.taps[b.index[r * b.indexLine + p * b.indexStep]];
      const Clipped c = Clip(k, p, b.length);
      const Color1<float>* in = b.lines[r] + c.from;
      float s[4] = {0, 0, 0, 0};
      int t = 0;
      for (; t + 4 <= c.n; t += 4) {
        for (int l = 0; l < 4; ++l) s[l] += c.w[t + l] * in[t + l].v;
      }
      for (; t < c.n; ++t) s[0] += c.w[t] * in[t].v;
      out[r].v = ((s[0] + s[1]) + (s[2] + s[3])) / c.sum;
    }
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

template <class T>
void CheckCovers(const Image<T>& src, const Image<T>& dst) {
  if (dst.Width() < src.Width() || dst.Height() < src.Height()) Throw(Msg::kBufferSizeMismatch0010);
}

template <class T, class U>
bool SameSize(const Image<T>& a, const Image<U>& b) {
  return a.Width() == b.Width() && a.Height() == b.Height();
}

// Both passes of the index table over pixels of type T, block by block:
// rows of src into the transposed intermediate, then rows of the
// intermediate (columns of the image) into dst.
template <class T, class Block, class Run>
void IndexTablePasses(const Image<T>& src, Image<T>& dst, const Image<Color1<unsigned short>>& index,
                      const std::vector<Taps>& horizontal, const std::vector<Taps>& vertical, Run run,
                      IThreadStatus& status) {
  const int width = src.Width();
  const int height = src.Height();
  if (width <= 0 || height <= 0) return;
  Image<T> transposed(height, width);
  const T* lines[kBlockLines];
  const unsigned short* idx = &index.Row(0)->v;
  const std::ptrdiff_t idxStride = index.Stride();
  for (int y0 = 0; y0 < height; y0 += kBlockLines) {
    const int count = std::min(kBlockLines, height - y0);
    for (int r = 0; r < count; ++r) lines[r] = src.Row(y0 + r);
    run(Block{lines, count, width, idx + y0 * idxStride, idxStride, 1, horizontal.data(), transposed.Row(0) + y0,
              transposed.Stride()},
        status);
  }
  for (int x0 = 0; x0 < width; x0 += kBlockLines) {
    const int count = std::min(kBlockLines, width - x0);
    for (int r = 0; r < count; ++r) lines[r] = transposed.Row(x0 + r);
    run(Block{lines, count, height, idx + x0, 1, idxStride, vertical.data(), dst.Row(0) + x0, dst.Stride()}, status);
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
  const auto pass = detail::FiltersMayUseAvx2Fma() ? PassAvx2 : PassBaseline;
  IndexTablePasses<Color4<float>, PassBlock>(src, dst, index, horizontalTaps, verticalTaps, pass, status);
}

void SpatiallyVaryingFilterImageIndexTable::operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst,
                                                       IThreadStatus& status) const {
  if (!SameSize(index, src)) Throw(Msg::kBufferSizeMismatch0030);
  CheckCovers(src, dst);
  IndexTablePasses<Color1<float>, PassBlock1>(src, dst, index, horizontalTaps, verticalTaps, Pass1, status);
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
