#include "lfe/filters/bilateral_filter.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "lfe/foundation/aligned_alloc.h"
#include "lfe/foundation/aligned_buffer.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/simd_lanes.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/vector_kernels.h"

namespace LFE {

namespace {

// Range tables: 4096 intervals, 4097 samples. A difference at table position
// p (in samples from the domain's start) reads sample round(p - 0.5), ties to
// even: the sample at or below p. The domain's ends lie at positions 0 and
// 4095, that is at -0.5 and 4094.5 after the half-sample offset.
constexpr int kRangeIntervals = 4096;
constexpr float kFirstPosition = -0.5f;
constexpr float kLastPosition = 4094.5f;

// What the row kernels need of one call: the taps [first, first + count)
// with their spatial weights, and both range tables with the affine map from
// a difference (Y) or a squared chrominance distance (U, V) to the offset
// table position.
struct BilateralTaps {
  int first;
  int count;
  const float* spatialY;
  const float* spatialUV;
  const float* rangeY;
  float scaleY;
  float offsetY;
  const float* rangeUV;
  float scaleUV;
  float offsetUV;
};

namespace baseline {
LFE_SIMD_LANES_BASELINE
inline VecI Round(Vec v) { return reinterpret_cast<VecI>(_mm_cvtps_epi32(reinterpret_cast<__m128>(v))); }
inline Vec Max(Vec a, Vec b) { return reinterpret_cast<Vec>(_mm_max_ps(reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b))); }
inline Vec Min(Vec a, Vec b) { return reinterpret_cast<Vec>(_mm_min_ps(reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b))); }
inline Vec Rcp(Vec v) { return reinterpret_cast<Vec>(_mm_rcp_ps(reinterpret_cast<__m128>(v))); }
inline Vec Gather(const float* table, VecI index) {
  return Vec{table[index[0]], table[index[1]], table[index[2]], table[index[3]]};
}
#include "lfe/filters/bilateral_rows.inc"
}  // namespace baseline

LFE_AVX2_FMA_BEGIN
namespace avx2 {
LFE_SIMD_LANES_AVX2_FMA
inline VecI Round(Vec v) { return reinterpret_cast<VecI>(_mm256_cvtps_epi32(reinterpret_cast<__m256>(v))); }
inline Vec Max(Vec a, Vec b) {
  return reinterpret_cast<Vec>(_mm256_max_ps(reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b)));
}
inline Vec Min(Vec a, Vec b) {
  return reinterpret_cast<Vec>(_mm256_min_ps(reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b)));
}
inline Vec Rcp(Vec v) { return reinterpret_cast<Vec>(_mm256_rcp_ps(reinterpret_cast<__m256>(v))); }
inline Vec Gather(const float* table, VecI index) {
  return reinterpret_cast<Vec>(_mm256_i32gather_ps(table, reinterpret_cast<__m256i>(index), 4));
}
#include "lfe/filters/bilateral_rows.inc"
}  // namespace avx2
LFE_AVX2_END

struct RowKernels {
  int lanes;
  void (*horizontal)(const BilateralTaps&, const float* const*, float* const*, int, int);
  void (*vertical)(const BilateralTaps&, const float* const* const*, int, int, const float* const*, float* const*, int);
};

RowKernels ChooseRowKernels() {
  if (detail::KernelsMayUseAvx2Fma()) return {avx2::kLanes, avx2::HorizontalRow, avx2::VerticalRow};
  return {baseline::kLanes, baseline::HorizontalRow, baseline::VerticalRow};
}

int RoundUp(int v, int m) { return (v + m - 1) / m * m; }

// The union [s0, e1) of the two spatial kernels' integer domains.
SpanI Footprint(const BilateralFilter& f) {
  const SpanI y = f.SpatialFilterY().DomainI();
  const SpanI uv = f.SpatialFilterUV().DomainI();
  const int s0 = std::min(y.Start(), uv.Start());
  const int e1 = std::max(y.End(), uv.End());
  return SpanI(s0, e1 - s0);
}

