#pragma once

// Eight-lane forms of the Lab conversions' pieces, for the vector kernels of
// TransformImageColorspace and of the engine steps that convert pixels as
// they go. Each gives, lane by lane, the bits of the four-lane (SSE) pixel
// functions of TransformImageColorspace. Compiled for AVX2 whatever the
// file's target: call them only where the processor has AVX2, from code
// compiled without FMA (a fused product would change the last bit).

#include <immintrin.h>

#include <cmath>

#include "lfe/foundation/colorspace_transformation.h"

namespace LFE::colorspace_lanes {

#define LFE_COLORSPACE_AVX2 __attribute__((target("avx2")))

// Four rows of two pixels each into one vector per channel (and back: the
// in-lane 4 x 4 transpose undoes itself). The pixel order inside the
// vectors is permuted, which element-wise arithmetic does not see: lane k
// holds pixel kTransposedPixel[k].
inline constexpr int kTransposedPixel[8] = {0, 2, 4, 6, 1, 3, 5, 7};
LFE_COLORSPACE_AVX2 inline void Transpose(__m256& a, __m256& b, __m256& c, __m256& d) {
  const __m256 t0 = _mm256_unpacklo_ps(a, b);
  const __m256 t1 = _mm256_unpackhi_ps(a, b);
  const __m256 t2 = _mm256_unpacklo_ps(c, d);
  const __m256 t3 = _mm256_unpackhi_ps(c, d);
  a = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  b = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  c = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  d = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

struct Matrix8 {
  __m256 m[3][3];  // m[r][c], broadcast
};

LFE_COLORSPACE_AVX2 inline Matrix8 Broadcast(const ColorspaceTransformation& t) {
  Matrix8 m;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m.m[r][c] = _mm256_set1_ps(t(r, c));
  }
  return m;
}

LFE_COLORSPACE_AVX2 inline __m256 Row(const Matrix8& m, int r, __m256 c0, __m256 c1, __m256 c2) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c0, m.m[r][0]), _mm256_mul_ps(c1, m.m[r][1])),
                       _mm256_mul_ps(c2, m.m[r][2]));
}

// fLookup on eight lanes: the linear segment at or below epsilon (NaN
// included), the table below 3, and the exact power from 3 up, which is rare
// and done lane by lane.
LFE_COLORSPACE_AVX2 inline __m256 FLookup(const TransformImageColorspace& t, __m256 v) {
  const table<float>& cubeRoot = t.CubeRootTable();
  const __m256 linear = _mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(TransformImageColorspace::kKappa)),
                                      _mm256_set1_ps(TransformImageColorspace::kFourOver29));
  // Clamped in float before it becomes an index: max(NaN, 0) is 0.
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(cubeRoot.Limit()));
  __m256i index = _mm256_cvttps_epi32(_mm256_mul_ps(clamped, _mm256_set1_ps(cubeRoot.Scale())));
  index = _mm256_min_epi32(index, _mm256_set1_epi32(cubeRoot.Count() - 1));
  __m256 result = _mm256_i32gather_ps(cubeRoot.Data(), index, 4);
  const __m256 isLinear = _mm256_cmp_ps(v, _mm256_set1_ps(TransformImageColorspace::kEpsilon), _CMP_NGT_UQ);
  result = _mm256_blendv_ps(result, linear, isLinear);
  const int large = _mm256_movemask_ps(_mm256_cmp_ps(v, _mm256_set1_ps(3.0f), _CMP_GE_OQ));
  if (large != 0) {
    alignas(32) float lanes[8];
    alignas(32) float values[8];
    _mm256_store_ps(lanes, result);
    _mm256_store_ps(values, v);
    for (int i = 0; i < 8; ++i) {
      if ((large >> i) & 1) lanes[i] = std::pow(values[i], TransformImageColorspace::kOneThird);
    }
    result = _mm256_load_ps(lanes);
  }
  return result;
}

LFE_COLORSPACE_AVX2 inline __m256 FInv(__m256 v) {
  const __m256 cube = _mm256_mul_ps(_mm256_mul_ps(v, v), v);
  const __m256 linear = _mm256_mul_ps(_mm256_sub_ps(v, _mm256_set1_ps(TransformImageColorspace::kFourOver29)),
                                      _mm256_set1_ps(TransformImageColorspace::kInvKappa));
  return _mm256_blendv_ps(linear, cube,
                          _mm256_cmp_ps(v, _mm256_set1_ps(TransformImageColorspace::kSixOver29), _CMP_GT_OQ));
}

