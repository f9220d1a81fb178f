#include "lfe/filters/codec_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "lfe/foundation/vector_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define LFE_CODEC_AVX2 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace LFE::detail {

namespace {

// v · 255 + 0.5 clamped while still a float and truncated: both
// comparisons are false for NaN, which so becomes 0, and no float outside
// the int range is ever converted.
inline std::uint32_t Channel8(float v) {
  float t = v * 255.0f + 0.5f;
  t = t > 0.0f ? t : 0.0f;
  t = t < 255.0f ? t : 255.0f;
  return static_cast<std::uint32_t>(static_cast<int>(t));
}

void RgbaToArgb32Baseline(const Color4<float>* in, std::uint32_t* out, int x, int n) {
  for (; x < n; ++x) {
    const Color4<float>& p = in[x];
    out[x] = 0xFF000000u | Channel8(p.c[0]) << 16 | Channel8(p.c[1]) << 8 | Channel8(p.c[2]);
  }
}

void Rgb8ToArgb32Baseline(const unsigned char* in, std::uint32_t* out, int x, int n) {
  for (; x < n; ++x) {
    const unsigned char* p = in + 3 * x;
    out[x] = 0xFF000000u | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]};
  }
}

void Argb32ToRgb8Baseline(const std::uint32_t* in, unsigned char* out, int x, int n) {
  for (; x < n; ++x) {
    out[3 * x] = static_cast<unsigned char>(in[x] >> 16);
    out[3 * x + 1] = static_cast<unsigned char>(in[x] >> 8);
    out[3 * x + 2] = static_cast<unsigned char>(in[x]);
  }
}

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
#if defined(__SSE2__)
  return static_cast<unsigned char>(_mm_cvtss_si32(_mm_set_ss(t)));
#else
  return static_cast<unsigned char>(static_cast<int>(std::nearbyint(t)));
#endif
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

// halfChroma: one chroma sample per two pixels, u[x / 2].
template <bool halfChroma>
inline void Yuv(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int x, float& c0, float& c1,
                float& c2) {
  const int c = halfChroma ? x / 2 : x;
  c0 = static_cast<float>(y[x]) * kInv255;
  c1 = static_cast<float>(u[c]) * kInv255 - 0.5f;
  c2 = static_cast<float>(v[c]) * kInv255 - 0.5f;
}

template <bool halfChroma>
void ToRgbaBaseline(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int x, int n,
                    const CodecMatrix& m, Color4<float>* out) {
  for (; x < n; ++x) {
    float c0, c1, c2;
    Yuv<halfChroma>(y, u, v, x, c0, c1, c2);
    out[x] = Color4<float>(Row(m, 0, c0, c1, c2), Row(m, 1, c0, c1, c2), Row(m, 2, c0, c1, c2), 1.0f);
  }
}

template <bool halfChroma>
void ToRgb8Baseline(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int x, int n,
                    const CodecMatrix& m, Color3<unsigned char>* out) {
  for (; x < n; ++x) {
    float c0, c1, c2;
    Yuv<halfChroma>(y, u, v, x, c0, c1, c2);
    out[x] = Color3<unsigned char>(RoundByte(Row(m, 0, c0, c1, c2)), RoundByte(Row(m, 1, c0, c1, c2)),
                                   RoundByte(Row(m, 2, c0, c1, c2)));
  }
}

template <bool halfChroma>
void ToArgb32Baseline(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int x, int n,
                      const CodecMatrix& m, std::uint32_t* out) {
  for (; x < n; ++x) {
    float c0, c1, c2;
    Yuv<halfChroma>(y, u, v, x, c0, c1, c2);
    out[x] = 0xFF000000u | std::uint32_t{RoundByte(Row(m, 0, c0, c1, c2))} << 16 |
             std::uint32_t{RoundByte(Row(m, 1, c0, c1, c2))} << 8 | std::uint32_t{RoundByte(Row(m, 2, c0, c1, c2))};
  }
}

