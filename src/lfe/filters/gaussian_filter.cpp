/*
 * Blurs images with a recursive Gaussian: a forward and a backward third-order recursion over each
 * row, then over each column, so the cost per pixel does not grow with sigma. The constructor
 * turns sigma into four coefficients, and both call operators pass them to Filter, which takes its
 * kernels from a table chosen for the processor. Rows go from the source to the destination; the
 * columns are then filtered in place in the destination, so the row pass has to be complete first.
 */
#include "lfe/filters/gaussian_filter.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "lfe/filters/filter_support.h"
#include "lfe/foundation/aligned_alloc.h"
#include "lfe/foundation/aligned_buffer.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/simd_lanes.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace {

using Recursion = GaussianFilterImage::Coefficients;

// Floats per strip of the column pass: 256 bytes of each row, so that the
// strip's forward results (rows x 256 bytes) stay in the cache for the
// backward pass.
constexpr int kStrip = 64;

namespace baseline {
// The same include is compiled once in each namespace, which gives each instruction set its own
// Vec, kLanes and kernels under equal names.
LFE_SIMD_LANES_BASELINE
#include "lfe/filters/gaussian_lines.inc"
}  // namespace baseline

// Code from here to the end macro may run only where Select has found both AVX2 and FMA.
LFE_AVX2_FMA_BEGIN
namespace avx2 {
LFE_SIMD_LANES_AVX2_FMA
#include "lfe/filters/gaussian_lines.inc"

// Rows of single floats, eight rows per vector: blocks of 8 x 8 samples are
// loaded row by row and transposed, so that each vector holds one column of
// eight rows, instead of being gathered sample by sample. The arithmetic is
// RecursiveRows<1>'s; the columns the blocks leave over at either end go
// through it sample by sample.
inline void Transpose8(__m256 r[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
  const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
  const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
  const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
  const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
  // Writing the rows as a to h, t0 holds a0 b0 a1 b1 in its low half and t2 holds c0 d0 c1 d1, so
  // s0 becomes a0 b0 c0 d0, with column 4 in its high half.
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44);
  const __m256 s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44);
  const __m256 s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44);
  const __m256 s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44);
  const __m256 s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  // Selector 0x20 joins the low halves into columns 0 to 3, and 0x31 joins the high halves into
  // columns 4 to 7.
  r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
  r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
  r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
  r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
  r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
  r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
  r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
  r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// Filters 1 to 16 rows of n >= 1 samples. The forward pass fills buf with two vectors per column,
