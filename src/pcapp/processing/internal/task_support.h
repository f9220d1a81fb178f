#pragma once

// What the task bodies share: their log module, and the checks of inputs that
// a client could leave empty (a dereferenced null would end the program; a
// raised error ends only the task, through its failure path).

#include <cmath>
#include <stdexcept>

namespace TaskSupport {

inline constexpr const char* kModule = "ostrevin";

// The object behind `handle`; std::invalid_argument naming `what` when null.
template <class Handle>
auto& Require(const Handle& handle, const char* what) {
  if (!handle) throw std::invalid_argument(what);
  return *handle;
}

// Ascending lambdas with NaN last: an order that holds for every value, as
// sorting needs. Lambdas of stored stacks and depth maps come from files.
inline bool LambdaBefore(float a, float b) {
  if (std::isnan(a)) return false;
  return std::isnan(b) || a < b;
}

// A perspective quality as pictures store it: 0 to 1, anything that is not
// at least 0 (NaN included) as 0.
inline float ClampQuality(float quality) {
  if (!(quality >= 0.0f)) return 0.0f;
  return quality > 1.0f ? 1.0f : quality;
}

}  // namespace TaskSupport
