#include "pcapp/player/internal/picture_resample.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "lfe/foundation/vector_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define KELVO_RESAMPLE_AVX2 1
#endif

namespace {

// Values (bytes of pixels) summed at a time.
constexpr int kStretch = 1024;

// Source pixels the line holds past its last one, so that eight-pixel loads
// of the wide form stay inside it; they only ever meet a share of 0.
constexpr int kLinePad = 8;

// Where an output column or row samples the source: the texel before the
// sample point and the share of the one after it, in 256ths.
struct Tap {
  int index;
  int after;
};

std::vector<Tap> Taps(int outputs, int texels, double scale, double offset) {
  std::vector<Tap> taps(static_cast<size_t>(outputs));
  for (int i = 0; i < outputs; ++i) {
    const double u = (i + 0.5 - offset) / scale - 0.5;
    const double base = std::floor(u);
    // Beyond the edges the edge texel repeats.
    if (!(base >= 0)) {
      taps[static_cast<size_t>(i)] = {0, 0};
    } else if (base >= texels - 1) {
      taps[static_cast<size_t>(i)] = {texels - 1, 0};
    } else {
      taps[static_cast<size_t>(i)] = {static_cast<int>(base), static_cast<int>(std::lround((u - base) * 256))};
    }
  }
  return taps;
}

// One image's two source rows and their shares (in 256ths) for an output row.
struct RowPair {
  const uchar* above;
  const uchar* below;
  const uchar* next;  // the row after `below` (or `below` at the bottom)
  std::uint16_t q0;
  std::uint16_t q1;
};

// What stays the same over the rows of one call.
struct Columns {
  // Per output pixel: the line's pixels on its left and right.
  std::vector<int> left;
  std::vector<int> right;
  // Per output byte: the shares of the left and right pixel.
  std::vector<std::uint16_t> toLeft;
  std::vector<std::uint16_t> toRight;
  // Per output pixel, for the wide form: the share of the right pixel twice,
  // in the two 16-bit halves.
  std::vector<std::uint32_t> share;
};

// Down: every image's two rows into one line of bytes, each the rounded
// 256ths-weighted sum, from byte `from` on. The 16-bit sums hold at most
// 255 x 256 + 128.
void DownBaseline(const RowPair* pairs, int count, int from, int values, uchar* line) {
  for (int x0 = from; x0 < values; x0 += kStretch) {
    const int n = std::min(kStretch, values - x0);
    // A stretch at a time, so that the sums stay in the first-level cache.
    std::uint16_t sum[kStretch];
    std::fill_n(sum, n, std::uint16_t{0});
    for (int k = 0; k < count; ++k) {
      const RowPair& p = pairs[k];
      const uchar* a = p.above + x0;
      const uchar* b = p.below + x0;
      for (int x = 0; x < n; ++x) sum[x] = static_cast<std::uint16_t>(sum[x] + a[x] * p.q0 + b[x] * p.q1);
    }
    for (int x = 0; x < n; ++x) line[x0 + x] = static_cast<uchar>((sum[x] + 128) >> 8);
  }
}

// Across: the two pixels of every output pixel mixed by their shares, from
// output pixel `from` on.
void AcrossBaseline(const std::uint32_t* line, const Columns& c, int from, int width, std::uint32_t* left,
                    std::uint32_t* right, uchar* to) {
  for (int i = from; i < width; ++i) {
    left[i] = line[c.left[static_cast<size_t>(i)]];
    right[i] = line[c.right[static_cast<size_t>(i)]];
  }
  const auto* a = reinterpret_cast<const uchar*>(left);
  const auto* b = reinterpret_cast<const uchar*>(right);
  // 16-bit sums (at most 255 x 256 + 128), so the loop runs on 16-bit lanes.
  for (int x = from * 4; x < width * 4; ++x) {
    const auto v = static_cast<std::uint16_t>(a[x] * c.toLeft[static_cast<size_t>(x)] +
                                              b[x] * c.toRight[static_cast<size_t>(x)] + 128);
    to[x] = static_cast<uchar>(v >> 8);
  }
}

#if KELVO_RESAMPLE_AVX2

// The same sums as the baseline forms, on the bytes of 32 at a time split
// into even and odd ones, each in a 16-bit lane: a lane then holds two
// channels of one pixel, so one pixel's share serves both, and splitting and
// joining take masks and shifts, no shuffles. The products and sums are exact
// in 16 bits, so every byte comes out the same.
#define KELVO_AVX2 __attribute__((target("avx2")))

KELVO_AVX2 inline __m256i Even(__m256i bytes) { return _mm256_and_si256(bytes, _mm256_set1_epi16(0x00ff)); }

KELVO_AVX2 inline __m256i Odd(__m256i bytes) { return _mm256_srli_epi16(bytes, 8); }

// The rounded bytes of 256ths sums of the even and the odd bytes.
KELVO_AVX2 inline __m256i Join(__m256i even, __m256i odd) {
  const __m256i half = _mm256_set1_epi16(128);
  return _mm256_or_si256(_mm256_srli_epi16(_mm256_add_epi16(even, half), 8),
                         _mm256_and_si256(_mm256_add_epi16(odd, half), _mm256_set1_epi16(static_cast<short>(0xff00))));
}

// The rows and shares of up to kMost images, held in registers over a row.
constexpr int kMost = 4;

template <int kCount>
KELVO_AVX2 inline void DownAvx2At(const uchar* const* above, const uchar* const* below, const __m256i* q0,
                                  const __m256i* q1, int count, int x, uchar* line) {
  const int n = kCount > 0 ? kCount : count;
  __m256i even = _mm256_setzero_si256();
  __m256i odd = _mm256_setzero_si256();
  for (int k = 0; k < n; ++k) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above[k] + x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below[k] + x));
    even = _mm256_add_epi16(even,
                            _mm256_add_epi16(_mm256_mullo_epi16(Even(a), q0[k]), _mm256_mullo_epi16(Even(b), q1[k])));
    odd = _mm256_add_epi16(odd, _mm256_add_epi16(_mm256_mullo_epi16(Odd(a), q0[k]), _mm256_mullo_epi16(Odd(b), q1[k])));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x), Join(even, odd));
}