void RgbaBaseline(const unsigned char* in, Color4<float>* out, int x, int n) {
  for (; x < n; ++x) {
    const unsigned char* p = in + 3 * x;
    out[x] = Color4<float>(static_cast<float>(p[0]) * kInv255, static_cast<float>(p[1]) * kInv255,
                           static_cast<float>(p[2]) * kInv255, 1.0f);
  }
}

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

// With `stream` the stores bypass the cache (p 32-byte aligned): a decoded
// picture is far larger than the cache, and not reading its lines before
// writing them halves the memory traffic.
template <bool stream = false>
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
  if constexpr (stream) {
    _mm256_stream_ps(f, _mm256_permute2f128_ps(p0, p1, 0x20));
    _mm256_stream_ps(f + 8, _mm256_permute2f128_ps(p2, p3, 0x20));
    _mm256_stream_ps(f + 16, _mm256_permute2f128_ps(p0, p1, 0x31));
    _mm256_stream_ps(f + 24, _mm256_permute2f128_ps(p2, p3, 0x31));
  } else {
    _mm256_storeu_ps(f, _mm256_permute2f128_ps(p0, p1, 0x20));
    _mm256_storeu_ps(f + 8, _mm256_permute2f128_ps(p2, p3, 0x20));
    _mm256_storeu_ps(f + 16, _mm256_permute2f128_ps(p0, p1, 0x31));
    _mm256_storeu_ps(f + 24, _mm256_permute2f128_ps(p2, p3, 0x31));
  }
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

LFE_AVX2 inline void StoreEvenBytes(std::uint8_t* out, __m128i bytes) {
  const __m128i even = _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 2, 4, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const int four = _mm_cvtsi128_si32(even);
  std::memcpy(out, &four, 4);
}

// Channel c of the four pixels in each lane, times kInv255.
LFE_AVX2 inline __m256 WidenChannel(__m256i both, int c) {
  const auto at = [c](int byte) { return static_cast<char>(byte + c); };
  const __m256i mask = _mm256_setr_epi8(at(0), -1, -1, -1, at(3), -1, -1, -1, at(6), -1, -1, -1, at(9), -1, -1, -1,
                                        at(4), -1, -1, -1, at(7), -1, -1, -1, at(10), -1, -1, -1, at(13), -1, -1, -1);
  return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(both, mask)), _mm256_set1_ps(kInv255));
}

// Eight RGB pixels (24 bytes, no more read) as three vectors of channel
// values times kInv255. Each 128-bit lane of one load holds four pixels, so
// that one in-lane shuffle per channel widens them: the processor has a
// single port for shuffles, and they bound these loops.
LFE_AVX2 inline void LoadRgb8Scaled(const unsigned char* p, __m256& r, __m256& g, __m256& b) {
  const __m256i both = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);  // pixels 0 .. 3 at 0, 4 .. 7 at 4
  r = WidenChannel(both, 0);
  g = WidenChannel(both, 1);
  b = WidenChannel(both, 2);
}

LFE_AVX2 inline __m256i TruncInts(__m256 v) {
  const __m256 t = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_mul_ps(t, _mm256_set1_ps(255.0f)));
}

// Sixteen 8-bit pixels a round: Y of all, and on even rows U and V of the
// even ones, computed from the even pixels gathered into one vector.
LFE_AVX2 inline void Yuv420Round(const Matrix8& m, const Color3<unsigned char>* in, int x, std::uint8_t* y,
                                 std::uint8_t* u, std::uint8_t* v) {
  __m256 r0, g0, b0, r1, g1, b1;
  LoadRgb8Scaled(in[x].c, r0, g0, b0);
  LoadRgb8Scaled(in[x + 8].c, r1, g1, b1);
  // packs works per lane (0-3 of the first, 0-3 of the second | 4-7, 4-7):
  // the 64-bit permutation puts the sixteen words back in order.
  const __m256i luma = _mm256_permute4x64_epi64(
      _mm256_packs_epi32(TruncInts(Row(m, 0, r0, g0, b0)), TruncInts(Row(m, 0, r1, g1, b1))), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x),
                   _mm_packus_epi16(_mm256_castsi256_si128(luma), _mm256_extracti128_si256(luma, 1)));
  if (u == nullptr) return;
  // Lanes of the even pixels: 0 2 8 10 | 4 6 12 14.
  const __m256 r = _mm256_shuffle_ps(r0, r1, 0x88);
  const __m256 g = _mm256_shuffle_ps(g0, g1, 0x88);
  const __m256 b = _mm256_shuffle_ps(b0, b1, 0x88);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256i words = _mm256_packs_epi32(TruncInts(_mm256_add_ps(Row(m, 1, r, g, b), half)),
                                           TruncInts(_mm256_add_ps(Row(m, 2, r, g, b), half)));
  // Bytes U0 U2 U8 U10 V0 V2 V8 V10 | U4 U6 U12 U14 V4 V6 V12 V14; pairs of
  // the two lanes interleaved give U0 .. U14, then V0 .. V14.
  const __m256i bytes = _mm256_packus_epi16(words, words);
  const __m128i uv = _mm_unpacklo_epi16(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), uv);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_srli_si128(uv, 8));
}

