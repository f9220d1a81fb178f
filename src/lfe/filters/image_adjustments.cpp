#include "lfe/filters/image_adjustments.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "lfe/filters/filter_support.h"
#include "lfe/filters/scale_signal.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/simd_lanes.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/vector_kernels.h"

namespace LFE {

using detail::CheckCovers;

namespace {

// fn(source pixel, destination pixel) over the source's rows and columns,
// polling once per row, after checking that dst covers src. The source
// pixel is passed by value: dst may be src.
template <class T, class Fn>
void ForEachPixel(const Image<T>& src, Image<T>& dst, const IThreadStatus& status, Fn&& fn) {
  CheckCovers(src, dst);
  for (int y = 0; y < src.Height(); ++y) {
    status.CheckCanceled();
    const T* in = src.Row(y);
    T* out = dst.Row(y);
    for (int x = 0; x < src.Width(); ++x) fn(T(in[x]), out[x]);
  }
}

// An RGB image through a Lab operation: to Lab into dst, the operation in
// place, back to RGB.
template <class Op>
void ThroughLab(const Image<Color4<float>>& src, Image<Color4<float>>& dst, const IThreadStatus& status, const Op& op) {
  TransformImageColorspace{TransformImageColorspace::RgbToLab}(src, dst, status);
  LabImage lab(dst);
  op(lab, lab, status);
  TransformImageColorspace{TransformImageColorspace::LabToRgb}(dst, dst, status);
}

}  // namespace

void BlendImage::operator()(const Image<Color1<float>>& weight, const Image<Color4<float>>& a,
                            const Image<Color4<float>>& b, Image<Color4<float>>& dst,
                            const IThreadStatus& status) const {
  CheckCovers(a, weight);
  CheckCovers(a, b);
  CheckCovers(a, dst);
  const int width = a.Width();
  for (int y = 0; y < a.Height(); ++y) {
    status.CheckCanceled();
    const Color1<float>* w = weight.Row(y);
    const float* pa = a.Row(y)->c;
    const float* pb = b.Row(y)->c;
    float* out = dst.Row(y)->c;
    for (int x = 0; x < width; ++x) {
      const float wx = w[x].v;
      const float wb = 1.0f - wx;
      for (int c = 0; c < 4; ++c) out[4 * x + c] = wx * pa[4 * x + c] + wb * pb[4 * x + c];
    }
  }
}

void BlendImage::operator()(const Image<Color1<float>>& weight, const RectangleF& region, const Image<Color4<float>>& a,
                            const Image<Color4<float>>& b, Image<Color4<float>>& dst, IThreadStatus& status) const {
  // Checked before the resampling, which is the expensive part.
  CheckCovers(a, b);
  CheckCovers(a, dst);
  Image<Color1<float>> resampled(a.Width(), a.Height());
  ScaleSignal(true)(weight, region, resampled, status);
  (*this)(resampled, a, b, dst, status);
}

namespace {

// A curve as a lookup table for one call: a RasterFunction serves as it is,
// any other curve is tabulated with 4096 intervals over its domain. The
// qualified call reads the table without a virtual call per pixel.
class CurveTable {
 public:
  explicit CurveTable(const IFunction& f) : raster(dynamic_cast<const RasterFunction*>(&f)) {
    if (raster == nullptr) {
      owned = std::make_unique<RasterFunction>(f, ApplyFunctionToImage::kCurveIntervals);
      raster = owned.get();
    }
  }
  float operator()(float x) const { return raster->RasterFunction::operator()(x); }
  const RasterFunction& Raster() const { return *raster; }

