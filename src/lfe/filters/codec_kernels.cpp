#include "lfe/filters/codec_kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#define LFE_CODEC_AVX2 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace LFE::detail {

namespace {

// The matrix row r applied to (c0, c1, c2) in the order of the engine's
// colour transforms.
inline float Row(const CodecMatrix& m, int r, float c0, float c1, float c2) {
  return (m.m[3 * r] * c0 + m.m[3 * r + 1] * c1) + m.m[3 * r + 2] * c2;
}

// trunc(clamp(v, 0, 1) · 255); max(0, NaN) is 0.
inline std::uint8_t TruncByte(float v) {
  const float t = std::min(std::max(0.0f, v), 1.0f);
  return static_cast<std::uint8_t>(static_cast<int>(t * 255.0f));
}

// v · 255 limited to 255 and then to 0, rounded to nearest with halves to
// even (the processor's default rounding).
inline unsigned char RoundByte(float v) {
  float t = v * 255.0f;
  t = t > 255.0f ? 255.0f : t;
  t = t > 0.0f ? t : 0.0f;
  return static_cast<unsigned char>(static_cast<int>(std::nearbyint(t)));
}

inline void Load(const Color3<unsigned char>& p, float& r, float& g, float& b) {
  r = static_cast<float>(p.c[0]) * kInv255;
  g = static_cast<float>(p.c[1]) * kInv255;
  b = static_cast<float>(p.c[2]) * kInv255;
}
inline void Load(const Color4<float>& p, float& r, float& g, float& b) {
  r = p.c[0];
  g = p.c[1];
  b = p.c[2];
}

template <class P>
void ToYuv420Baseline(const P* in, int x, int n, const CodecMatrix& m, std::uint8_t* y, std::uint8_t* u,
                      std::uint8_t* v) {
  for (; x < n; ++x) {
    float r, g, b;
    Load(in[x], r, g, b);
    y[x] = TruncByte(Row(m, 0, r, g, b));
    if (u != nullptr && x % 2 == 0) {
      u[x / 2] = TruncByte(Row(m, 1, r, g, b) + 0.5f);
      v[x / 2] = TruncByte(Row(m, 2, r, g, b) + 0.5f);
    }
  }
}

inline void Yuv(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int x, float& c0, float& c1,
                float& c2) {
  c0 = static_cast<float>(y[x]) * kInv255;
  c1 = static_cast<float>(u[x]) * kInv255 - 0.5f;
  c2 = static_cast<float>(v[x]) * kInv255 - 0.5f;
}

void ToRgbaBaseline(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int x, int n,
                    const CodecMatrix& m, Color4<float>* out) {
  for (; x < n; ++x) {
    float c0, c1, c2;
    Yuv(y, u, v, x, c0, c1, c2);
    out[x] = Color4<float>(Row(m, 0, c0, c1, c2), Row(m, 1, c0, c1, c2), Row(m, 2, c0, c1, c2), 1.0f);
  }
}

void ToRgb8Baseline(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int x, int n,
                    const CodecMatrix& m, Color3<unsigned char>* out) {
  for (; x < n; ++x) {
    float c0, c1, c2;
    Yuv(y, u, v, x, c0, c1, c2);
    out[x] = Color3<unsigned char>(RoundByte(Row(m, 0, c0, c1, c2)), RoundByte(Row(m, 1, c0, c1, c2)),
                                   RoundByte(Row(m, 2, c0, c1, c2)));
  }
}

void RgbaBaseline(const unsigned char* in, Color4<float>* out, int x, int n) {
  for (; x < n; ++x) {
    const unsigned char* p = in + 3 * x;
    out[x] = Color4<float>(static_cast<float>(p[0]) * kInv255, static_cast<float>(p[1]) * kInv255,
                           static_cast<float>(p[2]) * kInv255, 1.0f);
  }
}

std::atomic<bool> useBaseline{false};

#if LFE_CODEC_AVX2

// Only AVX2, never FMA: a fused multiply-add would round differently from
// the baseline forms.
#define LFE_AVX2 __attribute__((target("avx2")))

namespace avx2 {

struct Matrix8 {
  __m256 m[9];
};

LFE_AVX2 inline Matrix8 Broadcast(const CodecMatrix& m) {
  Matrix8 b;
  for (int i = 0; i < 9; ++i) b.m[i] = _mm256_set1_ps(m.m[i]);
  return b;
}

LFE_AVX2 inline __m256 Row(const Matrix8& m, int r, __m256 c0, __m256 c1, __m256 c2) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m.m[3 * r], c0), _mm256_mul_ps(m.m[3 * r + 1], c1)),
                       _mm256_mul_ps(m.m[3 * r + 2], c2));
}