template <class P>
LFE_AVX2 void ToYuv420(const P* in, int n, const CodecMatrix& matrix, std::uint8_t* y, std::uint8_t* u,
                       std::uint8_t* v) {
  const Matrix8 m = Broadcast(matrix);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 scale = _mm256_set1_ps(kInv255);
  int x = 0;
  if constexpr (std::is_same_v<P, Color3<unsigned char>>) {
    for (; x + 16 <= n; x += 16) Yuv420Round(m, in, x, y, u, v);
  }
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
  // The tail runs legacy SSE code: clear the upper halves first (the
  // compiler leaves them dirty across calls within this file, and every SSE
  // instruction afterwards pays for it on this thread).
  _mm256_zeroupper();
  ToYuv420Baseline(in, x, n, matrix, y, u, v);
}

// The chroma samples of pixels x .. x + 7. With halfChroma that is four
// samples twice each from an even x, and from an odd one the sample of x, three
// twice, and the first of the next pair (u[x / 2], u[x / 2 + 1] twice, ...).
template <bool halfChroma>
LFE_AVX2 inline __m128i Chroma(const std::uint8_t* c, int x) {
  if constexpr (halfChroma) {
    const std::uint8_t* pair = c + (x + 1) / 2;
    int four;
    std::memcpy(&four, pair, 4);
    const __m128i v = _mm_cvtsi32_si128(four);
    const __m128i doubled = _mm_unpacklo_epi8(v, v);
    if (x % 2 == 0) return doubled;
    return _mm_or_si128(_mm_slli_si128(doubled, 1), _mm_cvtsi32_si128(pair[-1]));
  } else {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + x));
  }
}

template <bool halfChroma>
LFE_AVX2 inline void LoadYuv(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int x, __m256& c0,
                             __m256& c1, __m256& c2) {
  const __m256 scale = _mm256_set1_ps(kInv255);
  const __m256 half = _mm256_set1_ps(0.5f);
  c0 = _mm256_mul_ps(Bytes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x))), scale);
  c1 = _mm256_sub_ps(_mm256_mul_ps(Bytes(Chroma<halfChroma>(u, x)), scale), half);
  c2 = _mm256_sub_ps(_mm256_mul_ps(Bytes(Chroma<halfChroma>(v, x)), scale), half);
}


// The pshufb masks that put byte `block` (0 .. 2) of sixteen interleaved RGB
// pixels together from the register of channel `channel`.
struct InterleaveMasks {
  alignas(16) std::int8_t m[3][3][16];  // [block][channel][byte]
  constexpr InterleaveMasks() : m{} {
    for (int block = 0; block < 3; ++block) {
      for (int i = 0; i < 16; ++i) {
        const int k = 16 * block + i;
        for (int channel = 0; channel < 3; ++channel) {
          m[block][channel][i] = static_cast<std::int8_t>(k % 3 == channel ? k / 3 : -1);
        }
      }
    }
  }
};
constexpr InterleaveMasks kInterleave;

