#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/vector_kernels.h"

namespace LFE {

// Runs `f` and expects it to raise a LightfieldException with exactly `text`.
inline void ExpectEngineError(const std::function<void()>& f, const char* text) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << text;
  } catch (const LightfieldException& e) {
    EXPECT_STREQ(e.what(), text);
  }
}

// Runs `check` with the best kernels the processor has, then with the
// 128-bit forms, then with every kernel of the foundation in its baseline
// form.
inline void OnEveryKernelForm(const std::function<void()>& check) {
  using detail::KernelLimit;
  for (KernelLimit limit : {KernelLimit::None, KernelLimit::Ssse3, KernelLimit::Baseline}) {
    SCOPED_TRACE(limit == KernelLimit::None ? "best kernels" : limit == KernelLimit::Ssse3 ? "128-bit kernels" : "baseline kernels");
    detail::LimitKernels(limit);
    check();
  }
  detail::LimitKernels(KernelLimit::None);
}

// Whether the upper halves of this thread's vector registers hold data (the
// processor's in-use flag of the AVX state), or nothing where the processor
// cannot tell. A 256-bit kernel that returns with them in use makes every
// legacy SSE instruction the thread runs afterwards pay for the merge.
inline std::optional<bool> UpperVectorHalvesInUse() {
#if defined(__x86_64__)
  if (!detail::KernelsMayUseAvx2()) return std::nullopt;
  unsigned eax = 0xd, ebx = 0, ecx = 1, edx = 0;
  asm volatile("cpuid" : "+a"(eax), "=b"(ebx), "+c"(ecx), "=d"(edx));
  if ((eax & 4u) == 0) return std::nullopt;  // no XGETBV with ECX = 1
  unsigned low = 0, high = 0;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
  return (low & 4u) != 0;
#else
  return std::nullopt;
#endif
}

// Clears them (only where UpperVectorHalvesInUse can tell).
inline void ClearUpperVectorHalves() {
#if defined(__x86_64__)
  if (UpperVectorHalvesInUse()) asm volatile("vzeroupper");
#endif
}

// Shared by the test files rather than declared in each: a program's test
// files may be compiled together as one unit.
namespace test {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace test

}  // namespace LFE
