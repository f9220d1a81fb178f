#include "lfe/foundation/vector_kernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace LFE::detail {

namespace {

enum : unsigned {
  kKnown = 1u,  // the set below has been worked out
  kSsse3 = 2u,
  kAvx2 = 4u,
  kFma = 8u,
  kAvx512 = 16u,
};

unsigned ProcessorFeatures() {
  unsigned features = 0;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) features |= kSsse3;
  if (__builtin_cpu_supports("avx2")) features |= kAvx2;
  if (__builtin_cpu_supports("fma")) features |= kFma;
  if (__builtin_cpu_supports("avx512f")) features |= kAvx512;
#endif
  return features;
}

bool BaselineForcedByEnvironment() {
  const char* value = std::getenv("KELVO_BASELINE_KERNELS");
  return value != nullptr && value[0] != 0 && std::strcmp(value, "0") != 0;
}

// The features the kernels may use, with kKnown once computed. Relaxed: the
// value only ever moves between complete sets, and a kernel that reads the
// old one still computes the same result.
std::atomic<unsigned> g_allowed{0};

unsigned Allowed() {
  unsigned allowed = g_allowed.load(std::memory_order_relaxed);
  if (allowed == 0) {
    allowed = kKnown | (BaselineForcedByEnvironment() ? 0u : ProcessorFeatures());
    g_allowed.store(allowed, std::memory_order_relaxed);
  }
  return allowed;
}

}  // namespace

bool KernelsMayUseSsse3() { return (Allowed() & kSsse3) != 0; }

bool KernelsMayUseAvx2() { return (Allowed() & kAvx2) != 0; }

bool KernelsMayUseAvx2Fma() { return (Allowed() & (kAvx2 | kFma)) == (kAvx2 | kFma); }

bool KernelsMayUseAvx512() { return (Allowed() & (kAvx2 | kAvx512)) == (kAvx2 | kAvx512); }

void LimitKernels(KernelLimit limit) {
  const unsigned permitted = limit == KernelLimit::None    ? ~0u
                             : limit == KernelLimit::Avx2  ? kSsse3 | kAvx2 | kFma
                             : limit == KernelLimit::Ssse3 ? kSsse3
                                                           : 0u;
  g_allowed.store(kKnown | (ProcessorFeatures() & permitted), std::memory_order_relaxed);
}

void UseBaselineKernels(bool useBaseline) { LimitKernels(useBaseline ? KernelLimit::Baseline : KernelLimit::None); }

}  // namespace LFE::detail