// Eight bytes as floats.
LFE_AVX2 inline __m256 Bytes(__m128i eight) { return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(eight)); }

// Eight RGB pixels (24 bytes, no more read) as three vectors of channel
// values 0 .. 255.
LFE_AVX2 inline void LoadRgb8(const unsigned char* p, __m256& r, __m256& g, __m256& b) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));       // pixels 0 .. 3 in 0 .. 11
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));  // pixels 4 .. 7 in 4 .. 15
  const __m128i a = _mm_shuffle_epi8(first, _mm_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1));
  const __m128i c = _mm_shuffle_epi8(second, _mm_setr_epi8(4, 7, 10, 13, 5, 8, 11, 14, 6, 9, 12, 15, -1, -1, -1, -1));
  const __m128i rg = _mm_unpacklo_epi32(a, c);  // r0-3 r4-7 g0-3 g4-7
  const __m128i bb = _mm_unpackhi_epi32(a, c);  // b0-3 b4-7
  r = Bytes(rg);
  g = Bytes(_mm_srli_si128(rg, 8));
  b = Bytes(bb);
}

// Eight Color4<float> pixels as four channel vectors.
LFE_AVX2 inline void LoadRgba(const Color4<float>* p, __m256& r, __m256& g, __m256& b) {
  const float* f = p[0].c;
  const __m256 l0 = _mm256_loadu_ps(f);
  const __m256 l1 = _mm256_loadu_ps(f + 8);
  const __m256 l2 = _mm256_loadu_ps(f + 16);
  const __m256 l3 = _mm256_loadu_ps(f + 24);
  const __m256 t0 = _mm256_permute2f128_ps(l0, l2, 0x20);  // pixels 0 | 4
  const __m256 t1 = _mm256_permute2f128_ps(l0, l2, 0x31);  // 1 | 5
  const __m256 t2 = _mm256_permute2f128_ps(l1, l3, 0x20);  // 2 | 6
  const __m256 t3 = _mm256_permute2f128_ps(l1, l3, 0x31);  // 3 | 7
  const __m256 u0 = _mm256_unpacklo_ps(t0, t1);            // r0 r1 g0 g1
  const __m256 u1 = _mm256_unpackhi_ps(t0, t1);            // b0 b1 a0 a1
  const __m256 u2 = _mm256_unpacklo_ps(t2, t3);            // r2 r3 g2 g3
  const __m256 u3 = _mm256_unpackhi_ps(t2, t3);            // b2 b3 a2 a3
  r = _mm256_shuffle_ps(u0, u2, 0x44);
  g = _mm256_shuffle_ps(u0, u2, 0xEE);
  b = _mm256_shuffle_ps(u1, u3, 0x44);
}

LFE_AVX2 inline void StoreRgba(Color4<float>* p, __m256 r, __m256 g, __m256 b, __m256 a) {
  float* f = p[0].c;
  const __m256 u0 = _mm256_unpacklo_ps(r, g);             // r0 g0 r1 g1 | r4 g4 r5 g5
  const __m256 u1 = _mm256_unpackhi_ps(r, g);             // r2 g2 r3 g3 | r6 g6 r7 g7
  const __m256 u2 = _mm256_unpacklo_ps(b, a);             // b0 a0 b1 a1 | b4 a4 b5 a5
  const __m256 u3 = _mm256_unpackhi_ps(b, a);             // b2 a2 b3 a3 | b6 a6 b7 a7
  const __m256 p0 = _mm256_shuffle_ps(u0, u2, 0x44);      // pixel 0 | 4
  const __m256 p1 = _mm256_shuffle_ps(u0, u2, 0xEE);      // 1 | 5
  const __m256 p2 = _mm256_shuffle_ps(u1, u3, 0x44);      // 2 | 6
  const __m256 p3 = _mm256_shuffle_ps(u1, u3, 0xEE);      // 3 | 7
  _mm256_storeu_ps(f, _mm256_permute2f128_ps(p0, p1, 0x20));
  _mm256_storeu_ps(f + 8, _mm256_permute2f128_ps(p2, p3, 0x20));
  _mm256_storeu_ps(f + 16, _mm256_permute2f128_ps(p0, p1, 0x31));
  _mm256_storeu_ps(f + 24, _mm256_permute2f128_ps(p2, p3, 0x31));
}

