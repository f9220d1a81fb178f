#pragma once

#include <memory>

#include "lfe/foundation/color.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/subsampling.h"

namespace LFE {

class IAperture;
class IFunction;
class IThreadStatus;
template <class T>
class HexLightfield;

// Carries every sample of a standardized four-channel light field along its
// ray to the output plane at refocus depth lambda and accumulates it there,
// weighted by the aperture at the sample's offset inside its disk: R, G, B
// hold weighted sums of colour times the sample's weight, the fourth channel
// the summed weights, for the caller to normalise. A sample at disk centre
// c with sensor-aligned offset d lands at c - lambda (d - view offset)
// scaled by the refocusing-equation ratios, moved by the output shift.
//
// Settings read: SplatProjection (16: splat with the prefilter when one is
// set), NearestPixelProjection (17) and UseGeometryCorrection (21). The
// object holds clones of the aperture and the prefilter; calls are const,
// independent and may run at once on different outputs. Lambdas, shifts and
// offsets may be anything: a landing position that is not finite or lies
// outside the tile adds nothing.
class ProjectLightfield : public Configuration {
 public:
  ProjectLightfield(const SizeI& outputSize, const IAperture& aperture, float lambda, SubsamplingPattern pattern,
                    float shiftX, float shiftY, float offsetU, float offsetV, const IFunction* prefilter);
  ProjectLightfield(const ProjectLightfield&) = delete;
  ProjectLightfield& operator=(const ProjectLightfield&) = delete;
  ~ProjectLightfield() override;

  // Zeroes `out`, which holds the output pixels from (x0, y0) of the whole
  // output, then accumulates into it. The status is polled once per source
  // row. "Invalid lightfield (0125)" for a lattice rotated by 60 degrees or
  // more, "Sub-sampling error (0093)" for a pattern outside 0..6; `out` is
  // then partly accumulated.
  void operator()(const HexLightfield<Color4<float>>& lf, int x0, int y0, Image<Color4<float>>& out,
                  const IThreadStatus& status) const;

 private:
  friend struct ProjectLightfieldTestAccess;

  // The exact form the fast one approximates: a full transform and the exact
  // projection per pixel, the aperture evaluated, bilinear splats; no shift,
  // view offset or sub-sampling.
  void ProjectGold(const HexLightfield<Color4<float>>& lf, int x0, int y0, Image<Color4<float>>& out,
                   const IThreadStatus& status) const;

  // The aperture tabulated for the walk, once per object.
  struct ApertureTables;

  SizeI outputSize;
  std::unique_ptr<IAperture> aperture;
  std::unique_ptr<const ApertureTables> apertureTables;
  float lambda;
  SubsamplingPattern subsamplingPattern;
  float shiftX;
  float shiftY;
  float offsetU;
  float offsetV;
  std::unique_ptr<IFunction> prefilter;
};

}  // namespace LFE
