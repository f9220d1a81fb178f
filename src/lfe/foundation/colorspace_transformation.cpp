/*
 * Converts images between RGB and Lab, and between Lab lightness and linear luminance, using 3 x 3
 * matrices and a shared cube-root table. The constructors choose or compose the matrices, and init
 * then copies them into column vectors. Lab and lightness conversions run row by row through a
 * table of kernels chosen by the processor's features and a process-wide switch. The AVX2 kernels
 * take blocks of eight pixels and leave the remainder to the per-pixel functions, which do the
 * whole row when AVX2 is not used. The conversion methods are const and take their matrices from
 * the transform.
 */
#include "lfe/foundation/colorspace_transformation.h"

#include <immintrin.h>

#include <atomic>
#include <cassert>
#include <cmath>

#include "lfe/foundation/colorspace_lanes.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/matrix_eigen.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {
namespace {

// Takes the coefficients row by row, so a row is what one output channel sums over the three
// inputs.
ColorspaceTransformation Rows(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
  return ColorspaceTransformation(Matrix<float, 3, 3>(a, b, c, d, e, f, g, h, i));
}

}  // namespace

ColorspaceTransformation::ColorspaceTransformation() : m_matrix(1, 0, 0, 0, 1, 0, 0, 0, 1) {}

ColorspaceTransformation::ColorspaceTransformation(const Matrix<float, 3, 3>& matrix) : m_matrix(matrix) {}

ColorspaceTransformation::ColorspaceTransformation(const Matrix<float, -1, -1>& matrix) {
  // The size of this matrix is known only at run time, so it is checked before any element is
  // read.
  if (matrix.Rows() != 3 || matrix.Cols() != 3) Throw(Msg::kInvalidMatrixSize0034);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m_matrix(r, c) = matrix(r, c);
}

ColorspaceTransformation::~ColorspaceTransformation() = default;

ColorspaceTransformation* ColorspaceTransformation::Clone() const { return new ColorspaceTransformation(*this); }

ColorspaceTransformation ColorspaceTransformation::RGBtoYUV() {
  // The first row sums to 1 and the other two to 0, within rounding, so a grey pixel keeps its
  // value as Y and gets U and V of about 0.
  return Rows(0.299f, 0.587f, 0.114f, -0.14713f, -0.28886f, 0.436f, 0.615f, -0.51499f, -0.10001f);
}

ColorspaceTransformation ColorspaceTransformation::YUVtoRGB() {
  // The ones in the first column add Y to each output channel. The coefficients are rounded, so a
  // round trip through RGBtoYUV is close but not exact.
  return Rows(1, 0, 1.13983f, 1, -0.39465f, -0.5806f, 1, 2.03211f, 0);
}

ColorspaceTransformation ColorspaceTransformation::RGBtoYUV709() {
  return Rows(0.2126f, 0.7152f, 0.0722f, -0.09991f, -0.33609f, 0.436f, 0.615f, -0.55861f, -0.05639f);
}

ColorspaceTransformation ColorspaceTransformation::YUVtoRGB709() {
  return Rows(1, 0, 1.28033f, 1, -0.21482f, -0.38059f, 1, 2.12798f, 0);
}

ColorspaceTransformation ColorspaceTransformation::Identity() { return Rows(1, 0, 0, 0, 1, 0, 0, 0, 1); }

ColorspaceTransformation ColorspaceTransformation::Null() { return Rows(0, 0, 0, 0, 0, 0, 0, 0, 0); }

ColorspaceTransformation ColorspaceTransformation::XYZtoSRGB_D50() {
  return Rows(3.133856f, -1.6168667f, -0.4906146f, -0.9787684f, 1.9161415f, 0.033454f, 0.0719453f, -0.2289914f,
              1.4052427f);
}

ColorspaceTransformation ColorspaceTransformation::SRGBtoXYZ_D50() {
  // The middle row sums to 1, so RGB (1, 1, 1) has luminance Y = 1, the scale on which the Lab
  // formulas work.
  return Rows(0.4360747f, 0.3850649f, 0.1430804f, 0.2225045f, 0.7168786f, 0.0606169f, 0.0139322f, 0.0971045f,
              0.7141733f);
}

