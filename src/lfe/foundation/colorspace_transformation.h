#pragma once

#include <emmintrin.h>

#include <cmath>

#include "lfe/foundation/cloneable.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/lookup_table.h"
#include "lfe/foundation/matrix.h"

namespace LFE {

// A 3 x 3 colour matrix applied to the first three channels of a colour:
// out_r = M(r, 0) * c0 + M(r, 1) * c1 + M(r, 2) * c2; channel 3 is copied.
// A value object; Apply may run on any number of threads.
class ColorspaceTransformation : public virtual ICloneable {
 public:
  // The identity, until SetMatrix gives the matrix.
  ColorspaceTransformation();
  explicit ColorspaceTransformation(const Matrix<float, 3, 3>& matrix);
  // Raises "Invalid matrix size (0034)" unless the matrix is 3 x 3.
  explicit ColorspaceTransformation(const Matrix<float, -1, -1>& matrix);
  ColorspaceTransformation(const ColorspaceTransformation&) = default;
  ColorspaceTransformation& operator=(const ColorspaceTransformation&) = default;
  ~ColorspaceTransformation() override;

  ColorspaceTransformation* Clone() const override;

  void SetMatrix(const Matrix<float, 3, 3>& matrix) { m_matrix = matrix; }
  Matrix<float, 3, 3> GetMatrix() const { return m_matrix; }
  float operator()(int row, int column) const { return m_matrix(row, column); }

  Color4<float> Apply(const Color4<float>& c) const {
    const Matrix<float, 3, 3>& m = m_matrix;
    return Color4<float>(m(0, 0) * c[0] + m(0, 1) * c[1] + m(0, 2) * c[2],
                         m(1, 0) * c[0] + m(1, 1) * c[1] + m(1, 2) * c[2],
                         m(2, 0) * c[0] + m(2, 1) * c[1] + m(2, 2) * c[2], c[3]);
  }

  // YUV with the BT.601 and the BT.709 weights and their inverses.
  static ColorspaceTransformation RGBtoYUV();
  static ColorspaceTransformation YUVtoRGB();
  static ColorspaceTransformation RGBtoYUV709();
  static ColorspaceTransformation YUVtoRGB709();
  static ColorspaceTransformation Identity();
  static ColorspaceTransformation Null();
  // Linear sRGB and CIE XYZ for the D50 and the D65 white points.
  static ColorspaceTransformation XYZtoSRGB_D50();
  static ColorspaceTransformation SRGBtoXYZ_D50();
  static ColorspaceTransformation XYZtoSRGB_D65();
  static ColorspaceTransformation SRGBtoXYZ_D65();

  // The ranges of Y, U and V under the YUV matrices.
  static float MinY() { return 0.0f; }
  static float MaxY() { return 1.0f; }
  static float MinU() { return -0.436f; }
  static float MaxU() { return 0.436f; }
  static float MinV() { return -0.615f; }
  static float MaxV() { return 0.615f; }

 private:
  Matrix<float, 3, 3> m_matrix;
};

class IThreadStatus;

// Conversions between a linear RGB space, CIE XYZ and CIE L*a*b* relative to
// the D65 white, and between L*a*b* and normalized Lab, whose channel 0 holds
// the linear relative luminance Y instead of the lightness L* so that
// lightness can be filtered linearly. Every conversion copies channel 3.
//
// All arithmetic is single precision with the CIE constants rounded to
// float. Forward conversions (to Lab) take the cube root from a table of
// 65535 samples over [0, 3], using the sample at or below t, and compute it
// exactly from 3 up; backward conversions cube exactly. The table is the same
// for every object: it is computed once per process and shared, so building a
// transform costs only its three matrices. All members are const and
// allocation-free: one object may serve any number of threads.
class TransformImageColorspace {
 public:
  // What the image operator does.
  enum colorSpaces {
    RgbToRgb = 0,  // the RGB-to-RGB matrix
    RgbToLab = 1,
    LabToRgb = 2,
  };

  // Linear sRGB: the identity as RGB-to-RGB matrix, sRGB to and from XYZ.
  explicit TransformImageColorspace(colorSpaces mode);
  // Mode 0 with the matrix m.
  explicit TransformImageColorspace(const ColorspaceTransformation& m);
  // m maps the working RGB (camera RGB, say) to linear sRGB: XYZ is reached
  // through sRGB, and the way back inverts m, which must be invertible.
  TransformImageColorspace(const ColorspaceTransformation& m, colorSpaces mode);
  TransformImageColorspace(const TransformImageColorspace&) = default;
  TransformImageColorspace& operator=(const TransformImageColorspace&) = default;