 private:
  const RasterFunction* raster;
  std::unique_ptr<RasterFunction> owned;
};

LFE_AVX2_BEGIN

// A curve table for the vector lookups: indices up to `safe` lie inside the
// table whatever its construction (its sample count is one or two above
// (end - start) / spacing, and the float quotient is off by far less than
// one below 2^20 samples), -1 when none is known to. Arguments at the end
// of the domain, which clamped pixels meet often, stay in the vector path.
struct VectorCurve {
  explicit VectorCurve(const RasterFunction& curve) : curve(curve), table(curve.RasterPtr()) {
    const SpanF domain = curve.DomainF();
    const float ratio = std::floor(domain.Width() / curve.Spacing());
    safe = ratio >= 0.0f && ratio < 1048576.0f ? ratio : -1.0f;
  }
  const RasterFunction& curve;
  const float* table;
  float safe;
};

// The sample indices RasterFunction::At picks for eight arguments, by the
// same float steps (subtract, divide, add a half, floor); a lane's bit in
// the result is set where its index lies within the safe range, and the
// other lanes are looked up by At itself (beyond the table, NaN, infinite).
// The lookups stay scalar: what a scalar lookup waits for is the division.
inline int CurveIndices(__m256 x, const VectorCurve& c, int* indices) {
  const __m256 i = _mm256_floor_ps(_mm256_add_ps(
      _mm256_div_ps(_mm256_sub_ps(x, _mm256_set1_ps(c.curve.DomainStart())), _mm256_set1_ps(c.curve.Spacing())),
      _mm256_set1_ps(0.5f)));
  const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(i, _mm256_setzero_ps(), _CMP_GE_OQ),
                                      _mm256_cmp_ps(i, _mm256_set1_ps(c.safe), _CMP_LE_OQ));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(indices), _mm256_cvttps_epi32(_mm256_and_ps(inside, i)));
  return _mm256_movemask_ps(inside);
}

inline float Lookup(const VectorCurve& c, int inside, const int* indices, int lane, float x) {
  return (inside >> lane & 1) != 0 ? c.table[indices[lane]] : c.curve.RasterFunction::At(x);
}

// Rows of src through row(in, out, width) into dst, polling once per row;
// leaves the upper vector halves clean for the baseline code after it.
template <class Row>
void EachRowAvx2(const Image<Color4<float>>& src, Image<Color4<float>>& dst, const IThreadStatus& status,
                 const Row& row) {
  for (int y = 0; y < src.Height(); ++y) {
    status.CheckCanceled();
    row(src.Row(y), dst.Row(y), src.Width());
  }
  _mm256_zeroupper();
}

// A row through one curve: channels 0 to 2, two pixels at a time (channel
// 3 of dst is not written), or with kLightness channel 0 of eight pixels
// at a time, channels 1 to 3 copied.
template <bool kLightness>
struct CurveRowAvx2 {
  VectorCurve c;
  void operator()(const Color4<float>* in, Color4<float>* out, int width) const {
    alignas(32) int at[8];
    alignas(32) float l[8];
    int x = 0;
    if constexpr (kLightness) {
      for (; x + 8 <= width; x += 8) {
        // Put together in registers: eight scalar stores read back as one
        // vector would wait for the stores to retire.
        const int inside = CurveIndices(_mm256_setr_ps(in[x][0], in[x + 1][0], in[x + 2][0], in[x + 3][0], in[x + 4][0],
                                                       in[x + 5][0], in[x + 6][0], in[x + 7][0]),
                                        c, at);
        for (int k = 0; k < 8; ++k) {
          const Color4<float> p = in[x + k];
          out[x + k] = Color4<float>(Lookup(c, inside, at, k, p[0]), p[1], p[2], p[3]);
        }
      }
    } else {
      for (; x + 2 <= width; x += 2) {
        // Both pixels read before either is written (dst may be src).
        const __m256 v = _mm256_loadu_ps(&in[x][0]);
        _mm256_store_ps(l, v);
        const int inside = CurveIndices(v, c, at);
        for (int k = 0; k < 2; ++k) {
          for (int ch = 0; ch < 3; ++ch) out[x + k][ch] = Lookup(c, inside, at, 4 * k + ch, l[4 * k + ch]);
        }
      }
    }
    for (; x < width; ++x) {
      const Color4<float> p = in[x];
      if constexpr (kLightness) {
        out[x] = Color4<float>(c.curve.RasterFunction::At(p[0]), p[1], p[2], p[3]);
      } else {
        for (int ch = 0; ch < 3; ++ch) out[x][ch] = c.curve.RasterFunction::At(p[ch]);
      }
    }
  }
};