LFE_AVX2 inline __m128i Interleaved(const __m128i (&rgb)[3], int block) {
  const auto mask = [&](int channel) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.m[block][channel]));
  };
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(rgb[0], mask(0)), _mm_shuffle_epi8(rgb[1], mask(1))),
                      _mm_shuffle_epi8(rgb[2], mask(2)));
}

// The inverse YUV transforms have ones down the first column and zeros at
// (0, 1) and (2, 2). Leaving those terms out gives the same bits: 1 · y is y,
// and adding 0 · c (a signed zero) to a sum changes nothing but the sign of
// a zero sum, which a sum of y >= 0 and a chroma term that is never zero
// does not have.
struct UnitLuma {
  static bool Fits(const CodecMatrix& m) {
    return m.m[0] == 1.0f && m.m[3] == 1.0f && m.m[6] == 1.0f && m.m[1] == 0.0f && m.m[8] == 0.0f;
  }
};

template <bool unitLuma>
LFE_AVX2 inline void ToRgbRows(const Matrix8& m, __m256 c0, __m256 c1, __m256 c2, __m256 (&rgb)[3]) {
  if constexpr (unitLuma) {
    rgb[0] = _mm256_add_ps(c0, _mm256_mul_ps(m.m[2], c2));
    rgb[1] = _mm256_add_ps(_mm256_add_ps(c0, _mm256_mul_ps(m.m[4], c1)), _mm256_mul_ps(m.m[5], c2));
    rgb[2] = _mm256_add_ps(c0, _mm256_mul_ps(m.m[7], c1));
  } else {
    for (int r = 0; r < 3; ++r) rgb[r] = Row(m, r, c0, c1, c2);
  }
}

template <bool halfChroma, bool unitLuma>
LFE_AVX2 void ToRgba(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int n,
                     const CodecMatrix& matrix, Color4<float>* out) {
  const Matrix8 m = Broadcast(matrix);
  const __m256 one = _mm256_set1_ps(1.0f);
  if (n < 8) return ToRgbaBaseline<halfChroma>(y, u, v, 0, n, matrix, out);
  // The last round overlaps the one before and writes the same values.
  for (int x = 0; x < n; x += 8) {
    const int at = std::min(x, n - 8);
    __m256 c0, c1, c2;
    __m256 rgb[3];
    LoadYuv<halfChroma>(y, u, v, at, c0, c1, c2);
    ToRgbRows<unitLuma>(m, c0, c1, c2, rgb);
    StoreRgba(out + at, rgb[0], rgb[1], rgb[2], one);
  }
}

// Sixteen values as sixteen bytes of v · 255 limited to 255 and rounded to
// nearest; the saturating packs take the lower limit (negatives become 0).
LFE_AVX2 inline __m128i RoundBytes16(__m256 low, __m256 high) {
  const __m256 top = _mm256_set1_ps(255.0f);
  const __m256i a = _mm256_cvtps_epi32(_mm256_min_ps(top, _mm256_mul_ps(low, top)));
  const __m256i b = _mm256_cvtps_epi32(_mm256_min_ps(top, _mm256_mul_ps(high, top)));
  // packs works per 128-bit lane: a0-3 b0-3 | a4-7 b4-7, put back in order.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
  return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// Eight chroma samples converted once, each then spread over its two
// pixels: the same values as converting every pixel's sample.
LFE_AVX2 inline void SpreadChroma(const std::uint8_t* c, __m256& first, __m256& second) {
  const __m256 f = _mm256_sub_ps(
      _mm256_mul_ps(Bytes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c))), _mm256_set1_ps(kInv255)),
      _mm256_set1_ps(0.5f));
  const __m256 a = _mm256_unpacklo_ps(f, f);  // 0 0 1 1 | 4 4 5 5
  const __m256 b = _mm256_unpackhi_ps(f, f);  // 2 2 3 3 | 6 6 7 7
  first = _mm256_permute2f128_ps(a, b, 0x20);
  second = _mm256_permute2f128_ps(a, b, 0x31);
}

