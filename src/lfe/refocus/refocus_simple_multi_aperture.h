#pragma once

#include <memory>
#include <vector>

#include "lfe/foundation/geometry.h"
#include "lfe/foundation/subsampling.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/refocus/refocus_common.h"

namespace LFE {

class HexLightfieldGeometry;
template <class T>
class ImageSet;

// One refocused image per aperture of a list, from one pass over the light
// field: image k shows the scene through aperture k (inside the main
// aperture), all at the same lambda, each shifted by its aperture's weight
// centroid times (lambda - referenceLambda), so that the views line up at
// the reference lambda. Each image is reconstructed, normalised and
// finished by the final image pipeline; with a pool, one task per image.
class RefocusSimpleMultiAperture : public RefocusCommon {
 public:
  // The list's apertures are shared, not cloned.
  RefocusSimpleMultiAperture(const SizeI& outputSize, const IAperture& aperture,
                             const std::vector<std::shared_ptr<IAperture>>& apertures, float lambda,
                             float filterChoice, SubsamplingPattern pattern, float referenceLambda);
  ~RefocusSimpleMultiAperture() override;

  // The tile at output pixel (x, y), of the set's size, image k for
  // aperture k. "Buffer size mismatch (0008)" for a set of more images than
  // apertures. A lambda that is not finite, or whose projected cell outgrows
  // the output, gives black images.
  void operator()(const HexLightfield<Color4<float>>& lf, int x, int y, ImageSet<Color4<float>>& outputs,
                  const INoiseProfileProvider& profiles, ThreadPool* pool, IThreadStatus& status) const;
  void operator()(const HexLightfield<Color4<float>>& lf, ImageSet<Color4<float>>& outputs,
                  const INoiseProfileProvider& profiles, ThreadPool* pool, IThreadStatus& status) const;

 private:
  friend struct RefocusSimpleMultiApertureTestAccess;

  // The output shift of a view in pixels: the aperture's weight centroid on
  // the 0.02 grid over its domain, times the refocusing-equation ratios,
  // (lambda - referenceLambda) and the output size; (0, 0) for an aperture
  // without weight.
  Vector2F calculateXYShift(const HexLightfieldGeometry& geometry, const IAperture& aperture) const;

  const IAperture* mainAperture;
  std::shared_ptr<IAperture> mainApertureOwner;
  std::vector<std::shared_ptr<IAperture>> apertures;
  float filterChoice;
  SubsamplingPattern subsamplingPattern;
  float referenceLambda;
};

// Finishes one view of a multi-aperture refocus on the pool: reconstruction,
// normalisation and the final image pipeline, on its own work and output
// images.
class RefocusSimpleMultiApertureSlave : public Task {
 public:
  RefocusSimpleMultiApertureSlave(const RefocusSimpleMultiAperture* owner, const SpatiallyFilterImage& reconstruction,
                                  const HexLightfield<Color4<float>>& lightfield, const OutputRegion& tileRegion,
                                  const OutputRegion& workRegion, Image<Color4<float>>& work,
                                  Image<Color4<float>>& output, const INoiseProfileProvider& profiles);
  void Run(ThreadStatusBoolPtr& status) override;
  ~RefocusSimpleMultiApertureSlave() override;

  // The steps of one view, on the calling thread.
  static void Finish(const RefocusSimpleMultiAperture& owner, const SpatiallyFilterImage& reconstruction,
                     const HexLightfield<Color4<float>>& lightfield, const OutputRegion& tileRegion,
                     const OutputRegion& workRegion, Image<Color4<float>>& work, Image<Color4<float>>& output,
                     const INoiseProfileProvider& profiles, IThreadStatus& status);

 private:
  const SpatiallyFilterImage* reconstruction;
  const RefocusSimpleMultiAperture* owner;
  const HexLightfield<Color4<float>>* lightfield;
  OutputRegion tileRegion;
  OutputRegion workRegion;
  Image<Color4<float>>* work;
  Image<Color4<float>>* output;
  const INoiseProfileProvider* profiles;
};

}  // namespace LFE
