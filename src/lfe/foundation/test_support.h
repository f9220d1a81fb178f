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

// Runs `check` with the best kernels the processor has, then again with
// every kernel of the foundation in its baseline form.
inline void OnEveryKernelForm(const std::function<void()>& check) {
  for (bool baseline : {false, true}) {
    SCOPED_TRACE(baseline ? "baseline kernels" : "best kernels");
    detail::UseBaselineKernels(baseline);
    check();
  }
  detail::UseBaselineKernels(false);
}

}  // namespace LFE