// Planar rows: each row a block of four planes (Y, U, V, fourth channel) of
// `pitch` floats, pixel x of plane c at block + c * pitch + pad + x.
class PlanarRows {
 public:
  PlanarRows(int rows, int pitch, int pad)
      : pitch(pitch), pad(pad), buffer(static_cast<int>(AlignedAlloc::ByteCount(std::int64_t{rows} * 4 * pitch, sizeof(float)) / sizeof(float))) {}
  float* Plane(int row, int c) { return buffer.Ptr() + (static_cast<std::ptrdiff_t>(row) * 4 + c) * pitch + pad; }
  int Pitch() const { return pitch; }
  int Pad() const { return pad; }

 private:
  int pitch;
  int pad;
  AlignedBuffer<float> buffer;
};

}  // namespace

BilaterallyFilterImage::BilaterallyFilterImage(const BilateralFilter& filter) : descriptor(filter.Clone()) {}

BilaterallyFilterImage::~BilaterallyFilterImage() = default;

int BilaterallyFilterImage::SupportWidth() const {
  const SpanI f = Footprint(*descriptor);
  if (f.Width() <= 0) return 0;
  // Each iteration spreads a pixel by the footprint's reach once more.
  const std::int64_t iterations = std::max(0, descriptor->NumIterations());
  const std::int64_t width = iterations * (f.Width() - 1) + 1;
  return static_cast<int>(std::min<std::int64_t>(width, std::numeric_limits<int>::max()));
}