// one for each group of eight rows; the backward pass reads them from the right and writes the
// output.
void RowsTransposed(const float* const* in, float* const* out, int rows, int n, const Recursion& k, Vec* buf) {
  constexpr int kRows = 2 * kLanes;
  const float* src[kRows];
  // Missing rows repeat the last one so that the vectors are always full: with 3 rows, entries 3
  // to 15 all point to row 2. The output steps skip them.
  for (int r = 0; r < kRows; ++r) src[r] = in[std::min(r, rows - 1)];
  const Vec B = Vec{} + k.B;
  const Vec c1 = Vec{} + k.c1;
  const Vec c2 = Vec{} + k.c2;
  const Vec c3 = Vec{} + k.c3;
  auto gather = [&](int v, int i) {
    Vec x;
    for (int l = 0; l < kLanes; ++l) x[l] = src[v * kLanes + l][i];
    return x;
  };
  auto scatter = [&](int v, int i, Vec y) {
    for (int l = 0; l < kLanes && v * kLanes + l < rows; ++l) out[v * kLanes + l][i] = y[l];
  };
  Vec w1[2], w2[2], w3[2];
  auto forward = [&](int v, int i, Vec x) {
    const Vec w = MulAdd(MulAdd(MulAdd(B * x, c3, w3[v]), c2, w2[v]), c1, w1[v]);
    buf[2 * i + v] = w;
    // The history moves oldest first; another order would overwrite a value before it is passed
    // on.
    w3[v] = w2[v];
    w2[v] = w1[v];
    w1[v] = w;
  };
  for (int v = 0; v < 2; ++v) {
    const Vec x0 = gather(v, 0);
    // Starts as if the first sample continued forever to the left. Since B, c1, c2 and c3 add up
    // to 1, a constant row stays constant from its very first column.
    w1[v] = w2[v] = w3[v] = x0;
    buf[v] = x0;
  }
  int i = 1;
  // Column 0 is already done, so blocks start at 1. For n = 20 they cover columns 1 to 16, and the
  // loop after them takes 17 to 19.
  for (; i + kLanes <= n; i += kLanes) {
    for (int v = 0; v < 2; ++v) {
      __m256 block[8];
      for (int l = 0; l < 8; ++l) block[l] = _mm256_loadu_ps(src[v * kLanes + l] + i);
      Transpose8(block);
      for (int c = 0; c < 8; ++c) forward(v, i + c, reinterpret_cast<Vec&>(block[c]));
    }
  }
  for (; i < n; ++i) {
    for (int v = 0; v < 2; ++v) forward(v, i, gather(v, i));
  }

  Vec y1[2], y2[2], y3[2];
  auto backward = [&](int v, int i) {
    const Vec y = MulAdd(MulAdd(MulAdd(B * buf[2 * i + v], c3, y3[v]), c2, y2[v]), c1, y1[v]);
    y3[v] = y2[v];
    y2[v] = y1[v];
    y1[v] = y;
    return y;
  };
  for (int v = 0; v < 2; ++v) {
    y1[v] = y2[v] = y3[v] = buf[2 * (n - 1) + v];
    scatter(v, n - 1, y1[v]);
  }
  // Columns n - 2 down to 0: the odd ones at the top end first, then whole
  // blocks down to column 0.
  const int blocks = (n - 1) / kLanes;
  // For n = 20 there are two blocks: columns 18 to 16 go singly, then 15 to 8 and 7 to 0 as
  // blocks. For n = 1, j starts at -1 and neither loop runs.
  int j = n - 2;
  for (; j >= blocks * kLanes; --j) {
    for (int v = 0; v < 2; ++v) scatter(v, j, backward(v, j));
  }
  for (; j >= 0; j -= kLanes) {
    const int first = j - kLanes + 1;
    for (int v = 0; v < 2; ++v) {
      __m256 block[8];
      // The recursion needs the column to its right first, so c counts down, while each result is
      // stored at its own column for the transpose.
      for (int c = kLanes - 1; c >= 0; --c) block[c] = reinterpret_cast<__m256>(backward(v, first + c));
      Transpose8(block);
      for (int l = 0; l < 8 && v * kLanes + l < rows; ++l) _mm256_storeu_ps(out[v * kLanes + l] + first, block[l]);
    }
  }
}
}  // namespace avx2
LFE_AVX2_END

using RowsFn = void (*)(const float* const*, float* const*, int, int, const Recursion&, float*);
using StripFn = void (*)(float*, std::ptrdiff_t, int, int, const Recursion&, float*);

struct Kernels {
  int lanes;
  RowsFn rows1;
  RowsFn rows4;
  StripFn strip;
};

// Hides the kernel's vector type behind a float pointer, so that both instruction sets fit one
// RowsFn. The buffer has to be aligned for Vec.
template <class Vec, void (*Rows)(const float* const*, float* const*, int, int, const Recursion&, Vec*)>
void RowsThroughFloats(const float* const* in, float* const* out, int rows, int n, const Recursion& k, float* buf) {
  Rows(in, out, rows, n, k, reinterpret_cast<Vec*>(buf));
}

const Kernels kBaseline = {baseline::kLanes, RowsThroughFloats<baseline::Vec, baseline::RecursiveRows<1>>,
                           RowsThroughFloats<baseline::Vec, baseline::RecursiveRows<4>>, baseline::RecursiveStrip};
const Kernels kAvx2 = {avx2::kLanes, RowsThroughFloats<avx2::Vec, avx2::RowsTransposed>,
                       RowsThroughFloats<avx2::Vec, avx2::RecursiveRows<4>>, avx2::RecursiveStrip};

std::atomic<bool> useBaseline{false};

// The processor is examined once, but the override is read on each call, so a change applies from
// the next Filter call; one already running keeps its table.
const Kernels& Select() {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return avx2 && !useBaseline.load(std::memory_order_relaxed) ? kAvx2 : kBaseline;
}

