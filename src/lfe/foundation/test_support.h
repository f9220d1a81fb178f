#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "lfe/foundation/exception.h"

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

}  // namespace LFE