ColorspaceTransformation ColorspaceTransformation::XYZtoSRGB_D65() {
  return Rows(3.2404542f, -1.5371385f, -0.4985314f, -0.969266f, 1.8760108f, 0.041556f, 0.0556434f, -0.2040259f,
              1.0572252f);
}

ColorspaceTransformation ColorspaceTransformation::SRGBtoXYZ_D65() {
  return Rows(0.4124564f, 0.3575761f, 0.1804375f, 0.2126729f, 0.7151522f, 0.072175f, 0.0193339f, 0.119192f, 0.9503041f);
}

namespace {

// The cube root over [0, 3] in 65535 samples; sample i is
// powf(i x step, 0.33333334) with step = 3 / 65534 in float.
class CubeRoot : public table<float> {
 public:
  // Setup is called from this body because virtual calls reach this class's function by now; from
  // the base constructor they would not.
  CubeRoot() { Setup(0.0f, 3.0f, 65535); }
  // Uses the exponent that FLookup applies directly from 3 up, so the table and the exact branch
  // follow the same curve.
  float function(float x) const override { return std::pow(x, TransformImageColorspace::kOneThird); }
};

// Built on first use (thread-safe), then only read; it lives until the
// process ends so that no transform outlives it.
const table<float>* SharedCubeRoot() {
  static const CubeRoot* const cubeRoot = new CubeRoot();
  return cubeRoot;
}

// Through Eigen's product: its order of sums decides the last bits of the
// composed matrix.
Matrix<float, 3, 3> Compose(const ColorspaceTransformation& a, const ColorspaceTransformation& b) {
  const Eigen::Matrix3f ea = a.GetMatrix().GetMatrix();
  const Eigen::Matrix3f eb = b.GetMatrix().GetMatrix();
  // Applied to a colour, the product performs b first and a second, so swapping the arguments
  // gives a different transform.
  const Eigen::Matrix3f product(ea * eb);
  Matrix<float, 3, 3> out;
  out.GetMatrix() = product;
  return out;
}

void CheckCovers(const Image<Color4<float>>& src, const Image<Color4<float>>& dst) {
  // Writing past a smaller destination would leave its pixel block.
  if (dst.Width() < src.Width() || dst.Height() < src.Height()) Throw(Msg::kBufferSizeMismatch0010);
}

// One row of a mode-1 or mode-2 conversion through the pixel functions.
using RowFn = void (*)(const TransformImageColorspace&, const Color4<float>*, Color4<float>*, int);

// Also finishes the rows of the AVX2 kernel; n = 0 does nothing, so a row without a remainder
// needs no special case.
void RgbToLabRowBaseline(const TransformImageColorspace& t, const Color4<float>* in, Color4<float>* out, int n) {
  for (int x = 0; x < n; ++x) t.rgbToLabSSE(in[x], out[x]);
}

void LabToRgbRowBaseline(const TransformImageColorspace& t, const Color4<float>* in, Color4<float>* out, int n) {
  for (int x = 0; x < n; ++x) t.labToRgbSSE(in[x], out[x]);
}

// Channel 0 between lightness and relative luminance, a pixel at a time:
// within Color4 rows (channels 1 to 3 copied), or into and out of a plane
// (channels 1 to 3 of `out` left alone).
using PlaneOutFn = void (*)(const TransformImageColorspace&, const Color4<float>*, Color1<float>*, int);
using PlaneInFn = void (*)(const TransformImageColorspace&, const Color1<float>*, Color4<float>*, int);

void LinearLRowBaseline(const TransformImageColorspace& t, const Color4<float>* in, Color4<float>* out, int n) {
  for (int x = 0; x < n; ++x) {
    // The whole pixel is copied before channel 0 is replaced. With in equal to out this still
    // works, since the copy changes nothing and the old lightness is read before the new one is
    // written.
    out[x] = in[x];
    out[x][0] = t.linearL(in[x][0]);
  }
}

void NonLinearLRowBaseline(const TransformImageColorspace& t, const Color4<float>* in, Color4<float>* out, int n) {
  for (int x = 0; x < n; ++x) {
    out[x] = in[x];
    out[x][0] = t.nonLinearL(in[x][0]);
  }
}

void LinearLToPlaneBaseline(const TransformImageColorspace& t, const Color4<float>* in, Color1<float>* out, int n) {
  for (int x = 0; x < n; ++x) out[x].v = t.linearL(in[x][0]);
}

void NonLinearLFromPlaneBaseline(const TransformImageColorspace& t, const Color1<float>* in, Color4<float>* out,
                                 int n) {
  for (int x = 0; x < n; ++x) out[x][0] = t.nonLinearL(in[x].v);
}

// Eight pixels at a time, one channel per vector (colorspace_lanes.h): the
// matrix products in the same order as the four-lane forms, so both give the
// same bits.
namespace avx2 {

using namespace colorspace_lanes;

// Enables AVX2 for single functions while the rest of the file keeps its own target. These
// functions may be reached only after a check that the processor has AVX2.
#define LFE_AVX2 __attribute__((target("avx2")))

LFE_AVX2 void RgbToLabRow(const TransformImageColorspace& t, const Color4<float>* in, Color4<float>* out, int n) {
  // The matrix is spread over vectors once per row rather than once per block.
  const Matrix8 m = Broadcast(t.RgbToXyzTransformation());
  int x = 0;
  // Takes full blocks only: for n = 19 it handles pixels 0 to 15 and leaves x at 16, so the
  // baseline call gets the last 3.
  for (; x + 8 <= n; x += 8) {
    __m256 r, g, b, a, L, A, B;
    LoadPixels(&in[x][0], r, g, b, a);
    RgbToLab(t, m, r, g, b, L, A, B);
    // The fourth channel goes back as it was loaded, and the transpose in StorePixels restores the
    // pixel order. A block is loaded completely before it is stored, so in and out may be the same
    // row.
    StorePixels(&out[x][0], L, A, B, a);
  }
  RgbToLabRowBaseline(t, in + x, out + x, n - x);
}

LFE_AVX2 void LabToRgbRow(const TransformImageColorspace& t, const Color4<float>* in, Color4<float>* out, int n) {
  const Matrix8 m = Broadcast(t.XyzToRgbTransformation());
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256 L, A, B, a, r, g, b;
    LoadPixels(&in[x][0], L, A, B, a);
    LabToRgb(m, L, A, B, r, g, b);
    StorePixels(&out[x][0], r, g, b, a);
  }
  // The tail runs legacy SSE code: clear the upper halves first (the
  // compiler leaves them dirty across calls within this file, and every SSE
  // instruction afterwards pays for it on this thread).
  _mm256_zeroupper();
  LabToRgbRowBaseline(t, in + x, out + x, n - x);
}

// Eight pixels' four channels, transposed so that channel 0 is one vector
// (pixels in the order of kTransposedPixel); Store8 transposes back.
struct Lanes8 {
  __m256 c0, c1, c2, c3;
};
LFE_AVX2 inline Lanes8 Load8(const Color4<float>* p) {
  Lanes8 l;
  LoadPixels(&p[0][0], l.c0, l.c1, l.c2, l.c3);
  return l;
}
LFE_AVX2 inline void Store8(Lanes8 l, Color4<float>* p) { StorePixels(&p[0][0], l.c0, l.c1, l.c2, l.c3); }

LFE_AVX2 void LinearLRow(const TransformImageColorspace& t, const Color4<float>* in, Color4<float>* out, int n) {
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    Lanes8 l = Load8(in + x);
    l.c0 = LinearL(l.c0);
    Store8(l, out + x);
  }
  _mm256_zeroupper();
  LinearLRowBaseline(t, in + x, out + x, n - x);
}