LFE_AVX2_END

}  // namespace

ApplyFunctionToImage::ApplyFunctionToImage(const IFunction& f) : function(f.Clone()) {}

ApplyFunctionToImage::ApplyFunctionToImage(const IFunction& red, const IFunction& green, const IFunction& blue)
    : red(red.Clone()), green(green.Clone()), blue(blue.Clone()) {}

ApplyFunctionToImage::~ApplyFunctionToImage() = default;

void ApplyFunctionToImage::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                      const IThreadStatus& status) const {
  CheckCovers(src, dst);
  if (function && detail::KernelsMayUseAvx2()) {
    const CurveTable f(*function);
    EachRowAvx2(src, dst, status, CurveRowAvx2<false>{VectorCurve(f.Raster())});
    return;
  }
  const CurveTable r(function ? *function : *red);
  const CurveTable g(function ? *function : *green);
  const CurveTable b(function ? *function : *blue);
  ForEachPixel(src, dst, status, [&](Color4<float> p, Color4<float>& out) {
    out[0] = r(p[0]);
    out[1] = g(p[1]);
    out[2] = b(p[2]);
  });
}

void ApplyFunctionToImage::operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst,
                                      const IThreadStatus& status) const {
  CheckCovers(src, dst);
  const CurveTable f(function ? *function : *red);
  ForEachPixel(src, dst, status, [&](Color1<float> p, Color1<float>& out) { out.v = f(p.v); });
}

void ApplyFunctionToImage::operator()(const LabImage& src, LabImage& dst, const IThreadStatus& status) const {
  CheckCovers(src, dst);
  // With three curves, lightness follows the red one, as a single channel
  // does.
  const CurveTable f(function ? *function : *red);
  if (detail::KernelsMayUseAvx2()) {
    EachRowAvx2(src, dst, status, CurveRowAvx2<true>{VectorCurve(f.Raster())});
    return;
  }
  ForEachPixel<Color4<float>>(
      src, dst, status, [&](Color4<float> p, Color4<float>& out) { out = Color4<float>(f(p[0]), p[1], p[2], p[3]); });
}

SaturateImage::SaturateImage(float saturation, float vibrancy)
    : saturation(saturation), vibrancy(vibrancy), valueScale(vibrancy) {}

