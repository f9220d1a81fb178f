#include "lfe/foundation/convert_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lfe/foundation/bands.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/vector_kernels.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#define LFE_CONVERT_SSE2 1
#endif

namespace LFE {

namespace {

// Runs convertRow(sourceRow, destinationRow, width) over the destination's
// rows, after making sure that no row reads past the source: on the calling
// thread without a pool, otherwise in bands sized by the bytes they move.
// Each row is converted alike either way.
template <class S, class D, class RowFn>
void ConvertRows(const Image<S>& source, Image<D>& destination, ThreadPool* pool, const IThreadStatus& status,
                 RowFn convertRow) {
  if (source.Width() < destination.Width() || source.Height() < destination.Height()) {
    Throw(Msg::kBufferSizeMismatch0008);
  }
  const int width = destination.Width();
  const int height = destination.Height();
  const int bandRows =
      pool == nullptr ? std::max(height, 1)
                      : BandRowsFor(height, static_cast<std::int64_t>(width) * static_cast<std::int64_t>(sizeof(S) + sizeof(D)));
  RunInBands(pool, status, height, bandRows, [&](int begin, int end, const IThreadStatus& s) {
    for (int y = begin; y < end; ++y) {
      s.CheckCanceled();
      convertRow(source.Row(y), destination.Row(y), width);
    }
  });
}

// t = v · 255, limited first to 255 and then to 0, rounded to nearest with
// halves to even (the processor's default mode). The order of the limits
// matters for NaN: the upper limit passes it on and the lower one turns it
// into 0. The vector form leaves the lower limit to the saturating packs
// that follow it: a negative t, and NaN (which converts to the most negative
// int), pack to 0 all the same.
#if LFE_CONVERT_SSE2
inline __m128i RoundBelow256(__m128 v) {
  const __m128 top = _mm_set1_ps(255.0f);
  return _mm_cvtps_epi32(_mm_min_ps(top, _mm_mul_ps(v, top)));
}
inline unsigned char RoundToByte(float v) {
  const __m128i n = RoundBelow256(_mm_set_ss(v));
  return static_cast<unsigned char>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(n, n), n)));
}
#else
inline unsigned char RoundToByte(float v) {
  float t = v * 255.0f;
  t = t > 255.0f ? 255.0f : t;
  t = t > 0.0f ? t : 0.0f;
  return static_cast<unsigned char>(static_cast<int>(std::nearbyint(t)));
}
#endif

void RgbaToRgb8Tail(const Color4<float>* source, Color3<unsigned char>* destination, int x, int width) {
  for (; x < width; ++x) {
    const Color4<float>& p = source[x];
    destination[x] = Color3<unsigned char>(RoundToByte(p.c[0]), RoundToByte(p.c[1]), RoundToByte(p.c[2]));
  }
}

void Grey16ToFloatTail(const Color1<unsigned short>* source, Color1<float>* destination, int x, int width) {
  for (; x < width; ++x) destination[x] = Color1<float>(source[x]);
}

#if LFE_CONVERT_SSE2
// How far ahead the vector loops ask for source lines: on large images the
// hardware prefetcher alone leaves one core well short of the memory
// bandwidth.
constexpr int kPrefetchBytes = 2048;

// Pixels x .. x + 3 as sixteen bytes r0 g0 b0 a0 r1 ... a3.
inline __m128i FourPixelsAsBytes(const Color4<float>* source, int x) {
  _mm_prefetch(reinterpret_cast<const char*>(source + x) + kPrefetchBytes, _MM_HINT_T0);
  const __m128i p01 =
      _mm_packs_epi32(RoundBelow256(_mm_loadu_ps(source[x].c)), RoundBelow256(_mm_loadu_ps(source[x + 1].c)));
  const __m128i p23 =
      _mm_packs_epi32(RoundBelow256(_mm_loadu_ps(source[x + 2].c)), RoundBelow256(_mm_loadu_ps(source[x + 3].c)));
  return _mm_packus_epi16(p01, p23);
}

__attribute__((target("ssse3"))) void RgbaToRgb8Ssse3(const Color4<float>* source, Color3<unsigned char>* destination,
                                                      int width) {
  auto* out = reinterpret_cast<unsigned char*>(destination);
  const __m128i squeeze = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i rgb = _mm_shuffle_epi8(FourPixelsAsBytes(source, x), squeeze);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * x), rgb);
    const auto rest = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(rgb, 8)));
    std::memcpy(out + 3 * x + 8, &rest, 4);
  }
  RgbaToRgb8Tail(source, destination, x, width);
}

// Two pixels as RoundBelow256 does four channels.
__attribute__((target("avx2"))) inline __m256i RoundBelow256(const Color4<float>* p) {
  const __m256 top = _mm256_set1_ps(255.0f);
  return _mm256_cvtps_epi32(_mm256_min_ps(top, _mm256_mul_ps(_mm256_loadu_ps(p->c), top)));
}

// Eight pixels a step: the same rounding and limits as the 128-bit form (the
// saturating packs take the lower limit), then the pixels put back in order
// and the fourth channel squeezed out, 24 bytes stored.
__attribute__((target("avx2"))) void RgbaToRgb8Avx2(const Color4<float>* source, Color3<unsigned char>* destination,
                                                    int width) {
  auto* out = reinterpret_cast<unsigned char*>(destination);
  // The packs work within 128-bit lanes: pixels arrive as 0 2 4 6 1 3 5 7.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  // No prefetches here: the wide loads keep the hardware prefetcher ahead on
  // their own, and asking as well cost a tenth of the time.
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i p0123 = _mm256_packs_epi32(RoundBelow256(source + x), RoundBelow256(source + x + 2));
    const __m256i p4567 = _mm256_packs_epi32(RoundBelow256(source + x + 4), RoundBelow256(source + x + 6));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(p0123, p4567), order);
    const __m256i rgb = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, squeeze), join);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm256_castsi256_si128(rgb));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * x + 16), _mm256_extracti128_si256(rgb, 1));
  }
  // The tail runs legacy SSE code: clear the upper halves first (the
  // compiler leaves them dirty across calls within this file, and every SSE
  // instruction afterwards pays for it on this thread).
  _mm256_zeroupper();
  RgbaToRgb8Tail(source, destination, x, width);
}

