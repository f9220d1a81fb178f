#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lfe/foundation/geometry.h"

namespace LFE {

// Pixel values of one to four channels of float, unsigned char or unsigned
// short. A pixel holds only its channels, packed in channel order (channel 0
// first; red, green, blue in colour images), so a row of n pixels of k
// channels of b bytes is exactly n·k·b bytes: images are cleared with one fill
// and rows go to codecs as bytes. The default constructor leaves the channels
// uninitialised. Normalised float colour maps 0.0 .. 1.0 onto 0 .. 255 and
// 0 .. 65535; float channels may hold any value and are clamped only when
// converted to an integer channel. Integer arithmetic wraps (modulo 2^8 or
// 2^16) and never saturates. Nothing here checks its arguments or throws.

// Integer-to-float factors: the floats nearest 1/255 and 1/65535. Conversions
// multiply by them rather than divide, and 255·kInv255 and 65535·kInv65535
// are exactly 1.0f.
inline constexpr float kInv255 = std::bit_cast<float>(0x3B808081u);
inline constexpr float kInv65535 = std::bit_cast<float>(0x37800080u);

template <class T>
struct Color1;
template <class T>
struct Color2;
template <class T>
struct Color3;
template <class T>
struct Color4;

namespace detail {

template <class T>
struct ChannelRange;
template <>
struct ChannelRange<float> {};
template <>
struct ChannelRange<unsigned char> {
  static constexpr float kMax = 255.0f;
  static constexpr float kToFloat = kInv255;
};
template <>
struct ChannelRange<unsigned short> {
  static constexpr float kMax = 65535.0f;
  static constexpr float kToFloat = kInv65535;
};

// A normalised float as a channel of type T. For integer channels:
// t = v·M + 0.5 truncated toward zero and limited to 0 .. M, so halves go up
// and NaN gives 0. Limiting t in float before truncating gives the same
// result as limiting the truncated integer, and keeps the conversion defined
// for every input (infinities and values far beyond the int range included).
template <class T>
constexpr T ChannelFromFloat(float v) {
  if constexpr (std::is_same_v<T, float>) {
    return v;
  } else {
    constexpr float m = ChannelRange<T>::kMax;
    const float t = std::min(std::max(0.0f, v * m + 0.5f), m);  // max(0, NaN) is 0
    return static_cast<T>(static_cast<int>(t));
  }
}

// A channel as a normalised float: integer channels multiply by kInv255 or
// kInv65535, floats stay as they are.
template <class T>
constexpr float ChannelToFloat(T v) {
  if constexpr (std::is_same_v<T, float>) {
    return v;
  } else {
    return static_cast<float>(v) * ChannelRange<T>::kToFloat;
  }
}

// Integer channels compute in unsigned arithmetic (two 16-bit channels can
// multiply past the int range) and keep the low 8 or 16 bits.
template <class T>
constexpr T ChannelAdd(T a, T b) {
  if constexpr (std::is_same_v<T, float>) {
    return a + b;
  } else {
    return static_cast<T>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
  }
}
template <class T>
constexpr T ChannelSub(T a, T b) {
  if constexpr (std::is_same_v<T, float>) {
    return a - b;
  } else {
    return static_cast<T>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
  }
}
template <class T>
constexpr T ChannelMul(T a, T b) {
  if constexpr (std::is_same_v<T, float>) {
    return a * b;
  } else {
    return static_cast<T>(static_cast<unsigned>(a) * static_cast<unsigned>(b));
  }
}

// A float truncated toward zero, keeping the low 8 or 16 bits of the exact
// integer. The truncation goes through 64 bits so that values beyond the int
// range still keep well-defined low bits. A float of magnitude 2^63 or more
// is a multiple of 2^40, whose low bits are all 0, so those (infinities
// included) give 0 without the conversion, which would be undefined; so does
// NaN.
template <class T>
constexpr T LowBitsOfTruncated(float p) {
  if (!(p > -0x1p63f && p < 0x1p63f)) return static_cast<T>(0);
  return static_cast<T>(static_cast<std::int64_t>(p));
}

// Integer channel times a float: the single-precision product truncated
// toward zero, low bits kept, no rounding and no clamping (200 · 2.0 is 144 in
// 8 bits; NaN gives 0).
template <class T>
constexpr T ChannelScale(T a, float s) {
  if constexpr (std::is_same_v<T, float>) {
    return a * s;
  } else {
    return LowBitsOfTruncated<T>(static_cast<float>(a) * s);
  }
}

// Channel-wise operations shared by the two-, three- and four-channel pixels.
// D is the pixel type that derives from it; its channels are c[0] .. c[N-1].
template <class D, class T, int N>
struct ColorChannels {
  T c[N];