void BilaterallyFilterImage::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                        IThreadStatus& status) const {
  const int width = src.Width();
  const int height = src.Height();
  if (dst.Width() < width || dst.Height() < height) Throw(Msg::kBufferSizeMismatch0010);
  if (width <= 0 || height <= 0) return;
  const ColorspaceTransformation toYuv = ColorspaceTransformation::RGBtoYUV();
  const ColorspaceTransformation toRgb = ColorspaceTransformation::YUVtoRGB();
  const int iterations = std::max(0, descriptor->NumIterations());
  if (iterations == 0) {
    for (int y = 0; y < height; ++y) {
      status.CheckCanceled();
      const Color4<float>* in = src.Row(y);
      Color4<float>* out = dst.Row(y);
      for (int x = 0; x < width; ++x) out[x] = toRgb.Apply(toYuv.Apply(in[x]));
    }
    return;
  }

  const RowKernels kernels = ChooseRowKernels();
  const int lanes = kernels.lanes;
  const int widthV = RoundUp(width, lanes);

  // Taps that can reach inside the image from some pixel (or lane) of it;
  // the others weigh nothing anywhere.
  const SpanI footprint = Footprint(*descriptor);
  const int first = std::max(footprint.Start(), -(widthV + lanes));
  const int end = std::min(footprint.End(), widthV + lanes);
  const int count = std::max(0, end - first);
  std::vector<float> spatialY(static_cast<size_t>(count) + 1);
  std::vector<float> spatialUV(static_cast<size_t>(count) + 1);
  for (int j = 0; j < count; ++j) {
    spatialY[j] = descriptor->SpatialFilterY()(static_cast<float>(first + j));
    spatialUV[j] = descriptor->SpatialFilterUV()(static_cast<float>(first + j));
  }

  const RasterFunction rangeY(descriptor->RangeFilterY(), kRangeIntervals);
  const DomainSqrtFunction squaredUV(descriptor->RangeFilterUV());
  const RasterFunction rangeUV(squaredUV, kRangeIntervals);
  const float du = ColorspaceTransformation::MaxU() - ColorspaceTransformation::MinU();
  const float dv = ColorspaceTransformation::MaxV() - ColorspaceTransformation::MinV();
  const float q = du * du + dv * dv;
  BilateralTaps taps{};
  taps.first = first;
  taps.count = count;
  taps.spatialY = spatialY.data();
  taps.spatialUV = spatialUV.data();
  taps.rangeY = rangeY.RasterPtr();
  taps.scaleY = 1.0f / rangeY.Spacing();
  taps.offsetY = rangeY.DomainStart() / rangeY.Spacing() + 0.5f;
  taps.rangeUV = rangeUV.RasterPtr();
  taps.scaleUV = 1.0f / (q * rangeUV.Spacing());
  taps.offsetUV = rangeUV.DomainStart() / rangeUV.Spacing() + 0.5f;

  // The image in planar YUV, with zeros beyond both ends of every row as far
  // as the horizontal taps reach; the vertical pass writes back into it.
  const int padLeft = RoundUp(std::max(0, -first), 8);
  const int padRight = RoundUp(std::max(0, end - 1), 8);
  const int pitch = RoundUp(padLeft + widthV + padRight, 32);
  PlanarRows image(height, pitch, padLeft);
  for (int y = 0; y < height; ++y) {
    status.CheckCanceled();
    float* p[4];
    for (int c = 0; c < 4; ++c) {
      p[c] = image.Plane(y, c);
      std::memset(p[c] - padLeft, 0, sizeof(float) * padLeft);
      std::memset(p[c] + width, 0, sizeof(float) * (pitch - padLeft - width));
    }
    const Color4<float>* in = src.Row(y);
    for (int x = 0; x < width; ++x) {
      const Color4<float> yuv = toYuv.Apply(in[x]);
      for (int c = 0; c < 4; ++c) p[c][x] = yuv[c];
    }
  }

  // The horizontal pass runs ahead of the vertical one only as far as the
  // vertical taps reach, into a ring of rows (row r at r modulo ringRows). A
  // row of the planar image is overwritten only after its horizontal pass.
  const int firstV = std::max(first, -height);
  const int endV = std::min(end, height);
  const int ringRows = std::min(height, std::max(endV, 1) - std::min(firstV, 0));
  PlanarRows ring(ringRows, widthV, 0);
  PlanarRows lastRow(1, widthV, 0);
  std::vector<const float*> planes(static_cast<size_t>(std::max(1, endV - firstV)) * 4);
  std::vector<const float* const*> rows(static_cast<size_t>(std::max(1, endV - firstV)));

  for (int iteration = 0; iteration < iterations; ++iteration) {
    const bool last = iteration + 1 == iterations;
    int filtered = 0;
    for (int y = 0; y < height; ++y) {
      const int from = std::max(firstV, -y);
      const int to = std::min(endV, height - y);
      const int needed = y + std::max(1, to);
      while (filtered < needed) {
        status.CheckCanceled();
        const float* in[4];
        float* out[4];
        for (int c = 0; c < 4; ++c) {
          in[c] = image.Plane(filtered, c);
          out[c] = ring.Plane(filtered % ringRows, c);
        }
        kernels.horizontal(taps, in, out, width, widthV);
        ++filtered;
      }
      status.CheckCanceled();
      for (int k = from; k < to; ++k) {
        const float** p = planes.data() + static_cast<size_t>(k - from) * 4;
        for (int c = 0; c < 4; ++c) p[c] = ring.Plane((y + k) % ringRows, c);
        rows[k - from] = p;
      }
      const float* centre[4];
      float* out[4];
      for (int c = 0; c < 4; ++c) {
        centre[c] = ring.Plane(y % ringRows, c);
        out[c] = last ? lastRow.Plane(0, c) : image.Plane(y, c);
      }
      kernels.vertical(taps, rows.data(), from, to, centre, out, widthV);
      if (last) {
        Color4<float>* o = dst.Row(y);
        for (int x = 0; x < width; ++x) {
          o[x] = toRgb.Apply(Color4<float>(out[0][x], out[1][x], out[2][x], out[3][x]));
        }
      } else {
        // The lanes past the row's end must read as zeros again.
        for (int c = 0; c < 4; ++c) std::memset(out[c] + width, 0, sizeof(float) * (widthV - width));
      }
    }
  }
}

}  // namespace LFE
