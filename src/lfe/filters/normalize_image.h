#pragma once

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"

namespace LFE {

class IThreadStatus;

// Finishes an image of weighted sums (red, green, blue and their weight in
// the fourth channel): every pixel is divided by its weight, so the weight
// becomes about 1, and a pixel of weight 0 or less becomes all zeros. The
// division is the processor's reciprocal estimate (relative error below
// 1.5 x 2^-12), not an exact quotient. Runs on the calling thread and polls
// the status once per row; a cancelled call leaves dst partly normalised.
// Holds nothing; may serve several threads at once.
class NormalizeImage {
 public:
  // dst may be src itself. "Buffer size mismatch (0008)" before anything is
  // written when the sizes differ.
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, const IThreadStatus& status) const;
};

}  // namespace LFE