  colorSpaces Mode() const { return mode; }
  const ColorspaceTransformation& RgbToRgbTransformation() const { return rgbToRgbTransform; }
  const ColorspaceTransformation& RgbToXyzTransformation() const { return rgbToXyzTransform; }
  const ColorspaceTransformation& XyzToRgbTransformation() const { return xyzToRgbTransform; }

  // The cube-root table of the forward conversion (count 65535, start 0,
  // end 3), for callers that apply the Lab forward function themselves.
  const table<float>& CubeRootTable() const { return *cubeRoot; }

  // The Lab transfer function: t^(1/3) above (6/29)^3, the linear segment
  // below.
  float f(float t) const { return t > kEpsilon ? std::pow(t, kOneThird) : kKappa * t + kFourOver29; }
  // f with the cube root from the table for t below 3. NaN takes the linear
  // segment and stays NaN.
  float fLookup(float t) const {
    if (!(t > kEpsilon)) return kKappa * t + kFourOver29;
    if (t >= 3.0f) return std::pow(t, kOneThird);
    return cubeRoot->Lookup(t);
  }
  // The inverse of f.
  float fInv(float t) const { return t > kSixOver29 ? t * t * t : (t - kFourOver29) * kInvKappa; }
  float fInvLookup(float t) const { return fInv(t); }
  // Lightness L* (0 .. 100) to relative luminance Y, and back.
  float linearL(float L) const { return fInv((L + 16.0f) * kInv116); }
  float nonLinearL(float Y) const { return fLookup(Y) * 116.0f - 16.0f; }

  // One pixel; channel 3 is copied. These compute into locals, so in and out
  // may be the same object.
  void rgbToRgb(const Color4<float>& in, Color4<float>& out) const { Apply(rgbToRgbTransform, in, out); }
  void rgbToXyz(const Color4<float>& in, Color4<float>& out) const { Apply(rgbToXyzTransform, in, out); }
  void xyzToRgb(const Color4<float>& in, Color4<float>& out) const { Apply(xyzToRgbTransform, in, out); }
  void xyzToLab(const Color4<float>& in, Color4<float>& out) const {
    const float fx = fLookup(in[0] * kInvXn);
    const float fy = fLookup(in[1]);
    const float fz = fLookup(in[2] * kInvZn);
    out = Color4<float>(fy * 116.0f - 16.0f, (fx - fy) * 500.0f, (fy - fz) * 200.0f, in[3]);
  }
  void labToXyz(const Color4<float>& in, Color4<float>& out) const {
    const float fy = (in[0] + 16.0f) * kInv116;
    const float fx = in[1] * 0.002f + fy;
    const float fz = fy - in[2] * 0.005f;
    out = Color4<float>(fInv(fx) * kXn, fInv(fy), fInv(fz) * kZn, in[3]);
  }
  void rgbToLab(const Color4<float>& in, Color4<float>& out) const {
    rgbToXyz(in, out);
    xyzToLab(out, out);
  }
  void labToRgb(const Color4<float>& in, Color4<float>& out) const {
    labToXyz(in, out);
    xyzToRgb(out, out);
  }

  // The same conversions on four-lane vectors: a matrix product is the sum
  // of each input channel broadcast to four lanes times the matching column.
  // The results equal the scalar ones up to the order of the sums.
  void rgbToXyzSSE(const Color4<float>& in, Color4<float>& out) const { Store(out, Product(kRgbToXyz, Load(in))); }
  void xyzToRgbSSE(const Color4<float>& in, Color4<float>& out) const { Store(out, Product(kXyzToRgb, Load(in))); }
  void xyzToLabSSE(const Color4<float>& in, Color4<float>& out) const { Store(out, XyzToLab(Load(in))); }
  void rgbToLabSSE(const Color4<float>& in, Color4<float>& out) const {
    Store(out, XyzToLab(Product(kRgbToXyz, Load(in))));
  }
  void labToRgbSSE(const Color4<float>& in, Color4<float>& out) const {
    Color4<float> xyz;
    labToXyz(in, xyz);
    Store(out, Product(kXyzToRgb, Load(xyz)));
  }

