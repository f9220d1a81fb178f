#include "lfe/foundation/convert_image.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/thread_pool.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define LFE_CONVERT_SSE2 1
#endif

namespace LFE {

namespace {

// Runs convertRow(sourceRow, destinationRow, width) over the destination's
// rows, after making sure that no row reads past the source.
template <class S, class D, class RowFn>
void ConvertRows(const Image<S>& source, Image<D>& destination, const IThreadStatus& status, RowFn convertRow) {
  if (source.Width() < destination.Width() || source.Height() < destination.Height()) {
    Throw(Msg::kBufferSizeMismatch0008);
  }
  const int width = destination.Width();
  for (int y = 0; y < destination.Height(); ++y) {
    status.CheckCanceled();
    convertRow(source.Row(y), destination.Row(y), width);
  }
}

// t = v · 255, limited first to 255 and then to 0, rounded to nearest with
// halves to even (the processor's default mode). The order of the limits
// matters for NaN: the upper limit passes it on and the lower one turns it
// into 0.
#if LFE_CONVERT_SSE2
inline __m128i RoundToBytes(__m128 v) {
  const __m128 top = _mm_set1_ps(255.0f);
  const __m128 t = _mm_max_ps(_mm_min_ps(top, _mm_mul_ps(v, top)), _mm_setzero_ps());
  return _mm_cvtps_epi32(t);
}
inline unsigned char RoundToByte(float v) {
  return static_cast<unsigned char>(_mm_cvtsi128_si32(RoundToBytes(_mm_set_ss(v))));
}
#else
inline unsigned char RoundToByte(float v) {
  float t = v * 255.0f;
  t = t > 255.0f ? 255.0f : t;
  t = t > 0.0f ? t : 0.0f;
  return static_cast<unsigned char>(static_cast<int>(std::nearbyint(t)));
}
#endif

void RgbaToRgb8(const Color4<float>* source, Color3<unsigned char>* destination, int width) {
  int x = 0;
#if LFE_CONVERT_SSE2
  // Four pixels at a time: sixteen rounded channels packed to bytes, then the
  // fourth byte of each pixel squeezed out in two 64-bit words.
  auto* out = reinterpret_cast<unsigned char*>(destination);
  for (; x + 4 <= width; x += 4) {
    const __m128i p01 =
        _mm_packs_epi32(RoundToBytes(_mm_loadu_ps(source[x].c)), RoundToBytes(_mm_loadu_ps(source[x + 1].c)));
    const __m128i p23 =
        _mm_packs_epi32(RoundToBytes(_mm_loadu_ps(source[x + 2].c)), RoundToBytes(_mm_loadu_ps(source[x + 3].c)));
    const __m128i bytes = _mm_packus_epi16(p01, p23);  // r0 g0 b0 a0 r1 ... a3
    auto drop = [](std::uint64_t two) { return (two & 0xFFFFFFu) | ((two >> 8) & 0xFFFFFF000000u); };
    const std::uint64_t a = drop(static_cast<std::uint64_t>(_mm_cvtsi128_si64(bytes)));
    const std::uint64_t b = drop(static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(bytes, bytes))));
    const std::uint64_t first = a | (b << 48);
    const auto rest = static_cast<std::uint32_t>(b >> 16);
    std::memcpy(out + 3 * x, &first, 8);
    std::memcpy(out + 3 * x + 8, &rest, 4);
  }
#endif
  for (; x < width; ++x) {
    const Color4<float>& p = source[x];
    destination[x] = Color3<unsigned char>(RoundToByte(p.c[0]), RoundToByte(p.c[1]), RoundToByte(p.c[2]));
  }
}

void Grey16ToFloat(const Color1<unsigned short>* source, Color1<float>* destination, int width) {
  int x = 0;
#if LFE_CONVERT_SSE2
  const __m128 k = _mm_set1_ps(kInv65535);
  const __m128i zero = _mm_setzero_si128();
  for (; x + 8 <= width; x += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x));
    _mm_storeu_ps(&destination[x].v, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero)), k));
    _mm_storeu_ps(&destination[x + 4].v, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero)), k));
  }
#endif
  for (; x < width; ++x) destination[x] = Color1<float>(source[x]);
}

// The conversions that the pixel types define.
template <class S, class D>
void ConvertPixels(const S* source, D* destination, int width) {
  for (int x = 0; x < width; ++x) destination[x] = D(source[x]);
}

}  // namespace

void ConvertImageColorType::operator()(const Image<Color3<unsigned char>>& source, Image<Color4<float>>& destination,
                                       const IThreadStatus& status) const {
  ConvertRows(source, destination, status, ConvertPixels<Color3<unsigned char>, Color4<float>>);
}

void ConvertImageColorType::operator()(const Image<Color4<float>>& source, Image<Color3<unsigned char>>& destination,
                                       const IThreadStatus& status) const {
  ConvertRows(source, destination, status, RgbaToRgb8);
}

void ConvertImageColorType::operator()(const Image<Color1<float>>& source, Image<Color4<float>>& destination,
                                       const IThreadStatus& status) const {
  ConvertRows(source, destination, status, ConvertPixels<Color1<float>, Color4<float>>);
}

void ConvertImageColorType::operator()(const Image<Color4<float>>& source, Image<Color1<float>>& destination,
                                       const IThreadStatus& status) const {
  ConvertRows(source, destination, status, ConvertPixels<Color4<float>, Color1<float>>);
}

void ConvertImageColorType::operator()(const Image<Color3<unsigned short>>& source, Image<Color4<float>>& destination,
                                       const IThreadStatus& status) const {
  ConvertRows(source, destination, status, ConvertPixels<Color3<unsigned short>, Color4<float>>);
}

void ConvertImageColorType::operator()(const Image<Color1<unsigned short>>& source, Image<Color1<float>>& destination,
                                       const IThreadStatus& status) const {
  ConvertRows(source, destination, status, Grey16ToFloat);
}

}  // namespace LFE