LFE_AVX2 void NonLinearLRow(const TransformImageColorspace& t, const Color4<float>* in, Color4<float>* out, int n) {
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    Lanes8 l = Load8(in + x);
    l.c0 = NonLinearL(t, l.c0);
    Store8(l, out + x);
  }
  _mm256_zeroupper();
  NonLinearLRowBaseline(t, in + x, out + x, n - x);
}

LFE_AVX2 void LinearLToPlane(const TransformImageColorspace& t, const Color4<float>* in, Color1<float>* out, int n) {
  // Lane k of the result comes from lane order[k]. The lanes hold pixels 0, 2, 4, 6, 1, 3, 5, 7,
  // so pixel 1 is fetched from lane 4 and pixel 2 from lane 1, which puts the plane in natural
  // order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const Lanes8 l = Load8(in + x);
    // Writes eight floats starting at one element, which relies on Color1<float> being a single
    // float without padding.
    _mm256_storeu_ps(&out[x].v, _mm256_permutevar8x32_ps(LinearL(l.c0), order));
  }
  _mm256_zeroupper();
  LinearLToPlaneBaseline(t, in + x, out + x, n - x);
}

LFE_AVX2 void NonLinearLFromPlane(const TransformImageColorspace& t, const Color1<float>* in, Color4<float>* out,
                                  int n) {
  // The opposite permutation to LinearLToPlane: it moves plane values into the lane order that
  // Load8 produces, so pixel 2 goes to lane 1 and pixel 1 to lane 4.
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    // Reads the destination first because channels 1 to 3 must survive, and whole pixels are
    // written back. Another thread must not change those channels meanwhile, or its writes could
    // be lost.
    Lanes8 l = Load8(out + x);
    l.c0 = NonLinearL(t, _mm256_permutevar8x32_ps(_mm256_loadu_ps(&in[x].v), order));
    Store8(l, out + x);
  }
  _mm256_zeroupper();
  NonLinearLFromPlaneBaseline(t, in + x, out + x, n - x);
}

