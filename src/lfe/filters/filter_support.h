#pragma once

#include <cmath>

namespace LFE::detail {

// v truncated toward zero as an int, limited in float first so that any
// value converts: NaN and negative values give 0, values beyond the int range
// give the largest int. Filter sizes and taps derived from caller or file
// values go through this before they index anything.
inline int TruncateToInt(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 2147483520.0f) return 2147483520;  // the largest float below 2^31
  return static_cast<int>(v);
}

}  // namespace LFE::detail