  // Whole images, pixel by pixel over the source's width and height into the
  // same coordinates of the destination, each through its own stride; the
  // destination may be the source. "Buffer size mismatch (0010)" before
  // anything is written when the destination is smaller than the source.
  // By mode: 0 the RGB-to-RGB matrix (polls the status before each row),
  // 1 RGB to Lab, 2 Lab to RGB (neither polls).
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, const IThreadStatus& status) const;
  // Channel 0 from lightness to linear luminance (linearL), and back
  // (nonLinearL); channels 1 to 3 are copied, or left alone in place. Both
  // poll the status before each row.
  void labToNormalizedLab(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                          const IThreadStatus& status) const;
  void normalizedLabToLab(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                          const IThreadStatus& status) const;
  // The same for n pixels between channel 0 of a row and a plane of
  // luminances; channels 1 to 3 of `out` are left alone.
  void linearLToPlane(const Color4<float>* in, Color1<float>* out, int n) const;
  void nonLinearLFromPlane(const Color1<float>* in, Color4<float>* out, int n) const;

  // The CIE constants in single precision.
  static constexpr float kEpsilon = 0.008856453f;  // (6/29)^3
  static constexpr float kKappa = 7.787038f;       // (29/6)^2 / 3
  static constexpr float kFourOver29 = 0.13793103f;
  static constexpr float kSixOver29 = 0.20689656f;
  static constexpr float kInvKappa = 0.12841856f;  // 3 (6/29)^2
  static constexpr float kInv116 = 0.00862069f;
  static constexpr float kOneThird = 0.33333334f;
  // The D65 white and the reciprocals of its X and Z.
  static constexpr float kXn = 0.95047f;
  static constexpr float kZn = 1.08883f;
  static constexpr float kInvXn = 1.0521111f;
  static constexpr float kInvZn = 0.91841704f;

 protected:
  // Fills the vector block from the three matrices and attaches the shared
  // cube-root table.
  void init();

 private:
  // Rows of the vector block: three columns of each matrix, then the white
  // scale.
  enum Block { kRgbToRgb = 0, kRgbToXyz = 3, kXyzToRgb = 6, kWhite = 9 };

  static void Apply(const ColorspaceTransformation& m, const Color4<float>& in, Color4<float>& out) {
    const float c0 = in[0];
    const float c1 = in[1];
    const float c2 = in[2];
    out = Color4<float>(m(0, 0) * c0 + m(0, 1) * c1 + m(0, 2) * c2, m(1, 0) * c0 + m(1, 1) * c1 + m(1, 2) * c2,
                        m(2, 0) * c0 + m(2, 1) * c1 + m(2, 2) * c2, in[3]);
  }
  static __m128 Load(const Color4<float>& c) { return _mm_loadu_ps(&c[0]); }
  static void Store(Color4<float>& c, __m128 v) { _mm_storeu_ps(&c[0], v); }
  // The matrix whose columns start at row `first` of the block, applied to
  // lanes 0 to 2 of v; lane 3 is copied.
  __m128 Product(int first, __m128 v) const {
    const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(v, v, 0x00), _mm_load_ps(vectors[first])),
                                             _mm_mul_ps(_mm_shuffle_ps(v, v, 0x55), _mm_load_ps(vectors[first + 1]))),
                                  _mm_mul_ps(_mm_shuffle_ps(v, v, 0xAA), _mm_load_ps(vectors[first + 2])));
    // Lane 3 of the sum is 0 (the padded columns): put v's lane 3 there.
    const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    return _mm_or_ps(_mm_and_ps(keep, sum), _mm_andnot_ps(keep, v));
  }
  __m128 XyzToLab(__m128 xyz) const {
    alignas(16) float t[4];
    _mm_store_ps(t, _mm_mul_ps(xyz, _mm_load_ps(vectors[kWhite])));
    const float fx = fLookup(t[0]);
    const float fy = fLookup(t[1]);
    const float fz = fLookup(t[2]);
    return _mm_setr_ps(fy * 116.0f - 16.0f, (fx - fy) * 500.0f, (fy - fz) * 200.0f, t[3]);
  }

  alignas(16) float vectors[10][4];
  ColorspaceTransformation rgbToRgbTransform;
  colorSpaces mode;
  ColorspaceTransformation xyzToRgbTransform;
  ColorspaceTransformation rgbToXyzTransform;
  const table<float>* cubeRoot;  // the process-wide table, never freed
};

namespace detail {

// For tests: true runs the image conversions on the x86-64 baseline (four
// lanes per pixel) even where wider vector instructions exist. Not to be
// called while conversions run.
void UseBaselineColorKernels(bool useBaseline);

}  // namespace detail

}  // namespace LFE