#undef LFE_AVX2

}  // namespace avx2

// One complete set of kernels. Four members share a type, so the compiler cannot notice swapped
// entries in the initialisers below; their order has to match this one.
struct ColorKernels {
  RowFn rgbToLab;
  RowFn labToRgb;
  RowFn linearL;
  RowFn nonLinearL;
  PlaneOutFn linearLToPlane;
  PlaneInFn nonLinearLFromPlane;
};

ColorKernels SelectColorKernels(bool baseline) {
  // Fills the feature data that __builtin_cpu_supports reads, in case this runs before the
  // runtime's own start-up code has done so.
  __builtin_cpu_init();
  if (!baseline && __builtin_cpu_supports("avx2")) {
    return {avx2::RgbToLabRow,    avx2::LabToRgbRow,    avx2::LinearLRow,
            avx2::NonLinearLRow,  avx2::LinearLToPlane, avx2::NonLinearLFromPlane};
  }
  return {RgbToLabRowBaseline,   LabToRgbRowBaseline,    LinearLRowBaseline,
          NonLinearLRowBaseline, LinearLToPlaneBaseline, NonLinearLFromPlaneBaseline};
}

// Relaxed access is enough, as the flag publishes no other data: both kernel tables are
// function-local statics, whose initialisation is already thread-safe.
std::atomic<bool> useBaselineColorKernels{false};

const ColorKernels& Kernels() {
  // Both tables are built at the first call and then stay fixed. Changing the flag selects the
  // other one from the next call of Kernels on, for all transforms in the process.
  static const ColorKernels best = SelectColorKernels(false);
  static const ColorKernels baseline = SelectColorKernels(true);
  return useBaselineColorKernels.load(std::memory_order_relaxed) ? baseline : best;
}

}  // namespace

namespace detail {

void UseBaselineColorKernels(bool useBaseline) {
  useBaselineColorKernels.store(useBaseline, std::memory_order_relaxed);
}

}  // namespace detail

TransformImageColorspace::TransformImageColorspace(colorSpaces mode)
    : rgbToRgbTransform(ColorspaceTransformation::Identity()),
      mode(mode),
      xyzToRgbTransform(ColorspaceTransformation::XYZtoSRGB_D65()),
      rgbToXyzTransform(ColorspaceTransformation::SRGBtoXYZ_D65()) {
  init();
}

TransformImageColorspace::TransformImageColorspace(const ColorspaceTransformation& m)
    : rgbToRgbTransform(m),
      mode(RgbToRgb),
      xyzToRgbTransform(ColorspaceTransformation::XYZtoSRGB_D65()),
      rgbToXyzTransform(ColorspaceTransformation::SRGBtoXYZ_D65()) {
  init();
}

