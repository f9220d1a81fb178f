#pragma once

#include <memory>

#include "lfe/foundation/subsampling.h"
#include "lfe/refocus/refocus_common.h"

namespace LFE {

class ProjectLightfield;

// The fast refocus: one image, or one tile of it, at a single lambda, with
// no depth map. Projects the tile plus a border wide enough for every
// filter (half the sum of the five filters' supports, counted whether or
// not they run), fills unreached pixels by pull-push (18), reconstructs
// (unless 16), normalises, removes artifacts (15) and finishes the tile
// through the final image pipeline. Tiles rendered separately join without
// seams. A call changes the pipeline's filters: one tile at a time per
// object; separate objects are independent, and may share a light field
// once its raw description has been read (Metadata::GetRawInfo fills a
// cache on first use). A lambda that is not finite, or
// so large that a projected cell outgrows the output, gives a black tile.
class RefocusSimple : public RefocusCommon {
 public:
  // The projection settings go to the projection unchanged: output shift x,
  // y in pixels, then the view offset (u, v) inside the disk.
  RefocusSimple(const SizeI& outputSize, const IAperture& aperture, float lambda, float filterChoice,
                SubsamplingPattern pattern, float shiftX, float shiftY, float offsetU, float offsetV);
  ~RefocusSimple() override;

  // The tile whose top-left output pixel is (x, y), of output's size.
  void operator()(const HexLightfield<Color4<float>>& lf, int x, int y, Image<Color4<float>>& output,
                  const INoiseProfileProvider& profiles, IThreadStatus& status) const;
  // The tile at (0, 0); with an output of the whole size, the whole image.
  void operator()(const HexLightfield<Color4<float>>& lf, Image<Color4<float>>& output,
                  const INoiseProfileProvider& profiles, IThreadStatus& status) const;

 private:
  SubsamplingPattern subsamplingPattern;
  float filterChoice;
  // Made once, with its aperture tables; each call configures it.
  std::unique_ptr<ProjectLightfield> projection;
};

}  // namespace LFE