  // Channel i, unchecked.
  constexpr T& operator[](int i) { return c[i]; }
  constexpr const T& operator[](int i) const { return c[i]; }

  friend constexpr D& operator+=(D& a, const D& b) {
    for (int i = 0; i < N; ++i) a.c[i] = ChannelAdd(a.c[i], b.c[i]);
    return a;
  }
  friend constexpr D& operator-=(D& a, const D& b) {
    for (int i = 0; i < N; ++i) a.c[i] = ChannelSub(a.c[i], b.c[i]);
    return a;
  }
  // Channel-wise product.
  friend constexpr D& operator*=(D& a, const D& b) {
    for (int i = 0; i < N; ++i) a.c[i] = ChannelMul(a.c[i], b.c[i]);
    return a;
  }
  friend constexpr D& operator*=(D& a, float s) {
    for (int i = 0; i < N; ++i) a.c[i] = ChannelScale(a.c[i], s);
    return a;
  }
  // One reciprocal for all channels, so a result may differ from the true
  // quotient in the last bit.
  friend constexpr D& operator/=(D& a, float s) { return a *= 1.0f / s; }

  friend constexpr D operator+(D a, const D& b) { return a += b; }
  friend constexpr D operator-(D a, const D& b) { return a -= b; }
  friend constexpr D operator*(D a, float s) { return a *= s; }
  friend constexpr D operator/(D a, float s) { return a /= s; }

  // Exact per channel, so -0.0 equals 0.0 and NaN equals nothing.
  friend constexpr bool operator==(const D& a, const D& b) {
    for (int i = 0; i < N; ++i) {
      if (!(a.c[i] == b.c[i])) return false;
    }
    return true;
  }
};

}  // namespace detail

// One channel. There is no operator[]; the channel is `v`.
template <class T>
struct Color1 {
  T v;

  Color1() = default;
  constexpr Color1(T v) : v(v) {}
  // Channel 0 of a float colour: copied for float, converted for integers.
  constexpr explicit Color1(const Color4<float>& c);

  // Normalised float (v·kInv255 or v·kInv65535).
  constexpr operator Color1<float>() const requires(!std::is_same_v<T, float>) {
    return Color1<float>(detail::ChannelToFloat(v));
  }

  constexpr Color1& operator+=(const Color1& b) {
    v = detail::ChannelAdd(v, b.v);
    return *this;
  }
  constexpr Color1& operator-=(const Color1& b) {
    v = detail::ChannelSub(v, b.v);
    return *this;
  }
  constexpr Color1& operator*=(const Color1& b) {
    v = detail::ChannelMul(v, b.v);
    return *this;
  }
  constexpr Color1& operator*=(float s) {
    v = detail::ChannelScale(v, s);
    return *this;
  }
  // A true quotient (the wider pixels multiply by the reciprocal instead).
  constexpr Color1& operator/=(float s) {
    if constexpr (std::is_same_v<T, float>) {
      v /= s;
    } else {
      v = detail::LowBitsOfTruncated<T>(static_cast<float>(v) / s);
    }
    return *this;
  }
  friend constexpr Color1 operator+(Color1 a, const Color1& b) { return a += b; }
  friend constexpr Color1 operator-(Color1 a, const Color1& b) { return a -= b; }
  friend constexpr Color1 operator*(Color1 a, float s) { return a *= s; }
  friend constexpr Color1 operator/(Color1 a, float s) { return a /= s; }
  friend constexpr bool operator==(const Color1& a, const Color1& b) { return a.v == b.v; }
};

template <class T>
struct Color2 : detail::ColorChannels<Color2<T>, T, 2> {
  Color2() = default;
  constexpr explicit Color2(T v) : Color2(v, v) {}
  constexpr Color2(T a, T b) {
    this->c[0] = a;
    this->c[1] = b;
  }
  // Channels 0 and 1 of a float colour.
  constexpr explicit Color2(const Color4<float>& c);

