#pragma once

// Kernels written once over a vector type are compiled twice, each copy in
// a namespace of its own: four lanes for the x86-64 baseline (SSE2) and
// eight for processors with AVX2, chosen at run time. Inside each namespace
// one of the LFE_SIMD_LANES_* macros declares `Vec` (aligned), `VecU`
// (unaligned loads and stores), `VecI`, `kLanes` and `MulAdd(a, w, x)` =
// a + w x; the AVX2 namespaces sit between LFE_AVX2_BEGIN or
// LFE_AVX2_FMA_BEGIN and LFE_AVX2_END, so that their functions are compiled
// for those instructions. Without FMA, a + w x rounds twice in both copies,
// and the two give the same bits.

#include <immintrin.h>

#define LFE_SIMD_TYPES(bytes)                                                    \
  typedef float Vec __attribute__((vector_size(bytes)));                         \
  typedef float VecU __attribute__((vector_size(bytes), aligned(4), may_alias)); \
  typedef int VecI __attribute__((vector_size(bytes)));                          \
  constexpr int kLanes = (bytes) / 4;

#define LFE_SIMD_LANES_BASELINE \
  LFE_SIMD_TYPES(16)            \
  [[maybe_unused]] inline Vec MulAdd(Vec a, Vec w, Vec x) { return a + w * x; }

#define LFE_SIMD_LANES_AVX2 \
  LFE_SIMD_TYPES(32)        \
  [[maybe_unused]] inline Vec MulAdd(Vec a, Vec w, Vec x) { return a + w * x; }

#define LFE_SIMD_LANES_AVX2_FMA                                                                                  \
  LFE_SIMD_TYPES(32)                                                                                             \
  [[maybe_unused]] inline Vec MulAdd(Vec a, Vec w, Vec x) {                                                      \
    return reinterpret_cast<Vec>(                                                                                \
        _mm256_fmadd_ps(reinterpret_cast<__m256>(w), reinterpret_cast<__m256>(x), reinterpret_cast<__m256>(a))); \
  }

#if defined(__clang__)
#define LFE_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define LFE_AVX2_FMA_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2,fma\"))), apply_to = function)")
#define LFE_AVX512_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx2,avx512f,avx512vl\"))), apply_to = function)")
#define LFE_AVX2_END _Pragma("clang attribute pop")
#else
#define LFE_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define LFE_AVX2_FMA_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,fma\")")
#define LFE_AVX512_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,avx512f,avx512vl\")")
#define LFE_AVX2_END _Pragma("GCC pop_options")
#endif
