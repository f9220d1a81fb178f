#pragma once

#include <memory>

#include "lfe/foundation/color.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/interface_bases.h"

namespace LFE {

class IThreadStatus;

// A separable filter (rows, then columns, as SpatiallyFilterImage) that
// keeps sharp content of a clearly nearer depth from spreading into blurred
// regions. A pixel c is unrestricted when the coverage (fourth channel) of
// the caller's source there is below 0.05, or its focus is at least 0.5, or
// its depth is not above lambda (NaN included). Every tap inside the image
// adds its weight to the sum; it adds its neighbour n's colour when c is
// unrestricted, or n's focus is below 0.5, or n's depth is at least c's
// depth - 3, and c's own colour otherwise. The colour sum is multiplied by
// the reciprocal of the weight sum. Maps are read at the pixel's own
// coordinates in both passes. Follows the rules of spatial_filter.h.
class DepthAwareSpatiallyFilterImage : public virtual ISpatialSupport {
 public:
  explicit DepthAwareSpatiallyFilterImage(const IFunction& kernel);
  DepthAwareSpatiallyFilterImage(const IFunction& horizontal, const IFunction& vertical);
  DepthAwareSpatiallyFilterImage(const DepthAwareSpatiallyFilterImage&) = delete;
  DepthAwareSpatiallyFilterImage& operator=(const DepthAwareSpatiallyFilterImage&) = delete;
  ~DepthAwareSpatiallyFilterImage() override;

  // The larger of the two kernels' tap counts (a non-positive count as 0).
  int SupportWidth() const override;

  // src's fourth channel is the projection's coverage weight; focus and depth
  // (the scene's lambda per pixel) must be at least as large as src, as must
  // dst. Raises "Invalid filter setting (0026)" for an even or non-positive
  // tap count and "Buffer size mismatch (0010)" for a smaller map or
  // destination, before anything is written. Two one-tap kernels copy src.
  // src and dst may be the same image.
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, const Image<Color1<float>>& focus,
                  const Image<Color1<float>>& depth, float lambda, IThreadStatus& status) const;

  static constexpr float kCoverageThreshold = 0.05f;
  static constexpr float kCenterFocusThreshold = 0.5f;
  static constexpr float kNeighborFocusThreshold = 0.5f;
  // How far below the centre's depth a sharp neighbour must lie to be kept
  // out.
  static constexpr float kDepthMargin = 3.0f;

 private:
  std::unique_ptr<IFunction> horizontal;
  std::unique_ptr<IFunction> vertical;
  float coverageThreshold = kCoverageThreshold;
  float centerFocusThreshold = kCenterFocusThreshold;
  float neighborFocusThreshold = kNeighborFocusThreshold;
};

}  // namespace LFE