  // (a, b, 0, 1), integer channels normalised.
  constexpr operator Color4<float>() const;
};

template <class T>
struct Color3 : detail::ColorChannels<Color3<T>, T, 3> {
  Color3() = default;
  constexpr explicit Color3(T v) : Color3(v, v, v) {}
  constexpr Color3(T r, T g, T b) {
    this->c[0] = r;
    this->c[1] = g;
    this->c[2] = b;
  }
  // Channels 0 to 2 of a float colour; the fourth channel is dropped.
  constexpr explicit Color3(const Color4<float>& c);

  // (r, g, b, 1), integer channels normalised.
  constexpr operator Color4<float>() const;
};

// Red, green, blue and the fourth channel (alpha, or a weight where a
// computation says so). Constructors that are not given the fourth channel
// set it to 0.
template <class T>
struct Color4 : detail::ColorChannels<Color4<T>, T, 4> {
  Color4() = default;
  constexpr explicit Color4(T v) : Color4(v, v, v, 0) {}
  constexpr Color4(T v, T a) : Color4(v, v, v, a) {}
  constexpr Color4(T r, T g, T b) : Color4(r, g, b, 0) {}
  constexpr Color4(T r, T g, T b, T a) {
    this->c[0] = r;
    this->c[1] = g;
    this->c[2] = b;
    this->c[3] = a;
  }
  // (v, v, v, 0).
  constexpr explicit Color4(const Color1<T>& g) : Color4(g.v, g.v, g.v, 0) {}

  // All four channels normalised: unlike the conversions from two and three
  // channels, the fourth channel is scaled, not set to 1.
  constexpr operator Color4<float>() const requires(!std::is_same_v<T, float>) {
    return Color4<float>(detail::ChannelToFloat(this->c[0]), detail::ChannelToFloat(this->c[1]),
                         detail::ChannelToFloat(this->c[2]), detail::ChannelToFloat(this->c[3]));
  }
};

template <class T>
constexpr Color1<T>::Color1(const Color4<float>& c) : v(detail::ChannelFromFloat<T>(c.c[0])) {}

template <class T>
constexpr Color2<T>::Color2(const Color4<float>& c)
    : Color2(detail::ChannelFromFloat<T>(c.c[0]), detail::ChannelFromFloat<T>(c.c[1])) {}

template <class T>
constexpr Color3<T>::Color3(const Color4<float>& c)
    : Color3(detail::ChannelFromFloat<T>(c.c[0]), detail::ChannelFromFloat<T>(c.c[1]),
             detail::ChannelFromFloat<T>(c.c[2])) {}

template <class T>
constexpr Color2<T>::operator Color4<float>() const {
  return Color4<float>(detail::ChannelToFloat(this->c[0]), detail::ChannelToFloat(this->c[1]), 0.0f, 1.0f);
}

template <class T>
constexpr Color3<T>::operator Color4<float>() const {
  return Color4<float>(detail::ChannelToFloat(this->c[0]), detail::ChannelToFloat(this->c[1]),
                       detail::ChannelToFloat(this->c[2]), 1.0f);
}

// The four neighbours and weights of a bilinear sample at a point. Pixel
// (i, j) covers [i, i + 1) × [j, j + 1) and has its centre at (i + 0.5, j + 0.5).
// Neighbour order: (x, y), (x, y + 1), (x + 1, y), (x + 1, y + 1). The record
// never renormalises or zeroes a weight: a bounded sampler adds weight × pixel
// only for the neighbours whose `inside` flag is set, and does not rescale the
// rest. The weights are one aligned four-float group so that consumers can
// multiply them as one vector.
struct alignas(16) BilerpCoords {
  alignas(16) float weights[4];
  int x;  // column of the upper-left neighbour
  int y;  // row of the upper-left neighbour
  bool inside[4];

  // Unbounded: weights, x and y only; the `inside` flags stay unset. For
  // callers whose four neighbours are known to lie inside their grid.
  explicit BilerpCoords(const Point2F& p) { Compute(p); }

  // Bounded: also sets each `inside` flag, true when the neighbour lies in
  // the half-open rectangle.
  BilerpCoords(const Point2F& p, const RectangleI& bounds) {
    Compute(p);
    // x + 1 is never formed: x is INT_MAX for points far beyond the int
    // range.
    const bool x0 = bounds.x <= x && x < bounds.x + bounds.width;
    const bool x1 = bounds.x - 1 <= x && x < bounds.x + bounds.width - 1;
    const bool y0 = bounds.y <= y && y < bounds.y + bounds.height;
    const bool y1 = bounds.y - 1 <= y && y < bounds.y + bounds.height - 1;
    inside[0] = x0 && y0;
    inside[1] = x0 && y1;
    inside[2] = x1 && y0;
    inside[3] = x1 && y1;
  }