template <int C, class T>
void Filter(const Image<T>& src, Image<T>& dst, const Recursion& k, IThreadStatus& status) {
  // Pixels are reinterpreted as C consecutive floats, which padding in T would break.
  static_assert(sizeof(T) == C * sizeof(float));
  const int width = src.Width();
  const int height = src.Height();
  // Writing a smaller destination would run past its pixels.
  if (dst.Width() < width || dst.Height() < height) Throw(Msg::kBufferSizeMismatch0010);
  if (width <= 0 || height <= 0) return;
  const Kernels& kernels = Select();

  // Rows, a few at a time, each vector lane group holding one row.
  const int rowsPerCall = 2 * kernels.lanes / C;
  // Computed in 64 bits, and checked before the cast to int, because the product can exceed an int
  // for a wide image. A width of 1000 with 8 lanes needs 16000 floats.
  const std::int64_t lineFloats = std::int64_t{2} * width * kernels.lanes;
  AlignedAlloc::ByteCount(lineFloats, sizeof(float));  // std::bad_alloc beyond the allocator's limit
  AlignedBuffer<float> line(static_cast<int>(lineFloats));
  const RowsFn rows = C == 1 ? kernels.rows1 : kernels.rows4;
  for (int y = 0; y < height; y += rowsPerCall) {
    const int count = std::min(rowsPerCall, height - y);
    const float* in[16];
    float* out[16];
    for (int r = 0; r < count; ++r) {
      in[r] = reinterpret_cast<const float*>(src.Row(y + r));
      out[r] = reinterpret_cast<float*>(dst.Row(y + r));
    }
    rows(in, out, count, width, k, line.Ptr());
  }

  // Cancellation is checked only here, between the passes, when the destination holds the image
  // blurred along its rows alone.
  status.CheckCanceled();

  // Columns, in strips of neighbouring floats walked row by row.
  const std::int64_t stripFloats = std::int64_t{height} * kStrip;
  AlignedAlloc::ByteCount(stripFloats, sizeof(float));  // std::bad_alloc beyond the allocator's limit
  AlignedBuffer<float> strip(static_cast<int>(stripFloats));
  float* base = reinterpret_cast<float*>(dst.Row(0));
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(dst.Stride()) * C;
  // x counts floats, not pixels: 50 four-channel pixels are 200 floats, split into strips of 64,
  // 64, 64 and 8. Each float column is filtered independently, so channels do not mix.
  for (int x = 0; x < C * width; x += kStrip) {
    kernels.strip(base + x, stride, height, std::min(kStrip, C * width - x), k, strip.Ptr());
  }
}

}  // namespace

namespace detail {

void UseBaselineRecursiveKernels(bool baseline) { useBaseline.store(baseline, std::memory_order_relaxed); }

}  // namespace detail

// For sigma 2, q is about 0.949, c1 1.078, c2 -0.427, c3 0.065 and B 0.285. For sigma 0, q and the
// three feedback terms are 0 and B is 1, so the filter passes the image through.
GaussianFilterImage::GaussianFilterImage(float sigma) : sigma(sigma) {
  const float s = sigma;
  const float q = 1.31564f * (std::sqrt(1.0f + 0.490811f * s * s) - 1.0f);
  const float q2 = q * q;
  const float q3 = q2 * q;
  const float b0 = 1.57825f + 2.44413f * q + 1.4281f * q2 + 0.422205f * q3;
  const float b1 = 2.44413f * q + 2.85619f * q2 + 1.26661f * q3;
  const float b2 = -(1.4281f * q2 + 1.26661f * q3);
  const float b3 = 0.422205f * q3;
  coefficients.c1 = b1 / b0;
  coefficients.c2 = b2 / b0;
  coefficients.c3 = b3 / b0;
  // Taking B as the remainder gives each pass a gain of 1, which preserves flat areas and which
  // the edge start values rely on.
  coefficients.B = 1.0f - (coefficients.c1 + coefficients.c2 + coefficients.c3);
}

// Cuts off the fraction: sigma 2 gives 5.2 and so 5. The filter passes themselves do not use it.
int GaussianFilterImage::SupportWidth() const { return detail::TruncateToInt(sigma * 2.6f); }

void GaussianFilterImage::operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst,
                                     IThreadStatus& status) const {
  Filter<1>(src, dst, coefficients, status);
}

void GaussianFilterImage::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                     IThreadStatus& status) const {
  Filter<4>(src, dst, coefficients, status);
}

}  // namespace LFE