// The R, G and B bytes of pixels x .. x + 15, one register each.
template <bool halfChroma, bool unitLuma>
LFE_AVX2 inline void Rgb8Channels(const Matrix8& m, const std::uint8_t* y, const std::uint8_t* u,
                                  const std::uint8_t* v, int x, __m128i (&rgb)[3]) {
  __m256 low[3];
  __m256 high[3];
  if (halfChroma && x % 2 == 0) {
    const __m256 scale = _mm256_set1_ps(kInv255);
    __m256 u0, u1, v0, v1;
    SpreadChroma(u + x / 2, u0, u1);
    SpreadChroma(v + x / 2, v0, v1);
    const __m256 y0 = _mm256_mul_ps(Bytes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x))), scale);
    const __m256 y1 = _mm256_mul_ps(Bytes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x + 8))), scale);
    ToRgbRows<unitLuma>(m, y0, u0, v0, low);
    ToRgbRows<unitLuma>(m, y1, u1, v1, high);
  } else {
    __m256 c0, c1, c2;
    LoadYuv<halfChroma>(y, u, v, x, c0, c1, c2);
    ToRgbRows<unitLuma>(m, c0, c1, c2, low);
    LoadYuv<halfChroma>(y, u, v, x + 8, c0, c1, c2);
    ToRgbRows<unitLuma>(m, c0, c1, c2, high);
  }
  for (int c = 0; c < 3; ++c) rgb[c] = RoundBytes16(low[c], high[c]);
}

// Pixels x .. x + 15 into their 48 bytes.
template <bool halfChroma, bool unitLuma>
LFE_AVX2 inline void Rgb8Round(const Matrix8& m, const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                               int x, unsigned char* bytes) {
  __m128i rgb[3];
  Rgb8Channels<halfChroma, unitLuma>(m, y, u, v, x, rgb);
  auto* p = reinterpret_cast<__m128i*>(bytes + 3 * x);
  for (int block = 0; block < 3; ++block) _mm_storeu_si128(p + block, Interleaved(rgb, block));
}

// Pixels x .. x + 15 into their 32-bit words, bytes B, G, R, 255.
template <bool halfChroma, bool unitLuma>
LFE_AVX2 inline void Argb32Round(const Matrix8& m, const std::uint8_t* y, const std::uint8_t* u,
                                 const std::uint8_t* v, int x, std::uint32_t* out) {
  __m128i rgb[3];
  Rgb8Channels<halfChroma, unitLuma>(m, y, u, v, x, rgb);
  const __m128i opaque = _mm_set1_epi8(-1);
  const __m128i bgLow = _mm_unpacklo_epi8(rgb[2], rgb[1]);
  const __m128i bgHigh = _mm_unpackhi_epi8(rgb[2], rgb[1]);
  const __m128i raLow = _mm_unpacklo_epi8(rgb[0], opaque);
  const __m128i raHigh = _mm_unpackhi_epi8(rgb[0], opaque);
  auto* p = reinterpret_cast<__m128i*>(out + x);
  _mm_storeu_si128(p, _mm_unpacklo_epi16(bgLow, raLow));
  _mm_storeu_si128(p + 1, _mm_unpackhi_epi16(bgLow, raLow));
  _mm_storeu_si128(p + 2, _mm_unpacklo_epi16(bgHigh, raHigh));
  _mm_storeu_si128(p + 3, _mm_unpackhi_epi16(bgHigh, raHigh));
}

// Sixteen pixels a round; the last round of a row whose length is not a
// multiple of sixteen overlaps the one before and writes the same bytes
// again.
template <bool halfChroma, bool unitLuma>
LFE_AVX2 void ToRgb8(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int n,
                     const CodecMatrix& matrix, Color3<unsigned char>* out) {
  if (n < 16) return ToRgb8Baseline<halfChroma>(y, u, v, 0, n, matrix, out);
  const Matrix8 m = Broadcast(matrix);
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  int x = 0;
  for (; x + 16 <= n; x += 16) Rgb8Round<halfChroma, unitLuma>(m, y, u, v, x, bytes);
  if (x < n) Rgb8Round<halfChroma, unitLuma>(m, y, u, v, n - 16, bytes);
}

