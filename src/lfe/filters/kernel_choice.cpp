/*
 * Decides whether filters may run their AVX2 and FMA forms by combining a processor check made
 * once with an atomic switch that can force the baseline at run time.
 */
#include "lfe/filters/kernel_choice.h"

#include <atomic>

namespace LFE::detail {

namespace {

std::atomic<bool> forceBaseline{false};

bool ProcessorHasAvx2Fma() {
  static const bool has = [] {
    // GCC's processor query needs this initialisation first when it may run before static
    // constructors have.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return has;
}

}  // namespace

bool FiltersMayUseAvx2Fma() { return ProcessorHasAvx2Fma() && !forceBaseline.load(std::memory_order_relaxed); }

void UseBaselineFilterKernels(bool useBaseline) { forceBaseline.store(useBaseline, std::memory_order_relaxed); }

}  // namespace LFE::detail