// Eight non-negative ints below 256 as the low eight bytes.
LFE_AVX2 inline __m128i PackBytes(__m256i v) {
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return _mm_packus_epi16(words, words);
}

LFE_AVX2 inline __m128i TruncBytes(__m256 v) {
  const __m256 t = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return PackBytes(_mm256_cvttps_epi32(_mm256_mul_ps(t, _mm256_set1_ps(255.0f))));
}

// The saturating packs take the lower limit: negative ints become 0.
LFE_AVX2 inline __m128i RoundBytes(__m256 v) {
  const __m256 top = _mm256_set1_ps(255.0f);
  const __m256i n = _mm256_cvtps_epi32(_mm256_min_ps(top, _mm256_mul_ps(v, top)));
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(n), _mm256_extracti128_si256(n, 1));
  return _mm_packus_epi16(words, words);
}

LFE_AVX2 inline void StoreEvenBytes(std::uint8_t* out, __m128i bytes) {
  const __m128i even = _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 2, 4, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const int four = _mm_cvtsi128_si32(even);
  std::memcpy(out, &four, 4);
}

template <class P>
LFE_AVX2 void ToYuv420(const P* in, int n, const CodecMatrix& matrix, std::uint8_t* y, std::uint8_t* u,
                       std::uint8_t* v) {
  const Matrix8 m = Broadcast(matrix);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 scale = _mm256_set1_ps(kInv255);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256 r, g, b;
    if constexpr (std::is_same_v<P, Color4<float>>) {
      LoadRgba(in + x, r, g, b);
    } else {
      LoadRgb8(in[x].c, r, g, b);
      r = _mm256_mul_ps(r, scale);
      g = _mm256_mul_ps(g, scale);
      b = _mm256_mul_ps(b, scale);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + x), TruncBytes(Row(m, 0, r, g, b)));
    if (u != nullptr) {
      StoreEvenBytes(u + x / 2, TruncBytes(_mm256_add_ps(Row(m, 1, r, g, b), half)));
      StoreEvenBytes(v + x / 2, TruncBytes(_mm256_add_ps(Row(m, 2, r, g, b), half)));
    }
  }
  ToYuv420Baseline(in, x, n, matrix, y, u, v);
}

LFE_AVX2 inline void LoadYuv(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int x, __m256& c0,
                             __m256& c1, __m256& c2) {
  const __m256 scale = _mm256_set1_ps(kInv255);
  const __m256 half = _mm256_set1_ps(0.5f);
  c0 = _mm256_mul_ps(Bytes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x))), scale);
  c1 = _mm256_sub_ps(_mm256_mul_ps(Bytes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x))), scale), half);
  c2 = _mm256_sub_ps(_mm256_mul_ps(Bytes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x))), scale), half);
}

LFE_AVX2 void ToRgba(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int n,
                     const CodecMatrix& matrix, Color4<float>* out) {
  const Matrix8 m = Broadcast(matrix);
  const __m256 one = _mm256_set1_ps(1.0f);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256 c0, c1, c2;
    LoadYuv(y, u, v, x, c0, c1, c2);
    StoreRgba(out + x, Row(m, 0, c0, c1, c2), Row(m, 1, c0, c1, c2), Row(m, 2, c0, c1, c2), one);
  }
  ToRgbaBaseline(y, u, v, x, n, matrix, out);
}

