#include "lfe/foundation/spatial_filter.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "lfe/foundation/aligned_alloc.h"
#include "lfe/foundation/aligned_buffer.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/simd_lanes.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/vector_kernels.h"

namespace LFE {

namespace {

// The row kernels twice: for the x86-64 baseline (SSE2, four lanes) and for
// processors with AVX2 and FMA (eight lanes, fused multiply-add), chosen at
// run time.
namespace baseline {
LFE_SIMD_LANES_BASELINE
#include "lfe/foundation/spatial_filter_rows.inc"
}  // namespace baseline

LFE_AVX2_FMA_BEGIN
namespace avx2 {
LFE_SIMD_LANES_AVX2_FMA
#include "lfe/foundation/spatial_filter_rows.inc"
}  // namespace avx2
LFE_AVX2_END

void CombineRows(const float* const* rows, const float* w, int count, float* out, int n, float norm, bool divide) {
  if (count <= 0) {
    // No tap reaches inside the image: the renormalised sum is 0 / 0.
    std::fill(out, out + n, std::numeric_limits<float>::quiet_NaN());
    return;
  }
  if (detail::KernelsMayUseAvx2Fma()) {
    avx2::CombineRows(rows, w, count, out, n, norm, divide);
  } else {
    baseline::CombineRows(rows, w, count, out, n, norm, divide);
  }
}

// How the weighted sums are normalised: Color1 divides by the weight sum,
// the multi-channel types multiply by its reciprocal.
struct Norm {
  bool divide;
  float Of(float weightSum) const { return divide ? weightSum : 1 / weightSum; }
};

// One tabulated kernel: taps at the integers [first, end), weight[t] at
// first + t.
struct Taps {
  explicit Taps(const IFunction& kernel) : table(kernel, 0, 0) {}
  int First() const { return table.DomainStart(); }
  int End() const { return table.DomainStart() + table.Length(); }
  int Count() const { return table.Length(); }
  const float* Weights() const { return table.RasterPtr(); }
  // Sum of the weights of the taps [from, to), in tap order.
  float Sum(int from, int to) const {
    float sum = 0;
    for (int k = from; k < to; ++k) sum += Weights()[k - First()];
    return sum;
  }