void RgbaToRgb8(const Color4<float>* source, Color3<unsigned char>* destination, int width) {
  if (detail::KernelsMayUseAvx2()) {
    RgbaToRgb8Avx2(source, destination, width);
  } else if (detail::KernelsMayUseSsse3()) {
    RgbaToRgb8Ssse3(source, destination, width);
  } else {
    RgbaToRgb8Tail(source, destination, 0, width);
  }
}

__attribute__((target("avx2"))) void Grey16ToFloatAvx2(const Color1<unsigned short>* source, Color1<float>* destination,
                                                       int width) {
  const __m256 k = _mm256_set1_ps(kInv65535);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x)));
    _mm256_storeu_ps(&destination[x].v, _mm256_mul_ps(_mm256_cvtepi32_ps(v), k));
  }
  Grey16ToFloatTail(source, destination, x, width);
}

void Grey16ToFloat(const Color1<unsigned short>* source, Color1<float>* destination, int width) {
  if (detail::KernelsMayUseAvx2()) {
    Grey16ToFloatAvx2(source, destination, width);
  } else {
    Grey16ToFloatTail(source, destination, 0, width);
  }
}
#else
void RgbaToRgb8(const Color4<float>* source, Color3<unsigned char>* destination, int width) {
  RgbaToRgb8Tail(source, destination, 0, width);
}

void Grey16ToFloat(const Color1<unsigned short>* source, Color1<float>* destination, int width) {
  Grey16ToFloatTail(source, destination, 0, width);
}
#endif

// The conversions that the pixel types define.
template <class S, class D>
void ConvertPixels(const S* source, D* destination, int width) {
  for (int x = 0; x < width; ++x) destination[x] = D(source[x]);
}

}  // namespace

void ConvertImageColorType::operator()(const Image<Color3<unsigned char>>& source, Image<Color4<float>>& destination,
                                       const IThreadStatus& status) const {
  ConvertRows(source, destination, nullptr, status, ConvertPixels<Color3<unsigned char>, Color4<float>>);
}

void ConvertImageColorType::operator()(const Image<Color3<unsigned char>>& source, Image<Color4<float>>& destination,
                                       ThreadPool* pool, const IThreadStatus& status) const {
  ConvertRows(source, destination, pool, status, ConvertPixels<Color3<unsigned char>, Color4<float>>);
}

void ConvertImageColorType::operator()(const Image<Color4<float>>& source, Image<Color3<unsigned char>>& destination,
                                       const IThreadStatus& status) const {
  ConvertRows(source, destination, nullptr, status, RgbaToRgb8);
}

void ConvertImageColorType::operator()(const Image<Color4<float>>& source, Image<Color3<unsigned char>>& destination,
                                       ThreadPool* pool, const IThreadStatus& status) const {
  ConvertRows(source, destination, pool, status, RgbaToRgb8);
}

void ConvertImageColorType::operator()(const Image<Color1<float>>& source, Image<Color4<float>>& destination,
                                       const IThreadStatus& status) const {
  ConvertRows(source, destination, nullptr, status, ConvertPixels<Color1<float>, Color4<float>>);
}

void ConvertImageColorType::operator()(const Image<Color1<float>>& source, Image<Color4<float>>& destination,
                                       ThreadPool* pool, const IThreadStatus& status) const {
  ConvertRows(source, destination, pool, status, ConvertPixels<Color1<float>, Color4<float>>);
}

void ConvertImageColorType::operator()(const Image<Color4<float>>& source, Image<Color1<float>>& destination,
                                       const IThreadStatus& status) const {
  ConvertRows(source, destination, nullptr, status, ConvertPixels<Color4<float>, Color1<float>>);
}

void ConvertImageColorType::operator()(const Image<Color4<float>>& source, Image<Color1<float>>& destination,
                                       ThreadPool* pool, const IThreadStatus& status) const {
  ConvertRows(source, destination, pool, status, ConvertPixels<Color4<float>, Color1<float>>);
}

void ConvertImageColorType::operator()(const Image<Color3<unsigned short>>& source, Image<Color4<float>>& destination,
                                       const IThreadStatus& status) const {
  ConvertRows(source, destination, nullptr, status, ConvertPixels<Color3<unsigned short>, Color4<float>>);
}

void ConvertImageColorType::operator()(const Image<Color3<unsigned short>>& source, Image<Color4<float>>& destination,
                                       ThreadPool* pool, const IThreadStatus& status) const {
  ConvertRows(source, destination, pool, status, ConvertPixels<Color3<unsigned short>, Color4<float>>);
}

void ConvertImageColorType::operator()(const Image<Color1<unsigned short>>& source, Image<Color1<float>>& destination,
                                       const IThreadStatus& status) const {
  ConvertRows(source, destination, nullptr, status, Grey16ToFloat);
}

void ConvertImageColorType::operator()(const Image<Color1<unsigned short>>& source, Image<Color1<float>>& destination,
                                       ThreadPool* pool, const IThreadStatus& status) const {
  ConvertRows(source, destination, pool, status, Grey16ToFloat);
}

}  // namespace LFE
