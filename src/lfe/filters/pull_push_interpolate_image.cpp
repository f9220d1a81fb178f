/*
 * Fills weak pixels by building a chain of coarser images and folding it back. The call first
 * makes dst hold the source, then alternates Pull and a blur from fine to coarse, so that level 2
 * is pulled from a blurred level 1, and finally runs Push from coarse to fine. Level 0 is never
 * blurred; its pixels change only in the last Push.
 */
#include "lfe/filters/pull_push_interpolate_image.h"

#include <algorithm>
#include <memory>

#include "lfe/filters/filter_support.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace {

// Level k from level k - 1: the average of the weighted pixels of each 2 x 2
// block, its weight limited to the cap. A block without weight stays zero;
// an odd last column or row has no block.
void Pull(const Image<Color4<float>>& fine, Image<Color4<float>>& coarse, float cap, const IThreadStatus& status) {
  for (int y = 0; y < coarse.Height(); ++y) {
    status.CheckCanceled();
    const Color4<float>* rows[2] = {fine.Row(2 * y), fine.Row(2 * y + 1)};
    Color4<float>* out = coarse.Row(y);
    for (int x = 0; x < coarse.Width(); ++x) {
      Color4<float> sum(0.0f, 0.0f, 0.0f, 0.0f);
      int count = 0;
      for (const Color4<float>* row : rows) {
        for (int i = 2 * x; i < 2 * x + 2; ++i) {
          if (row[i][3] > 0.0f) {
            sum += row[i];
            ++count;
          }
        }
      }
      if (count > 0) {
        sum = sum / static_cast<float>(count);
        // All four channels shrink together, which keeps colour divided by weight: with cap 1, a
        // mean of (1, 1, 1, 2) becomes (0.5, 0.5, 0.5, 1).
        if (sum[3] > cap) sum = sum * (cap / sum[3]);
      }
      out[x] = sum;
    }
  }
}

// Blends level n into level n - 1 wherever the fine weight is below the cap.
void Push(const Image<Color4<float>>& coarse, Image<Color4<float>>& fine, SizeI fineSize, float cap,
          const IThreadStatus& status) {
  const float invCap = 1.0f / cap;
  const int lastX = coarse.Width() - 1;
  const int lastY = coarse.Height() - 1;
  // Bounded by fineSize, not by the image: level 0 is dst, which may be larger than src, and its
  // extra pixels stay untouched.
  for (int y = 0; y < fineSize.height; ++y) {
    status.CheckCanceled();
    // With 311 fine rows there are 155 coarse ones, and row 310 would ask for row 155; the limit
    // gives 154.
    const Color4<float>* q = coarse.Row(std::min(y / 2, lastY));
    Color4<float>* p = fine.Row(y);
    for (int x = 0; x < fineSize.width; ++x) {
      const float a = p[x][3];
      // Written as a negation so that a NaN weight or cap also skips the pixel.
      if (!(a < cap)) continue;
      const Color4<float>& c = q[std::min(x / 2, lastX)];
      const float m = cap - a;
      // A hole (a = 0) takes the coarse pixel whole. With cap 1, a = 0.5 and a coarse weight of 1,
      // the new weight is 0.25 + 0.5 = 0.75.
      p[x] = Color4<float>((a * p[x][0] + m * c[0]) * invCap, (a * p[x][1] + m * c[1]) * invCap,
                           (a * p[x][2] + m * c[2]) * invCap, (a * a + m * c[3]) * invCap);
    }
  }
}

}  // namespace

PullPushInterpolateImage::PullPushInterpolateImage(int maxLevels, float weightCap)
    : maxLevels(maxLevels), weightCap(weightCap) {}

PullPushInterpolateImage::~PullPushInterpolateImage() = default;

void PullPushInterpolateImage::ComputePyramidDimension(int width, int height, int maxLevels,
                                                       std::vector<SizeI>& sizes) {
  SizeI size(width, height);
  sizes.push_back(size);
  for (int level = 1; level < maxLevels; ++level) {
    if (size.width / 2 <= 150 || size.height / 2 <= 150) break;
    size = SizeI(size.width / 2, size.height / 2);
    sizes.push_back(size);
  }
}

void PullPushInterpolateImage::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                          IThreadStatus& status) const {
  detail::CheckCovers(src, dst);
  if (!detail::SameImage(src, dst)) src.CopyTo(src.Rect(), dst, src.Rect(), status);
  std::vector<SizeI> sizes;
  ComputePyramidDimension(src.Width(), src.Height(), maxLevels, sizes);
  if (sizes.size() < 2) return;

  // Level 0 is dst itself; the coarser levels live for this call only.
  std::vector<Image<Color4<float>>> levels;
  levels.reserve(sizes.size());
  levels.push_back(dst);
  const GaussianFunction kernel(2.0f, 1.0f);  // taps -2 to 2
  const SpatiallyFilterImage blur(kernel);
  for (std::size_t k = 1; k < sizes.size(); ++k) {
    levels.emplace_back(sizes[k]);
    Pull(levels[k - 1], levels[k], weightCap, status);
    blur(levels[k], levels[k], status);
  }
  // Each level is filled before it serves as the coarse one. n is unsigned, so the loop stops at
  // 1.
  for (std::size_t n = sizes.size() - 1; n >= 1; --n) Push(levels[n], levels[n - 1], sizes[n - 1], weightCap, status);
}

}  // namespace LFE
