#pragma once

#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"

namespace LFE {

class IThreadStatus;

// Fills pixels of low or zero weight in an image of weighted sums (red,
// green, blue, weight in channel 3) from a pyramid: the pull averages the
// weighted pixels of each 2 x 2 block into a coarser level (the weight capped)
// and blurs it with a 5-tap Gaussian; the push blends each level back into
// the finer one, a pixel of weight a < cap by (a p + (cap - a) q) / cap with
// q its coarse pixel. Pixels whose weight reaches the cap never change. Levels
// halve while both halves exceed 150 pixels; a level of odd size leaves its
// last column or row out of the pull and takes, in the push, the nearest
// coarse pixel. Runs on the calling thread, polling the status once per row;
// holds only its settings.
class PullPushInterpolateImage {
 public:
  // maxLevels counts the full-size level; weightCap must be above 0.
  PullPushInterpolateImage(int maxLevels, float weightCap);
  virtual ~PullPushInterpolateImage();

  // src is copied into dst (unless they are the same image), which is then
  // filled in place. "Buffer size mismatch (0010)" before anything is written
  // when dst is smaller than src.
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, IThreadStatus& status) const;

  // Appends the sizes of the levels to `sizes`: (width, height) first, then
  // integer halves while both exceed 150, at most maxLevels in all.
  static void ComputePyramidDimension(int width, int height, int maxLevels, std::vector<SizeI>& sizes);

 private:
  int maxLevels;
  float weightCap;
};

}  // namespace LFE
