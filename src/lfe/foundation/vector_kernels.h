#pragma once

namespace LFE::detail {

// Which vector extensions beyond the x86-64 baseline (SSE2) the foundation's
// kernels may use: what the processor offers, unless the baseline forms are
// forced. Every kernel that has a wider form asks here on each call (one
// relaxed atomic load), so switching takes effect at the next row. Forcing
// comes from UseBaselineKernels or, read once at first use, from the
// environment variable KELVO_BASELINE_KERNELS set to anything but "" or "0".
bool KernelsMayUseSsse3();
bool KernelsMayUseAvx2();     // AVX2 alone
bool KernelsMayUseAvx2Fma();  // AVX2 with fused multiply-add
bool KernelsMayUseAvx512();   // AVX2 and the AVX-512 foundation (the 512-bit permutes)

// For tests: the widest extensions the kernels may use from now on (never
// more than the processor has). Not to be called while kernels run on other
// threads.
enum class KernelLimit {
  Baseline,  // SSE2 only
  Ssse3,     // the 128-bit forms
  Avx2,      // the 256-bit forms, no AVX-512
  None,      // the best the processor has
};
void LimitKernels(KernelLimit limit);

// LimitKernels(Baseline) for true, LimitKernels(None) for false.
void UseBaselineKernels(bool useBaseline);

}  // namespace LFE::detail
