#pragma once

#include "lfe/refocus/refocus_common.h"

namespace LFE {

class DepthMapState;

// The blended refocus: one image, or one tile of it, at a single lambda,
// steered by the picture's depth map. The tile is projected once and
// reconstructed twice, with the kernels for surfaces in focus at lambda and
// with those for surfaces out of focus; a focus mask from the depth map (1
// where the scene lies near lambda, falling to 0 farther away) blends the two
// per pixel, and the blend goes through the final image pipeline. The mask
// (and the depth crop of the depth-aware mode) is scaled to the whole output
// and then cut to the tile's work region, so tiles rendered separately see
// the same masks as the whole image. A call changes the pipeline's filters:
// one tile at a time per object; separate objects are independent. The depth
// map is only read. A lambda that is not finite, or so large that a
// projected cell outgrows the output, gives a black tile.
class RefocusBlended : public RefocusCommon {
 public:
  RefocusBlended(const SizeI& outputSize, const IAperture& aperture, float lambda);
  ~RefocusBlended() override;

  // On: the out-of-focus image comes from the depth-aware filter, which keeps
  // sharp nearer content from bleeding into blurred farther surfaces.
  void setDepthAwareness(bool on) { depthAwareness = on; }

  // The tile whose top-left output pixel is (x, y), of output's size. Errors
  // of the depth-map functions ("Depth map is not initialized", an empty map's
  // "Buffer size mismatch (0010)"), the projection, the filters and the
  // pipeline propagate; cancellation leaves output incomplete.
  void operator()(const HexLightfield<Color4<float>>& lf, const DepthMapState& depth, int x, int y,
                  Image<Color4<float>>& output, const INoiseProfileProvider& profiles, IThreadStatus& status) const;
  // The tile at (0, 0); with an output of the whole size, the whole image.
  void operator()(const HexLightfield<Color4<float>>& lf, const DepthMapState& depth, Image<Color4<float>>& output,
                  const INoiseProfileProvider& profiles, IThreadStatus& status) const;

 private:
  // Cross-bilateral smoothing of the mask in place, steered by the guide's
  // luminance, so that mask transitions follow the guide's edges.
  void smoothFocusMask(Image<Color1<float>>& mask, const Image<Color4<float>>& guide, IThreadStatus& status) const;

  bool depthAwareness = false;
};

}  // namespace LFE