// As ToRgb8, into 32-bit words.
template <bool halfChroma, bool unitLuma>
LFE_AVX2 void ToArgb32(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int n,
                       const CodecMatrix& matrix, std::uint32_t* out) {
  if (n < 16) {
    _mm256_zeroupper();  // the short row is legacy SSE code
    return ToArgb32Baseline<halfChroma>(y, u, v, 0, n, matrix, out);
  }
  const Matrix8 m = Broadcast(matrix);
  int x = 0;
  for (; x + 16 <= n; x += 16) Argb32Round<halfChroma, unitLuma>(m, y, u, v, x, out);
  if (x < n) Argb32Round<halfChroma, unitLuma>(m, y, u, v, n - 16, out);
}

LFE_AVX2 void Rgba(const unsigned char* in, Color4<float>* out, int n) {
  const __m256 scale = _mm256_set1_ps(kInv255);
  const __m256 one = _mm256_set1_ps(1.0f);
  const auto address = reinterpret_cast<std::uintptr_t>(out);
  if (address % 16 != 0) {
    int x = 0;
    for (; x + 8 <= n; x += 8) {
      __m256 r, g, b;
      LoadRgb8(in + 3 * x, r, g, b);
      StoreRgba(out + x, _mm256_mul_ps(r, scale), _mm256_mul_ps(g, scale), _mm256_mul_ps(b, scale), one);
    }
    _mm256_zeroupper();  // the tail is legacy SSE code
    return RgbaBaseline(in, out, x, n);
  }
  // Pixels on 16 bytes: one pixel at most before the stores align.
  int x = address % 32 == 0 ? 0 : 1;
  _mm256_zeroupper();  // the tail is legacy SSE code
  RgbaBaseline(in, out, 0, std::min(x, n));
  for (; x + 8 <= n; x += 8) {
    __m256 r, g, b;
    LoadRgb8(in + 3 * x, r, g, b);
    StoreRgba<true>(out + x, _mm256_mul_ps(r, scale), _mm256_mul_ps(g, scale), _mm256_mul_ps(b, scale), one);
  }
  _mm_sfence();
  _mm256_zeroupper();  // the tail is legacy SSE code
  RgbaBaseline(in, out, x, n);
}

// Eight pixels a round: the four floats of each clamped and truncated as
// the baseline does, packed to bytes (the packs interleave the lanes, the
// permute restores pixel order) and R and B swapped into the word.
LFE_AVX2 void RgbaToArgb32(const Color4<float>* in, std::uint32_t* out, int n) {
  const __m256 scale = _mm256_set1_ps(255.0f);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 top = _mm256_set1_ps(255.0f);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                        10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const auto* f = reinterpret_cast<const float*>(in);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256i q[4];
    for (int i = 0; i < 4; ++i) {
      __m256 t = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(f + 4 * x + 8 * i), scale), half);
      // max and min return their second operand for NaN: 0 then.
      t = _mm256_min_ps(_mm256_max_ps(t, zero), top);
      q[i] = _mm256_cvttps_epi32(t);
    }
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(q[0], q[1]), _mm256_packus_epi32(q[2], q[3]));
    const __m256i words = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(bytes, order), swap);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(words, alpha));
  }
  _mm256_zeroupper();  // the tail is legacy SSE code
  RgbaToArgb32Baseline(in, out, x, n);
}

// Eight pixels a round from 24 bytes, twelve to each lane; the loads read 32
// bytes, so the rounds stop eleven pixels before the end.
LFE_AVX2 void Rgb8ToArgb32(const unsigned char* in, std::uint32_t* out, int n) {
  const __m256i spread = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
  const __m256i swap = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5, 4, 3, -1,
                                        8, 7, 6, -1, 11, 10, 9, -1);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  int x = 0;
  for (; x + 11 <= n; x += 8) {
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 3 * x));
    const __m256i words = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(raw, spread), swap);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(words, alpha));
  }
  _mm256_zeroupper();  // the tail is legacy SSE code
  Rgb8ToArgb32Baseline(in, out, x, n);
}

