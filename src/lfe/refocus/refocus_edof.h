#pragma once

#include <memory>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/refocus/refocus_common.h"

namespace LFE {

class IAperture;
class IFunction;
class INoiseProfileProvider;
class IThreadStatus;
class LightfieldLambdaMap;
class ThreadPool;
class UnsharpMask;
template <class T>
class HexLightfield;

// The extended-depth-of-field image: every sample projected at its own
// lambda (ProjectEdof) seen from the view (viewU, viewV), the depth map
// warped to that view, holes filled, then a reconstruction, sharpening and
// unsharp mask that change from pixel to pixel with the warped depth
// (a bank of kernels every lambdaStep from -lambdaRange to lambdaRange
// chosen by an index map), and the final image pipeline. A depth of 9999
// marks a pixel of unknown depth in the warped maps.
//
// Settings read besides those of the pipeline and the projection:
// SharpenAmount (6), DepthEdgeSharpenMask (14: keep the depth-edge map as
// the pipeline's sharpening mask), PullPushFill (18: fill holes by pull-push
// before and after the reconstruction instead of reconstructionHoleFilling),
// UsmRadius (32), UsmVaryWithLambda (33), UsmThreshold (38), the curves 31,
// 36 and 37, DepthEdgeThreshold (138).
//
// One call at a time per object (a call changes the pipeline's filters and
// the sharpening mask); the static operations hold nothing and may run at
// once on different images.
class RefocusEdof : public RefocusCommon {
 public:
  RefocusEdof(const SizeI& outputSize, const IAperture& aperture, float lambdaRange, float parallaxLambda,
              float viewU, float viewV);
  ~RefocusEdof() override;

  // Renders the tile at (x, y) of output's size. The depth map is resampled
  // to the whole output, so only the whole output at (0, 0) is defined:
  // any other tile raises "Invalid size" before anything is written. The
  // pool serves the projection only. Errors of the filters, the projection
  // (ProjectEdof) and the pipeline propagate; `output` is then incomplete.
  void operator()(const HexLightfield<Color4<float>>& lightfield, const LightfieldLambdaMap& lambdaMap,
                  const Image<Color1<float>>& depthMap, int x, int y, Image<Color4<float>>& output,
                  const INoiseProfileProvider& profiles, IThreadStatus& status, ThreadPool* pool) const;
  // The same at (0, 0).
  void operator()(const HexLightfield<Color4<float>>& lightfield, const LightfieldLambdaMap& lambdaMap,
                  const Image<Color1<float>>& depthMap, Image<Color4<float>>& output,
                  const INoiseProfileProvider& profiles, IThreadStatus& status, ThreadPool* pool) const;

  // The depth map seen from `to` instead of `from` (aperture positions), on
  // `result`'s size: each depth g moves by (to - from) x ratios x map size
  // x (g - parallaxLambda) pixels; where two land on one pixel the smaller
  // lambda wins (the earlier on a tie), pixels nobody reaches hold 9999, and
  // the warped map is median-filtered. From equal to `to`, the map is only
  // resampled (nearest sample). "Buffer size mismatch (0010)" for an empty
  // map.
  static void scaleAndWarpDepthMap(const Image<Color1<float>>& depthMap, Image<Color1<float>>& result,
                                   const Vector2F& from, const Vector2F& to, float parallaxLambda,
                                   const HexLightfield<Color4<float>>& lightfield, IThreadStatus& status);
  // Every interior pixel of `result` becomes the median of the 3 x 3
  // neighbourhood of `source` (which may be `result`); border pixels are not
  // written. A value that is not a number ranks as 9999 (no depth).
  // "Buffer size mismatch (0008)" when `result` is smaller than `source`.
  static void medianFilterDepthMap(const Image<Color1<float>>& source, Image<Color1<float>>& result,
                                   IThreadStatus& status);
  // 1 in the 9 x 9 square around every pixel whose right or lower neighbour
  // differs by `threshold` or more, 0 elsewhere; after a hit the scan
  // resumes 4 columns on. "Buffer size mismatch (0008)" when `edges` is
  // smaller than `depth`.
  static void createDepthEdgeMap(const Image<Color1<float>>& depth, Image<Color1<float>>& edges, float threshold,
                                 IThreadStatus& status);
  // Appends to the four lists one entry per lambda i x lambdaStep -
  // lambdaRange, i = 0 .. 2 lambdaRange / lambdaStep: the reconstruction
  // kernels along x and y, the sharpen kernel (setting 6) and the unsharp
  // mask (settings 32, 33, 38 and the curves). "Invalid size" for a range
  // and step that give no entry or more than 65536.
  static void computeFilterBank(const HexLightfield<Color4<float>>& lightfield, const SizeI& outputSize,
                                const IAperture* aperture, const ConfigurationParameters& parameters,
                                float lambdaRange, float lambdaStep, std::vector<std::shared_ptr<IFunction>>& kernelsX,
                                std::vector<std::shared_ptr<IFunction>>& kernelsY,
                                std::vector<std::shared_ptr<IFunction>>& sharpenKernels,
                                std::vector<std::shared_ptr<UnsharpMask>>& unsharpMasks, IThreadStatus& status);
  // A new index image of the region's size: per pixel the bank entry of the
  // depth at the pixel's whole-output position, the nearest lambda clamped
  // into the bank; 9999 and values that are not numbers take lambda 0.
  // "Invalid size" for a range and step as in computeFilterBank, "Buffer
  // size mismatch (0008)" for a depth map that does not cover the region.
  static void computeFilterIndexMap(const OutputRegion& region, float lambdaRange, float lambdaStep,
                                    const Image<Color1<float>>& depth,
                                    std::unique_ptr<Image<Color1<unsigned short>>>& index, IThreadStatus& status);
  // For a moved view: pixels of unknown depth (9999, or not a number) that
  // nothing reached take the projection of a small aperture (0.15) around
  // the view, made at one sample per microlens and scaled up. "Invalid
  // size" when the light field's microlens grid is empty or larger than its
  // image.
  static void disocclusionFilling(const OutputRegion& region, const HexLightfield<Color4<float>>& lightfield,
                                  float viewU, float viewV, float parallaxLambda, const Image<Color1<float>>& depth,
                                  Image<Color4<float>>& work, IThreadStatus& status);
  // The same with the view image given (scaled to the whole output). "Buffer
  // size mismatch (0008)" for a depth map that does not cover the region or
  // a work image smaller than it.
  static void disocclusionFilling(const OutputRegion& region, const Image<Color4<float>>& view,
                                  const Image<Color1<float>>& depth, Image<Color4<float>>& work,
                                  IThreadStatus& status);
  // Fills every pixel of weight 0 or less (a hole), in passes over the holes
  // in row-major order until none is left: a hole with at most three
  // unfilled neighbours among its four becomes the sum of the others over 4
  // minus the unfilled count, all four channels alike, and counts as filled
  // at once. A neighbour outside the image counts as filled and adds
  // nothing.
  static void reconstructionHoleFilling(Image<Color4<float>>& work, IThreadStatus& status);

 private:
  float lambdaRange;
  float parallaxLambda;
  float viewU;
  float viewV;
  float lambdaStep = 0.25f;
};

}  // namespace LFE