// linearL and nonLinearL on eight lanes, with the scalar forms' operations.
LFE_COLORSPACE_AVX2 inline __m256 LinearL(__m256 L) {
  return FInv(
      _mm256_mul_ps(_mm256_add_ps(L, _mm256_set1_ps(16.0f)), _mm256_set1_ps(TransformImageColorspace::kInv116)));
}
LFE_COLORSPACE_AVX2 inline __m256 NonLinearL(const TransformImageColorspace& t, __m256 Y) {
  return _mm256_sub_ps(_mm256_mul_ps(FLookup(t, Y), _mm256_set1_ps(116.0f)), _mm256_set1_ps(16.0f));
}

// Eight pixels from p into one vector per channel (lanes in the order of
// kTransposedPixel), and back.
LFE_COLORSPACE_AVX2 inline void LoadPixels(const float* p, __m256& c0, __m256& c1, __m256& c2, __m256& c3) {
  c0 = _mm256_loadu_ps(p);
  c1 = _mm256_loadu_ps(p + 8);
  c2 = _mm256_loadu_ps(p + 16);
  c3 = _mm256_loadu_ps(p + 24);
  Transpose(c0, c1, c2, c3);
}

LFE_COLORSPACE_AVX2 inline void StorePixels(float* p, __m256 c0, __m256 c1, __m256 c2, __m256 c3) {
  Transpose(c0, c1, c2, c3);
  _mm256_storeu_ps(p, c0);
  _mm256_storeu_ps(p + 8, c1);
  _mm256_storeu_ps(p + 16, c2);
  _mm256_storeu_ps(p + 24, c3);
}

// rgbToLabSSE's L, a and b of eight pixels, toXyz the broadcast RGB-to-XYZ
// matrix of t.
LFE_COLORSPACE_AVX2 inline void RgbToLab(const TransformImageColorspace& t, const Matrix8& toXyz, __m256 r, __m256 g,
                                         __m256 b, __m256& L, __m256& A, __m256& B) {
  const __m256 fx = FLookup(t, _mm256_mul_ps(Row(toXyz, 0, r, g, b), _mm256_set1_ps(TransformImageColorspace::kInvXn)));
  const __m256 fy = FLookup(t, Row(toXyz, 1, r, g, b));
  const __m256 fz = FLookup(t, _mm256_mul_ps(Row(toXyz, 2, r, g, b), _mm256_set1_ps(TransformImageColorspace::kInvZn)));
  L = _mm256_sub_ps(_mm256_mul_ps(fy, _mm256_set1_ps(116.0f)), _mm256_set1_ps(16.0f));
  A = _mm256_mul_ps(_mm256_sub_ps(fx, fy), _mm256_set1_ps(500.0f));
  B = _mm256_mul_ps(_mm256_sub_ps(fy, fz), _mm256_set1_ps(200.0f));
}

// labToRgbSSE's red, green and blue of eight pixels, toRgb the broadcast
// XYZ-to-RGB matrix.
LFE_COLORSPACE_AVX2 inline void LabToRgb(const Matrix8& toRgb, __m256 L, __m256 A, __m256 B, __m256& r, __m256& g,
                                         __m256& b) {
  const __m256 fy =
      _mm256_mul_ps(_mm256_add_ps(L, _mm256_set1_ps(16.0f)), _mm256_set1_ps(TransformImageColorspace::kInv116));
  const __m256 fx = _mm256_add_ps(_mm256_mul_ps(A, _mm256_set1_ps(0.002f)), fy);
  const __m256 fz = _mm256_sub_ps(fy, _mm256_mul_ps(B, _mm256_set1_ps(0.005f)));
  const __m256 X = _mm256_mul_ps(FInv(fx), _mm256_set1_ps(TransformImageColorspace::kXn));
  const __m256 Y = FInv(fy);
  const __m256 Z = _mm256_mul_ps(FInv(fz), _mm256_set1_ps(TransformImageColorspace::kZn));
  r = Row(toRgb, 0, X, Y, Z);
  g = Row(toRgb, 1, X, Y, Z);
  b = Row(toRgb, 2, X, Y, Z);
}

#undef LFE_COLORSPACE_AVX2

}  // namespace LFE::colorspace_lanes