namespace {

// One Lab pixel of SaturateImage; `vibrancy` as applyVibrancy takes it.
inline Color4<float> SaturatePixel(Color4<float> p, float s, float vibrancy) {
  const float chroma2 = p[1] * p[1] + p[2] * p[2];
  const float norm2 = p[0] * p[0] + chroma2;
  // Black has no direction: its ratio is 0 rather than 0 / 0. NaN stays
  // NaN.
  const float ratio = norm2 == 0.0f ? 0.0f : std::sqrt(chroma2) / std::sqrt(norm2);
  const float g = std::min(s * ((1.0f - vibrancy) * (s * ratio) + vibrancy), 2.5f);
  return Color4<float>(p[0], (p[1] - 0.5f) * g + 0.5f, (p[2] - 0.5f) * g + 0.5f, p[3]);
}

LFE_AVX2_BEGIN

// SaturatePixel on eight pixels at a time, channel by channel in vector
// lanes: the same operations in the same order (square roots and division
// are exact in every lane), so the same results.
struct SaturateRowAvx2 {
  float s, vibrancy;
  void operator()(const Color4<float>* in, Color4<float>* out, int width) const {
    const __m256 vs = _mm256_set1_ps(s), vv = _mm256_set1_ps(vibrancy), rest = _mm256_set1_ps(1.0f - vibrancy);
    const __m256 half = _mm256_set1_ps(0.5f), cap = _mm256_set1_ps(2.5f), zero = _mm256_setzero_ps();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      const float* f = &in[x][0];
      const __m256 v0 = _mm256_loadu_ps(f), v1 = _mm256_loadu_ps(f + 8);
      const __m256 v2 = _mm256_loadu_ps(f + 16), v3 = _mm256_loadu_ps(f + 24);
      // Pixels 0, 2, 4, 6 | 1, 3, 5, 7 in the lanes of each channel.
      const __m256 t0 = _mm256_unpacklo_ps(v0, v1), t1 = _mm256_unpackhi_ps(v0, v1);
      const __m256 t2 = _mm256_unpacklo_ps(v2, v3), t3 = _mm256_unpackhi_ps(v2, v3);
      const __m256 L = _mm256_shuffle_ps(t0, t2, 0x44), a = _mm256_shuffle_ps(t0, t2, 0xee);
      const __m256 b = _mm256_shuffle_ps(t1, t3, 0x44), w = _mm256_shuffle_ps(t1, t3, 0xee);
      const __m256 chroma2 = _mm256_add_ps(_mm256_mul_ps(a, a), _mm256_mul_ps(b, b));
      const __m256 norm2 = _mm256_add_ps(_mm256_mul_ps(L, L), chroma2);
      const __m256 ratio = _mm256_andnot_ps(_mm256_cmp_ps(norm2, zero, _CMP_EQ_OQ),
                                            _mm256_div_ps(_mm256_sqrt_ps(chroma2), _mm256_sqrt_ps(norm2)));
      const __m256 g =
          _mm256_min_ps(cap, _mm256_mul_ps(vs, _mm256_add_ps(_mm256_mul_ps(rest, _mm256_mul_ps(vs, ratio)), vv)));
      const __m256 na = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(a, half), g), half);
      const __m256 nb = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, half), g), half);
      const __m256 u0 = _mm256_unpacklo_ps(L, na), u1 = _mm256_unpacklo_ps(nb, w);
      const __m256 u2 = _mm256_unpackhi_ps(L, na), u3 = _mm256_unpackhi_ps(nb, w);
      float* o = &out[x][0];
      _mm256_storeu_ps(o, _mm256_shuffle_ps(u0, u1, 0x44));
      _mm256_storeu_ps(o + 8, _mm256_shuffle_ps(u0, u1, 0xee));
      _mm256_storeu_ps(o + 16, _mm256_shuffle_ps(u2, u3, 0x44));
      _mm256_storeu_ps(o + 24, _mm256_shuffle_ps(u2, u3, 0xee));
    }
    for (; x < width; ++x) out[x] = SaturatePixel(in[x], s, vibrancy);
  }
};

LFE_AVX2_END

}  // namespace

void SaturateImage::operator()(const LabImage& src, LabImage& dst, const IThreadStatus& status) const {
  if (detail::KernelsMayUseAvx2()) {
    CheckCovers(src, dst);
    EachRowAvx2(src, dst, status, SaturateRowAvx2{saturation, vibrancy});
    return;
  }
  const float s = saturation;
  ForEachPixel<Color4<float>>(src, dst, status,
                              [&](Color4<float> p, Color4<float>& out) { out = SaturatePixel(p, s, vibrancy); });
}

void SaturateImage::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                               const IThreadStatus& status) const {
  ThroughLab(src, dst, status, *this);
}