 private:
  // x = floor(px - 0.5), fx = px - (x + 0.5), and likewise for y; both axes
  // at once, floor rounding toward minus infinity (-0.3 gives -1). Points
  // beyond the int range (and NaN) give the processor's out-of-range integer
  // INT_MIN, stepped back to INT_MAX for values below it; the weights are
  // then meaningless, and every neighbour lies outside any image.
  void Compute(const Point2F& p) {
#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 pos = _mm_setr_ps(p.x, p.y, 0.0f, 0.0f);
    const __m128 shifted = _mm_sub_ps(pos, half);
    const __m128i truncated = _mm_cvttps_epi32(shifted);
    // Truncation rounds negative values up; step those back by one.
    const __m128i floored =
        _mm_add_epi32(truncated, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(truncated), shifted)));
    x = _mm_cvtsi128_si32(floored);
    y = _mm_cvtsi128_si32(_mm_shuffle_epi32(floored, 1));
    const __m128 f = _mm_sub_ps(pos, _mm_add_ps(_mm_cvtepi32_ps(floored), half));  // (fx, fy, 0, 0)
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 g = _mm_sub_ps(one, f);                                // (1 - fx, 1 - fy, ...)
    const __m128 xs = _mm_unpacklo_ps(g, f);                            // (1 - fx, fx, 1 - fy, fy)
    const __m128 wx = _mm_shuffle_ps(xs, xs, _MM_SHUFFLE(1, 1, 0, 0));  // (1 - fx, 1 - fx, fx, fx)
    const __m128 wy = _mm_shuffle_ps(xs, xs, _MM_SHUFFLE(3, 2, 3, 2));  // (1 - fy, fy, 1 - fy, fy)
    _mm_store_ps(weights, _mm_mul_ps(wx, wy));
#else
    // Limited in float first: converting a float beyond the int range is
    // undefined. The limits keep the SSE2 form's results.
    const auto floorToInt = [](float s) {
      if (!(s >= -0x1p31f && s < 0x1p31f)) return s < 0.0f ? 0x7fffffff : -0x7fffffff - 1;
      const int t = static_cast<int>(s);
      return static_cast<float>(t) > s ? t - 1 : t;
    };
    const float sx = p.x - 0.5f;
    const float sy = p.y - 0.5f;
    x = floorToInt(sx);
    y = floorToInt(sy);
    const float fx = p.x - (static_cast<float>(x) + 0.5f);
    const float fy = p.y - (static_cast<float>(y) + 0.5f);
    weights[0] = (1 - fx) * (1 - fy);
    weights[1] = (1 - fx) * fy;
    weights[2] = fx * (1 - fy);
    weights[3] = fx * fy;
#endif
  }
};

static_assert(sizeof(BilerpCoords) == 32 && alignof(BilerpCoords) == 16);
static_assert(std::is_trivially_copyable_v<BilerpCoords>);

namespace detail {
template <class P, std::size_t Bytes>
constexpr bool kPackedPixel = sizeof(P) == Bytes&& std::is_trivially_copyable_v<P>&& std::is_standard_layout_v<P> &&
                              !std::is_polymorphic_v<P>;
}  // namespace detail

static_assert(detail::kPackedPixel<Color1<float>, 4>);
static_assert(detail::kPackedPixel<Color1<unsigned char>, 1>);
static_assert(detail::kPackedPixel<Color1<unsigned short>, 2>);
static_assert(detail::kPackedPixel<Color2<float>, 8>);
static_assert(detail::kPackedPixel<Color3<float>, 12>);
static_assert(detail::kPackedPixel<Color3<unsigned char>, 3>);
static_assert(detail::kPackedPixel<Color3<unsigned short>, 6>);
static_assert(detail::kPackedPixel<Color4<float>, 16>);
static_assert(detail::kPackedPixel<Color4<unsigned char>, 4>);
static_assert(std::is_trivially_default_constructible_v<Color4<float>>);

}  // namespace LFE