template <int kCount>
KELVO_AVX2 void DownAvx2Run(const RowPair* pairs, int count, int values, uchar* line) {
  const uchar* above[kMost];
  const uchar* below[kMost];
  __m256i q0[kMost];
  __m256i q1[kMost];
  for (int k = 0; k < count; ++k) {
    above[k] = pairs[k].above;
    below[k] = pairs[k].below;
    q0[k] = _mm256_set1_epi16(static_cast<short>(pairs[k].q0));
    q1[k] = _mm256_set1_epi16(static_cast<short>(pairs[k].q1));
  }
  int x = 0;
  for (; x + 32 <= values; x += 32) {
    // The row after `below`, which the next output rows read, fetched while
    // this one is summed: the hardware's own fetching starts over on each
    // new page, and a row is about one.
    if ((x & 63) == 0) {
      for (int k = 0; k < count; ++k) {
        _mm_prefetch(reinterpret_cast<const char*>(pairs[k].next + x), _MM_HINT_T0);
      }
    }
    DownAvx2At<kCount>(above, below, q0, q1, count, x, line);
  }
  // The bytes left over as the last 32, some of them again (the same values).
  if (x < values) DownAvx2At<kCount>(above, below, q0, q1, count, values - 32, line);
}

KELVO_AVX2 void DownAvx2(const RowPair* pairs, int count, int values, uchar* line) {
  if (values < 32 || count > kMost) return DownBaseline(pairs, count, 0, values, line);
  switch (count) {
    case 1:
      return DownAvx2Run<1>(pairs, count, values, line);
    case 2:
      return DownAvx2Run<2>(pairs, count, values, line);
    default:
      return DownAvx2Run<0>(pairs, count, values, line);
  }
}

// Each output byte as 256 a + f (b - a) + 128, f the right pixel's share:
// a (256 - f) + b f + 128 rearranged, the same value in 16 bits.
KELVO_AVX2 void AcrossAvx2(const std::uint32_t* line, const Columns& c, int width, std::uint32_t* left,
                           std::uint32_t* right, uchar* to) {
  const int* const lefts = c.left.data();
  const std::uint32_t* const shares = c.share.data();
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lefts + i));
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shares + i));
    // The right pixel is the next one where it has a share, else the left.
    const __m256i hasRight = _mm256_cmpgt_epi32(f, _mm256_setzero_si256());
    const int base = lefts[i];
    __m256i a;
    __m256i b;
    if (lefts[i + 7] - base <= 7) {
      // Enlarged (or nearly): the eight pixels read from nine neighbours,
      // permuted into place in place of a gather.
      const __m256i at = _mm256_sub_epi32(l, _mm256_set1_epi32(base));
      const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + base));
      const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + base + 1));
      a = _mm256_permutevar8x32_epi32(here, at);
      b = _mm256_blendv_epi8(a, _mm256_permutevar8x32_epi32(after, at), hasRight);
    } else {
      a = _mm256_i32gather_epi32(reinterpret_cast<const int*>(line), l, 4);
      b = _mm256_i32gather_epi32(reinterpret_cast<const int*>(line), _mm256_sub_epi32(l, hasRight), 4);
    }
    const __m256i aEven = Even(a);
    const __m256i aOdd = Odd(a);
    const __m256i even =
        _mm256_add_epi16(_mm256_slli_epi16(aEven, 8), _mm256_mullo_epi16(_mm256_sub_epi16(Even(b), aEven), f));
    const __m256i odd =
        _mm256_add_epi16(_mm256_slli_epi16(aOdd, 8), _mm256_mullo_epi16(_mm256_sub_epi16(Odd(b), aOdd), f));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + static_cast<size_t>(i) * 4), Join(even, odd));
  }
  if (i < width) AcrossBaseline(line, c, i, width, left, right, to);
}