// Eight words a round to 24 bytes; the stores write 32, so the rounds stop
// eleven pixels before the end.
LFE_AVX2 void Argb32ToRgb8(const std::uint32_t* in, unsigned char* out, int n) {
  const __m256i pick = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9,
                                        8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  int x = 0;
  for (; x + 11 <= n; x += 8) {
    const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pick), gather);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * x), bytes);
  }
  _mm256_zeroupper();  // the tail is legacy SSE code
  Argb32ToRgb8Baseline(in, out, x, n);
}

}  // namespace avx2

#undef LFE_AVX2

bool Wide() { return KernelsMayUseAvx2(); }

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

void YuvRowToRgb(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int n, bool halfChroma,
                 const CodecMatrix& toRgb, Color4<float>* out) {
#if LFE_CODEC_AVX2
  if (Wide()) {
    const bool unit = avx2::UnitLuma::Fits(toRgb);
    if (halfChroma) {
      return unit ? avx2::ToRgba<true, true>(y, u, v, n, toRgb, out) : avx2::ToRgba<true, false>(y, u, v, n, toRgb, out);
    }
    return unit ? avx2::ToRgba<false, true>(y, u, v, n, toRgb, out) : avx2::ToRgba<false, false>(y, u, v, n, toRgb, out);
  }
#endif
  if (halfChroma) return ToRgbaBaseline<true>(y, u, v, 0, n, toRgb, out);
  ToRgbaBaseline<false>(y, u, v, 0, n, toRgb, out);
}

void YuvRowToRgb(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int n, bool halfChroma,
                 const CodecMatrix& toRgb, Color3<unsigned char>* out) {
#if LFE_CODEC_AVX2
  if (Wide()) {
    const bool unit = avx2::UnitLuma::Fits(toRgb);
    if (halfChroma) {
      return unit ? avx2::ToRgb8<true, true>(y, u, v, n, toRgb, out) : avx2::ToRgb8<true, false>(y, u, v, n, toRgb, out);
    }
    return unit ? avx2::ToRgb8<false, true>(y, u, v, n, toRgb, out) : avx2::ToRgb8<false, false>(y, u, v, n, toRgb, out);
  }
#endif
  if (halfChroma) return ToRgb8Baseline<true>(y, u, v, 0, n, toRgb, out);
  ToRgb8Baseline<false>(y, u, v, 0, n, toRgb, out);
}

void YuvRowToArgb32(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int n, bool halfChroma,
                    const CodecMatrix& toRgb, std::uint32_t* out) {
#if LFE_CODEC_AVX2
  if (Wide()) {
    const bool unit = avx2::UnitLuma::Fits(toRgb);
    if (halfChroma) {
      return unit ? avx2::ToArgb32<true, true>(y, u, v, n, toRgb, out)
                  : avx2::ToArgb32<true, false>(y, u, v, n, toRgb, out);
    }
    return unit ? avx2::ToArgb32<false, true>(y, u, v, n, toRgb, out)
                : avx2::ToArgb32<false, false>(y, u, v, n, toRgb, out);
  }
#endif
  if (halfChroma) return ToArgb32Baseline<true>(y, u, v, 0, n, toRgb, out);
  ToArgb32Baseline<false>(y, u, v, 0, n, toRgb, out);
}

void Rgb8RowToArgb32(const unsigned char* in, std::uint32_t* out, int n) {
#if LFE_CODEC_AVX2
  if (Wide()) return avx2::Rgb8ToArgb32(in, out, n);
#endif
  Rgb8ToArgb32Baseline(in, out, 0, n);
}

void RgbaRowToArgb32(const Color4<float>* in, std::uint32_t* out, int n) {
#if LFE_CODEC_AVX2
  if (Wide()) return avx2::RgbaToArgb32(in, out, n);
#endif
  RgbaToArgb32Baseline(in, out, 0, n);
}

void Argb32RowToRgb8(const std::uint32_t* in, unsigned char* out, int n) {
#if LFE_CODEC_AVX2
  if (Wide()) return avx2::Argb32ToRgb8(in, out, n);
#endif
  Argb32ToRgb8Baseline(in, out, 0, n);
}

}  // namespace LFE::detail