// With m taking this RGB space to sRGB, the way to XYZ applies m and then the sRGB matrix. The way
// back undoes these in reverse, sRGB matrix first and the inverse of m last, so m has to be
// invertible.
TransformImageColorspace::TransformImageColorspace(const ColorspaceTransformation& m, colorSpaces mode)
    : rgbToRgbTransform(m),
      mode(mode),
      xyzToRgbTransform(
          Compose(ColorspaceTransformation(m.GetMatrix().Invert()), ColorspaceTransformation::XYZtoSRGB_D65())),
      rgbToXyzTransform(Compose(ColorspaceTransformation::SRGBtoXYZ_D65(), m)) {
  init();
}

void TransformImageColorspace::init() {
  // This order fixes the layout: matrix k puts its column c at vectors[3 * k + c], so the last
  // column of the RGB-to-XYZ matrix is entry 5. The copies are not linked to the matrices, so
  // changing a matrix later would require running init again.
  const ColorspaceTransformation* matrices[3] = {&rgbToRgbTransform, &rgbToXyzTransform, &xyzToRgbTransform};
  for (int k = 0; k < 3; ++k) {
    for (int c = 0; c < 3; ++c) {
      float* column = vectors[3 * k + c];
      for (int r = 0; r < 3; ++r) column[r] = (*matrices[k])(r, c);
      column[3] = 0.0f;
    }
  }
  // Scales X and Z by their white values before the cube root; Y is already relative to white,
  // hence the 1.
  vectors[kWhite][0] = kInvXn;
  vectors[kWhite][1] = 1.0f;
  vectors[kWhite][2] = kInvZn;
  vectors[kWhite][3] = 1.0f;
  // Shared by all transforms and not owned, so it must not be deleted with one of them.
  cubeRoot = SharedCubeRoot();
}

void TransformImageColorspace::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                          const IThreadStatus& status) const {
  CheckCovers(src, dst);
  const int width = src.Width();
  switch (mode) {
    case RgbToRgb:
      for (int y = 0; y < src.Height(); ++y) {
        status.CheckCanceled();
        const Color4<float>* in = src.Row(y);
        Color4<float>* out = dst.Row(y);
        for (int x = 0; x < width; ++x) Store(out[x], Product(kRgbToRgb, Load(in[x])));
      }
      break;
    case RgbToLab:
    case LabToRgb: {
      // The kernel is fetched once before the loop, so one image is converted by one kernel even
      // if the switch changes while it runs.
      const RowFn row = mode == RgbToLab ? Kernels().rgbToLab : Kernels().labToRgb;
      for (int y = 0; y < src.Height(); ++y) row(*this, src.Row(y), dst.Row(y), width);
      break;
    }
  }
}

void TransformImageColorspace::labToNormalizedLab(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                                  const IThreadStatus& status) const {
  CheckCovers(src, dst);
  for (int y = 0; y < src.Height(); ++y) {
    status.CheckCanceled();
    const Color4<float>* in = src.Row(y);
    Color4<float>* out = dst.Row(y);
    // Turns L into relative luminance and copies the other channels: L = 50 gives (66 / 116)
    // cubed, about 0.184, and L = 100 gives about 1.
    Kernels().linearL(*this, in, out, src.Width());
  }
}

void TransformImageColorspace::normalizedLabToLab(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                                  const IThreadStatus& status) const {
  CheckCovers(src, dst);
  for (int y = 0; y < src.Height(); ++y) {
    status.CheckCanceled();
    const Color4<float>* in = src.Row(y);
    Color4<float>* out = dst.Row(y);
    // The reverse step, 116 times the cube root less 16: a luminance of about 0.184 returns to L =
    // 50, and 1 to 100.
    Kernels().nonLinearL(*this, in, out, src.Width());
  }
}

// Works on bare pointers without a size check, so both must cover n elements; the caller splits an
// image into rows.
void TransformImageColorspace::linearLToPlane(const Color4<float>* in, Color1<float>* out, int n) const {
  Kernels().linearLToPlane(*this, in, out, n);
}

// Replaces channel 0 of out and keeps the rest, so out should already hold the pixels' other
// channels.
void TransformImageColorspace::nonLinearLFromPlane(const Color1<float>* in, Color4<float>* out, int n) const {
  Kernels().nonLinearLFromPlane(*this, in, out, n);
}

}  // namespace LFE