#endif

}  // namespace

void ResampleWeightedSum(const WeightedImage* images, int count, double scaleX, double offsetX, double scaleY,
                         double offsetY, QImage& out) {
  const int outWidth = out.width();
  const int outHeight = out.height();
  if (count <= 0 || outWidth <= 0 || outHeight <= 0) return;
  const int width = images[0].image->width();
  const int height = images[0].image->height();
  const std::vector<Tap> columns = Taps(outWidth, width, scaleX, offsetX);
  const std::vector<Tap> rows = Taps(outHeight, height, scaleY, offsetY);
  // Only the source columns some output column reads.
  const int first = columns.front().index;
  const int last = std::min(columns.back().index + 1, width - 1);
  const int values = (last - first + 1) * 4;
#if KELVO_RESAMPLE_AVX2
  const bool wide = LFE::detail::KernelsMayUseAvx2();
#endif

  // Each row's weights in 256ths: two taps per image, rounded as running
  // sums so that they add up to exactly 256 x the sum of the weights. The
  // 16-bit sums then hold at most 255 x 256.
  double total = 0;
  for (int k = 0; k < count; ++k) total += std::clamp(images[k].weight, 0.0f, 1.0f);
  const double scaleToBudget = total > 1 ? 1 / total : 1;
  std::vector<RowPair> pairs(static_cast<size_t>(count));
  std::vector<std::uint32_t> line(static_cast<size_t>(last - first + 1 + kLinePad));
  std::vector<std::uint32_t> left(static_cast<size_t>(outWidth));
  std::vector<std::uint32_t> right(static_cast<size_t>(outWidth));
  Columns c;
  c.left.resize(static_cast<size_t>(outWidth));
  c.right.resize(static_cast<size_t>(outWidth));
  c.toLeft.resize(static_cast<size_t>(outWidth) * 4);
  c.toRight.resize(static_cast<size_t>(outWidth) * 4);
  c.share.resize(static_cast<size_t>(outWidth));
  for (int i = 0; i < outWidth; ++i) {
    const Tap column = columns[static_cast<size_t>(i)];
    c.left[static_cast<size_t>(i)] = column.index - first;
    c.right[static_cast<size_t>(i)] = column.index - first + (column.after > 0 ? 1 : 0);
    const auto after = static_cast<std::uint16_t>(column.after);
    std::fill_n(c.toRight.begin() + i * 4, 4, after);
    std::fill_n(c.toLeft.begin() + i * 4, 4, static_cast<std::uint16_t>(256 - after));
    c.share[static_cast<size_t>(i)] = std::uint32_t{after} << 16 | after;
  }

  uchar* const outBits = out.bits();
  const qsizetype outStride = out.bytesPerLine();
  for (int j = 0; j < outHeight; ++j) {
    const Tap row = rows[static_cast<size_t>(j)];
    const int below = std::min(row.index + 1, height - 1);
    const int next = std::min(row.index + 2, height - 1);
    double running = 0;
    long previous = 0;
    int used = 0;
    for (int k = 0; k < count; ++k) {
      const double w = std::clamp(images[k].weight, 0.0f, 1.0f) * scaleToBudget;
      int q[2];
      for (int t = 0; t < 2; ++t) {
        running += w * (t == 0 ? 256 - row.after : row.after);
        const long upTo = std::lround(running);
        q[t] = static_cast<int>(upTo - previous);
        previous = upTo;
      }
      if (q[0] == 0 && q[1] == 0) continue;
      pairs[static_cast<size_t>(used++)] = {images[k].image->constScanLine(row.index) + first * 4,
                                            images[k].image->constScanLine(below) + first * 4,
                                            images[k].image->constScanLine(next) + first * 4,
                                            static_cast<std::uint16_t>(q[0]), static_cast<std::uint16_t>(q[1])};
    }
    auto* bytes = reinterpret_cast<uchar*>(line.data());
    uchar* to = outBits + j * outStride;
#if KELVO_RESAMPLE_AVX2
    if (wide) {
      DownAvx2(pairs.data(), used, values, bytes);
      AcrossAvx2(line.data(), c, outWidth, left.data(), right.data(), to);
      continue;
    }
#endif
    DownBaseline(pairs.data(), used, 0, values, bytes);
    AcrossBaseline(line.data(), c, 0, outWidth, left.data(), right.data(), to);
  }
}