void SaturateImage::original_version(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                     const IThreadStatus& status) const {
  ForEachPixel(src, dst, status, [this](Color4<float> p, Color4<float>& out) {
    const float hi = std::max({p[0], p[1], p[2]});
    const float lo = std::min({p[0], p[1], p[2]});
    const float range = hi - lo;
    float h = 0.0f;
    if (range > 0.0f) {
      if (hi == p[0]) {
        h = (p[1] - p[2]) / range;
      } else if (hi == p[1]) {
        h = 2.0f + (p[2] - p[0]) / range;
      } else {
        h = 4.0f + (p[0] - p[1]) / range;
      }
      h /= 6.0f;
      if (h < 0.0f) h += 1.0f;
    }
    const float sat = std::min(hi > 0.0f ? range / hi * saturation : 0.0f, 1.0f);
    const float v = std::min(hi * valueScale, 1.0f);
    // Back through the six sectors of the hexcone.
    const float h6 = h * 6.0f;
    const float sector = std::floor(h6);
    const float f = h6 - sector;
    const float m = v * (1.0f - sat);
    const float q = v * (1.0f - sat * f);
    const float t = v * (1.0f - sat * (1.0f - f));
    float r = v, g = t, b = m;
    switch (sector >= 0.0f && sector < 6.0f ? static_cast<int>(sector) : 0) {
      case 0:
        r = v;
        g = t;
        b = m;
        break;
      case 1:
        r = q;
        g = v;
        b = m;
        break;
      case 2:
        r = m;
        g = v;
        b = t;
        break;
      case 3:
        r = m;
        g = q;
        b = v;
        break;
      case 4:
        r = t;
        g = m;
        b = v;
        break;
      default:
        r = v;
        g = m;
        b = q;
        break;
    }
    out = Color4<float>(r, g, b, p[3]);
  });
}

BrightnessContrastImage::BrightnessContrastImage(float brightness, float contrast)
    : brightness(brightness), contrast(contrast) {
  const float c = std::clamp(contrast, -2.0f, 2.0f);
  // At |c| = 2 the float quarter turn lies just past pi/2, where the tangent
  // changes sign: take the near-vertical curve of c's direction instead.
  const float t = std::fabs(c) >= 2.0f ? std::copysign(1e7f, c) : std::tan(c * 3.1415927f / 4.0f);
  if (brightness >= 0.0f) {
    slope = (1.0f - brightness) * t;
    offset = brightness * t - 0.5f * t + 0.5f;
  } else {
    slope = (1.0f + brightness) * t;
    offset = 0.5f - 0.5f * t;
  }
}

float BrightnessContrastImage::linearContrast(float x) const { return std::clamp(x * slope + offset, 0.0f, 1.0f); }

float BrightnessContrastImage::sigmoidContrast(float x) const {
  const float y = x + brightness;
  if (y >= 1.0f) return 1.0f;
  if (y < 0.0f) return 0.0f;
  const float v = y < 0.5f ? 0.5f * std::pow(2.0f * y, contrast) : 1.0f - 0.5f * std::pow(2.0f * (1.0f - y), contrast);
  return std::clamp(v, 0.0f, 1.0f);
}

void BrightnessContrastImage::operator()(const LabImage& src, LabImage& dst, const IThreadStatus& status) const {
  ForEachPixel<Color4<float>>(src, dst, status, [this](Color4<float> p, Color4<float>& out) {
    out = Color4<float>(100.0f * linearContrast(p[0] * 0.01f), p[1], p[2], p[3]);
  });
}

void BrightnessContrastImage::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                         const IThreadStatus& status) const {
  ThroughLab(src, dst, status, *this);
}

void BrightnessContrastImage::OriginalSSE_Version(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                                  const IThreadStatus& status) const {
  ForEachPixel(src, dst, status, [this](Color4<float> p, Color4<float>& out) {
    for (int c = 0; c < 4; ++c) {
      const float v = brightness >= 0.0f ? 1.0f - (1.0f - p[c]) * (1.0f - brightness) : p[c] * (1.0f + brightness);
      out[c] = (v - 0.5f) * contrast + 0.5f;
    }
  });
}

ClampImage::ClampImage(const Color4<float>& low, const Color4<float>& high) : low(low), high(high) {}

void ClampImage::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                            const IThreadStatus& status) const {
  ForEachPixel(src, dst, status, [this](Color4<float> p, Color4<float>& out) {
    for (int c = 0; c < 4; ++c) out[c] = std::min(high[c], std::max(low[c], std::isfinite(p[c]) ? p[c] : 0.0f));
  });
}

}  // namespace LFE
