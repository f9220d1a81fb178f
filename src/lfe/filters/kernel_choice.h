#pragma once

namespace LFE::detail {

// Whether the edge-preserving and spatially varying filters may run their
// AVX2 and FMA forms: what the processor offers, unless the baseline (SSE2)
// forms are forced. Asked once per call, so switching takes effect at the next
// call.
bool FiltersMayUseAvx2Fma();

// For tests: true forces the baseline forms of those filters, false returns
// to the best the processor has. Not to be called while filters run.
void UseBaselineFilterKernels(bool useBaseline);

}  // namespace LFE::detail