LFE_AVX2 void ToRgb8(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int n,
                     const CodecMatrix& matrix, Color3<unsigned char>* out) {
  const Matrix8 m = Broadcast(matrix);
  // Interleaving r0-7 g0-7 (one register) and b0-7 into 24 bytes.
  const __m128i rgFirst = _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
  const __m128i bFirst = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m128i rgSecond = _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i bSecond = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256 c0, c1, c2;
    LoadYuv(y, u, v, x, c0, c1, c2);
    const __m128i rg = _mm_unpacklo_epi64(RoundBytes(Row(m, 0, c0, c1, c2)), RoundBytes(Row(m, 1, c0, c1, c2)));
    const __m128i b = RoundBytes(Row(m, 2, c0, c1, c2));
    unsigned char* p = bytes + 3 * x;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_or_si128(_mm_shuffle_epi8(rg, rgFirst), _mm_shuffle_epi8(b, bFirst)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16),
                     _mm_or_si128(_mm_shuffle_epi8(rg, rgSecond), _mm_shuffle_epi8(b, bSecond)));
  }
  ToRgb8Baseline(y, u, v, x, n, matrix, out);
}

LFE_AVX2 void Rgba(const unsigned char* in, Color4<float>* out, int n) {
  const __m256 scale = _mm256_set1_ps(kInv255);
  const __m256 one = _mm256_set1_ps(1.0f);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256 r, g, b;
    LoadRgb8(in + 3 * x, r, g, b);
    StoreRgba(out + x, _mm256_mul_ps(r, scale), _mm256_mul_ps(g, scale), _mm256_mul_ps(b, scale), one);
  }
  RgbaBaseline(in, out, x, n);
}

}  // namespace avx2

#undef LFE_AVX2

bool Wide() {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2 && !useBaseline.load(std::memory_order_relaxed);
}

#else

bool Wide() { return false; }

#endif

}  // namespace

void Rgb8RowToRgba(const unsigned char* in, Color4<float>* out, int n) {
#if LFE_CODEC_AVX2
  if (Wide()) return avx2::Rgba(in, out, n);
#endif
  RgbaBaseline(in, out, 0, n);
}

void Rgb8RowToGrey(const unsigned char* in, Color1<float>* out, int n) {
  for (int x = 0; x < n; ++x) out[x] = Color1<float>(static_cast<float>(in[3 * x]) * kInv255);
}

void RgbRowToYuv420(const Color3<unsigned char>* in, int n, const CodecMatrix& toYuv, std::uint8_t* y,
                    std::uint8_t* u, std::uint8_t* v) {
#if LFE_CODEC_AVX2
  if (Wide()) return avx2::ToYuv420(in, n, toYuv, y, u, v);
#endif
  ToYuv420Baseline(in, 0, n, toYuv, y, u, v);
}

void RgbRowToYuv420(const Color4<float>* in, int n, const CodecMatrix& toYuv, std::uint8_t* y, std::uint8_t* u,
                    std::uint8_t* v) {
#if LFE_CODEC_AVX2
  if (Wide()) return avx2::ToYuv420(in, n, toYuv, y, u, v);
#endif
  ToYuv420Baseline(in, 0, n, toYuv, y, u, v);
}

void Yuv444RowToRgb(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int n,
                    const CodecMatrix& toRgb, Color4<float>* out) {
#if LFE_CODEC_AVX2
  if (Wide()) return avx2::ToRgba(y, u, v, n, toRgb, out);
#endif
  ToRgbaBaseline(y, u, v, 0, n, toRgb, out);
}

void Yuv444RowToRgb(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int n,
                    const CodecMatrix& toRgb, Color3<unsigned char>* out) {
#if LFE_CODEC_AVX2
  if (Wide()) return avx2::ToRgb8(y, u, v, n, toRgb, out);
#endif
  ToRgb8Baseline(y, u, v, 0, n, toRgb, out);
}

void DoubleSamples(const std::uint8_t* in, int n, std::uint8_t* out) {
  int x = 0;
#if defined(__SSE2__)
  // Each source byte beside itself: sixteen in, thirty-two out.
  for (; x + 32 <= n; x += 32) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x / 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi8(v, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 16), _mm_unpackhi_epi8(v, v));
  }
#endif
  for (; x < n; ++x) out[x] = in[x / 2];
}

void UseBaselineCodecKernels(bool baseline) { useBaseline.store(baseline, std::memory_order_relaxed); }

}  // namespace LFE::detail