  RasterFunctionI table;
};

// One pixel of the horizontal pass with the taps clipped to the row.
template <int C>
void BorderPixel(const float* in, float* out, int x, int width, const Taps& taps, Norm norm) {
  const int from = std::max(taps.First(), -x);
  const int to = std::min(taps.End(), width - x);
  float acc[C] = {};
  float weightSum = 0;
  for (int k = from; k < to; ++k) {
    const float w = taps.Weights()[k - taps.First()];
    weightSum += w;
    const float* p = in + C * (x + k);
    for (int c = 0; c < C; ++c) acc[c] += w * p[c];
  }
  const float n = norm.Of(weightSum);
  for (int c = 0; c < C; ++c) out[C * x + c] = norm.divide ? acc[c] / n : acc[c] * n;
}

// Both passes over images of C floats per pixel. Interior pixels, whose
// taps all lie inside, run through the vector kernel; the few border pixels
// and rows renormalise by their own weight sums.
template <int C, class T>
void Separable(const Image<T>& src, Image<T>& dst, const IFunction& horizontalKernel, const IFunction& verticalKernel,
               const char* badSetting, Norm norm, IThreadStatus& status) {
  static_assert(sizeof(T) == C * sizeof(float));
  const SpanI hd = horizontalKernel.DomainI();
  const SpanI vd = verticalKernel.DomainI();
  if (hd.Width() <= 0 || hd.Width() % 2 == 0 || vd.Width() <= 0 || vd.Width() % 2 == 0) Throw(badSetting);
  const int width = src.Width();
  const int height = src.Height();
  // Writing a smaller destination would run past its pixels.
  if (dst.Width() < width || dst.Height() < height) Throw(Msg::kBufferSizeMismatch0010);

  if (hd.Width() == 1 && vd.Width() == 1) {
    // One tap is normalised away: the identity.
    if (src.Row(0) != dst.Row(0)) src.CopyTo(src.Rect(), dst, src.Rect(), status);
    return;
  }

  const Taps h(horizontalKernel);
  const Taps v(verticalKernel);
  std::vector<const float*> rows(std::max(h.Count(), v.Count()));

  // The horizontal pass runs only as far ahead of the vertical one as the
  // vertical taps reach, into a ring of rows that stays in the cache, instead
  // of through a whole temporary image: the same sums, without the traffic
  // and page faults of a second sensor-sized image. The vertical pass writes
  // row y only after source row y has been read, so filtering in place is
  // safe. Ring row r holds image row r modulo ringRows.
  const int ringRows = std::min(std::max(v.End(), 1) - std::min(v.First(), 0), std::max(height, 1));
  const int pitch = (C * width + 31) / 32 * 32;  // floats; keeps rows 128-byte aligned
  const long long ringFloats = static_cast<long long>(ringRows) * pitch;
  AlignedAlloc::ByteCount(ringFloats, sizeof(float));  // std::bad_alloc beyond the allocator's limit
  AlignedBuffer<float> ring(static_cast<int>(ringFloats));
  auto ringRow = [&](int y) { return ring.Ptr() + static_cast<std::ptrdiff_t>(y % ringRows) * pitch; };

  // Pixels [begin, end) of a row see every horizontal tap inside the row.
  const int lastTap = h.End() - 1;
  const int begin = std::min(width, std::max(0, -h.First()));
  const int end = std::max(begin, width - std::max(0, lastTap));
  const float interiorNorm = norm.Of(h.Sum(h.First(), h.End()));
  auto horizontalRow = [&](int y) {
    status.CheckCanceled();
    const float* in = reinterpret_cast<const float*>(src.Row(y));
    float* out = ringRow(y);
    for (int x = 0; x < begin; ++x) BorderPixel<C>(in, out, x, width, h, norm);
    if (end > begin) {
      for (int t = 0; t < h.Count(); ++t) rows[t] = in + C * (begin + h.First() + t);
      CombineRows(rows.data(), h.Weights(), h.Count(), out + C * begin, C * (end - begin), interiorNorm, norm.divide);
    }
    for (int x = end; x < width; ++x) BorderPixel<C>(in, out, x, width, h, norm);
  };

  // A row near the top or bottom uses the vertical taps that stay inside and
  // their own weight sum.
  int filtered = 0;  // source rows done by the horizontal pass
  for (int y = 0; y < height; ++y) {
    const int from = std::max(v.First(), -y);
    const int to = std::min(v.End(), height - y);
    const int needed = y + std::max(1, to);
    while (filtered < needed) horizontalRow(filtered++);
    status.CheckCanceled();
    for (int k = from; k < to; ++k) rows[k - from] = ringRow(y + k);
    CombineRows(rows.data(), v.Weights() + (from - v.First()), to - from, reinterpret_cast<float*>(dst.Row(y)),
                C * width, norm.Of(v.Sum(from, to)), norm.divide);
  }
}

}  // namespace

namespace detail {

void CombineRows(const float* const* rows, const float* w, int count, float* out, int n, float norm, bool divide) {
  LFE::CombineRows(rows, w, count, out, n, norm, divide);
}

void FilterLabLightness(const LabImage& src, LabImage& dst, IThreadStatus& status,
                        const std::function<void(Image<Color1<float>>&)>& filterLuminance) {
  const int width = src.Width();
  const int height = src.Height();
  if (dst.Width() < width || dst.Height() < height) Throw(Msg::kBufferSizeMismatch0010);
  if (src.Row(0) != dst.Row(0)) src.CopyTo(src.Rect(), dst, src.Rect(), status);
  const TransformImageColorspace lab(TransformImageColorspace::RgbToRgb);
  Image<Color1<float>> luminance = Image<Color1<float>>::Scratch(SizeI(width, height));
  for (int y = 0; y < height; ++y) {
    status.CheckCanceled();
    lab.linearLToPlane(src.Row(y), luminance.Row(y), width);
  }
  filterLuminance(luminance);
  for (int y = 0; y < height; ++y) {
    status.CheckCanceled();
    lab.nonLinearLFromPlane(luminance.Row(y), dst.Row(y), width);
  }
}

void UseBaselineRowKernels(bool useBaseline) { UseBaselineKernels(useBaseline); }

}  // namespace detail

SpatiallyFilterImage::SpatiallyFilterImage(const IFunction& kernel)
    : horizontal(kernel.Clone()), vertical(kernel.Clone()) {}

SpatiallyFilterImage::SpatiallyFilterImage(const IFunction& horizontal, const IFunction& vertical)
    : horizontal(horizontal.Clone()), vertical(vertical.Clone()) {}

SpatiallyFilterImage::~SpatiallyFilterImage() = default;

int SpatiallyFilterImage::SupportWidth() const {
  return std::max({0, horizontal->DomainI().Width(), vertical->DomainI().Width()});
}

void SpatiallyFilterImage::operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst,
                                      IThreadStatus& status) const {
  Separable<1>(src, dst, *horizontal, *vertical, Msg::kInvalidFilterSetting0097, Norm{true}, status);
}

void SpatiallyFilterImage::operator()(const Image<Color2<float>>& src, Image<Color2<float>>& dst,
                                      IThreadStatus& status) const {
  Separable<2>(src, dst, *horizontal, *vertical, Msg::kInvalidFilterSetting0097, Norm{false}, status);
}

void SpatiallyFilterImage::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                      IThreadStatus& status) const {
  Separable<4>(src, dst, *horizontal, *vertical, Msg::kInvalidFilterSetting0096, Norm{false}, status);
}

void SpatiallyFilterImage::operator()(const LabImage& src, LabImage& dst, IThreadStatus& status) const {
  // The kernels are checked before the copy, so a refused call leaves the
  // destination as it was.
  const SpanI hd = horizontal->DomainI();
  const SpanI vd = vertical->DomainI();
  if (hd.Width() <= 0 || hd.Width() % 2 == 0 || vd.Width() <= 0 || vd.Width() % 2 == 0) {
    Throw(Msg::kInvalidFilterSetting0097);
  }
  detail::FilterLabLightness(src, dst, status, [&](Image<Color1<float>>& luminance) {
    Separable<1>(luminance, luminance, *horizontal, *vertical, Msg::kInvalidFilterSetting0097, Norm{true}, status);
  });
}

}  // namespace LFE
