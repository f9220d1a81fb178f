#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/lightfield_point.h"

namespace LFE {

class HexDiskArrayModel;
class IThreadStatus;
template <class T>
class HexLightfield;

// What the flare analysis found in one light field, for the removal pass:
// every detected spot mapped into the disk lattice at lambda 0 (its disk
// centre x, y normalized and its in-disk offset u, v in pitches, in the
// sensor's axes), the affine model of the offset over the sensor (empty, or
// u = a0 x + a1 y + a2, v = a3 x + a4 y + a5) and the mask of the sensor
// image's size, 255 in a 5 x 5 block around every spot. Move-only: the mask
// is owned.
class FlareState {
 public:
  // Reserves about one point per disk (a non-finite, negative or oversized
  // estimate from a degenerate pitch reserves at most one per pixel) and
  // allocates the mask, not cleared.
  explicit FlareState(const HexDiskArrayModel& model);
  FlareState(FlareState&&) noexcept = default;
  FlareState& operator=(FlareState&&) noexcept = default;
  FlareState(const FlareState&) = delete;
  FlareState& operator=(const FlareState&) = delete;
  ~FlareState();

  std::vector<ProjectedPoint> flarePoints;
  std::vector<float> flareModel;
  std::unique_ptr<Image<Color1<unsigned char>>> flareMask;
};

// Finds flare in a demosaiced four-channel light field and darkens it: a
// bright light source shows as a small spot at nearly the same place inside
// many disks, a place that drifts smoothly over the sensor. The analysis
// finds the spots, fits an affine model of their in-disk offset over the
// sensor by random sampling, and the removal darkens the masked pixels whose
// offset matches the model, the weight channel with the colour. Both passes
// leave `border` pixels along every edge alone, poll the status once per
// row and run on the calling thread. The random draws use the calling
// thread's engine sequence (LFE::Rand), so a reseeded run repeats exactly.
class RemoveFlare {
 public:
  // peakFactor: a spot is at least this times the mean of its window, in
  // one colour channel, and the largest value there; minInlierFraction: the
  // model needs this share of the spots as inliers; maxSquaredResidual: the
  // inlier bound on the squared offset error (pitches squared); iterations:
  // the random trials; flareDistance (pitches) and flareSlope: the
  // darkening 1 / (1 + exp(-(d - flareDistance) x flareSlope)) of a pixel
  // whose offset is d pitches from the model.
  RemoveFlare(float peakFactor, float minInlierFraction, float maxSquaredResidual, int iterations,
              float flareDistance, float flareSlope);
  RemoveFlare(const RemoveFlare&) = default;
  RemoveFlare& operator=(const RemoveFlare&) = default;
  ~RemoveFlare();

  // The analysis over the region (clipped to the image less the border): a
  // new state for the light field's disk grid with its spots, mask and
  // model. CancelException leaves nothing behind.
  std::unique_ptr<FlareState> Analyze(const HexLightfield<Color4<float>>& lf, const RectangleI& region,
                                      IThreadStatus& status) const;
  // Darkens, in place, the masked pixels of the region; nothing happens
  // without a state or a model. "Buffer size mismatch (0010)" when the
  // light field is not the size the state was made for.
  void Apply(HexLightfield<Color4<float>>& lf, const FlareState* state, const RectangleI& region,
             IThreadStatus& status) const;

  float peakFactor;
  float minInlierFraction;
  float maxSquaredResidual;
  std::int32_t modelTrials;
  float flareDistance;
  float flareSlope;
  std::int32_t border = 3;

 private:
  friend struct RemoveFlarePeer;  // tests fit models to their own points

  void findFlarePoints(FlareState& state, Image<Color1<unsigned char>>& flareMask,
                       const HexLightfield<Color4<float>>& lf, const RectangleI& region,
                       IThreadStatus& status) const;
  std::vector<float> EstimateAffineModel(std::vector<ProjectedPoint>& points) const;
};

}  // namespace LFE
