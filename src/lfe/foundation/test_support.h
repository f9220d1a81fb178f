#pragma once

#include <gtest/gtest.h>

#include <functional>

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

}  // namespace LFE
