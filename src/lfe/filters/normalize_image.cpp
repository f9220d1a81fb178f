/*
 * Divides each pixel's four channels by the fourth, using SSE on one pixel at a time and a mask
 * instead of a branch for weights that can't be divided by.
 */
#include "lfe/filters/normalize_image.h"

#include <emmintrin.h>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

void NormalizeImage::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                const IThreadStatus& status) const {
  if (src.Size() != dst.Size()) Throw(Msg::kBufferSizeMismatch0008);
  const __m128 zero = _mm_setzero_ps();
  for (int y = 0; y < dst.Height(); ++y) {
    status.CheckCanceled();
    const Color4<float>* in = src.Row(y);
    Color4<float>* out = dst.Row(y);
    for (int x = 0; x < dst.Width(); ++x) {
      const __m128 p = _mm_loadu_ps(in[x].c);
      const __m128 w = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
      // Not "w > 0": a NaN weight carries on as NaN, only w <= 0 clears.
      const __m128 keep = _mm_cmpnle_ps(w, zero);
      // The mask must come after the product: weight 0 has an infinite reciprocal, and 0 times
      // that is NaN, which the AND turns into zero. A pixel (2, 4, 6, 2) becomes about (1, 2, 3,
      // 1).
      _mm_storeu_ps(out[x].c, _mm_and_ps(keep, _mm_mul_ps(p, _mm_rcp_ps(w))));
    }
  }
}

}  // namespace LFE
