#pragma once

#include <cmath>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/messages.h"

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

// "Buffer size mismatch (0010)" unless `covering` is at least as wide and as
// high as `src`, the image whose size a loop runs over.
template <class A, class B>
void CheckCovers(const Image<A>& src, const Image<B>& covering) {
  if (covering.Width() < src.Width() || covering.Height() < src.Height()) Throw(Msg::kBufferSizeMismatch0010);
}

// Whether two images are handles on the same pixels.
template <class T>
bool SameImage(const Image<T>& a, const Image<T>& b) {
  return a.Row(0) == b.Row(0);
}

}  // namespace LFE::detail
