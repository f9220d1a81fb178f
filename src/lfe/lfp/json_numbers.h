#pragma once

// Conversions of JSON numbers (doubles from any file) to the fields that
// hold them, defined for every double.

#include <cmath>
#include <limits>

namespace LFEIO {

// Truncated toward zero; NaN gives 0 and values past the int range its ends.
inline int TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

// The nearest float; beyond the float range an infinity.
inline float ToNearestFloat(double value) { return static_cast<float>(value); }

}  // namespace LFEIO
