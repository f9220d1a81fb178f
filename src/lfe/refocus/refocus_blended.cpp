/*
 * Renders a tile of the refocused output by blending an in-focus and an out-of-focus
 * reconstruction of one projection, weighted per pixel by a focus mask derived from the depth
 * state. The work is done on the tile widened by a border, so that the filters find real
 * neighbours at its edges. The projection is filtered in two ways, both results are normalized,
 * and then they are blended and passed with the tile and work regions to the final pipeline. Grain
 * normalization, mask smoothing, depth awareness and artifact removal are optional steps between
 * these.
 */
#include "lfe/refocus/refocus_blended.h"

#include <memory>

#include "lfe/filters/bilateral_filter.h"
#include "lfe/filters/depth_aware_filter.h"
#include "lfe/filters/image_adjustments.h"
#include "lfe/filters/normalize_image.h"
#include "lfe/filters/normalize_image_grain.h"
#include "lfe/filters/pull_push_interpolate_image.h"
#include "lfe/filters/scale_signal.h"
#include "lfe/foundation/aperture.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/lightfield_logic.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "lfe/refocus/depth_map_state.h"
#include "lfe/refocus/image_focus.h"
#include "lfe/refocus/project_lightfield.h"

namespace LFE {

namespace {

// The map scaled to the whole output, then the work region's rectangle of
// it: a tile sees exactly the pixels the whole image sees there. The
// output-sized intermediate is released on return.
Image<Color1<float>> ScaledCrop(const Image<Color1<float>>& map, bool smooth, const SizeI& outputSize,
                                const RectangleI& region, IThreadStatus& status) {
  // Scaling the crop alone would sample the map at positions that depend on the tile, and
  // neighbouring tiles could then disagree along their seam.
  Image<Color1<float>> scaled(outputSize);
  const ScaleSignal scale(smooth);
  scale(map, scaled, status);
  Image<Color1<float>> crop(region.width, region.height);
  scaled.CopyTo(region, crop, crop.Rect(), status);
  return crop;
}

// A depth that is not a number gives a focus weight that is not one either;
// such a pixel has no known depth and takes the out-of-focus reconstruction,
// so that the blend stays defined.
void ZeroUndefinedWeights(Image<Color1<float>>& mask) {
  for (int y = 0; y < mask.Height(); ++y) {
    Color1<float>* row = mask.Row(y);
    for (int x = 0; x < mask.Width(); ++x) {
      // Only a value that is not a number differs from itself, so infinities and ordinary weights
      // pass through unchanged.
      if (!(row[x].v == row[x].v)) row[x].v = 0.0f;
    }
  }
}

}  // namespace

RefocusBlended::RefocusBlended(const SizeI& outputSize, const IAperture& aperture, float lambda)
    : RefocusCommon(outputSize, lambda, aperture) {}

RefocusBlended::~RefocusBlended() = default;

// Renders the tile whose corner is output pixel (0, 0). The tile takes its size from the output
// image, so an image of outputSize receives the whole picture.
void RefocusBlended::operator()(const HexLightfield<Color4<float>>& lf, const DepthMapState& depth,
                                Image<Color4<float>>& output, const INoiseProfileProvider& profiles,
                                IThreadStatus& status) const {
  (*this)(lf, depth, 0, 0, output, profiles, status);
}

void RefocusBlended::operator()(const HexLightfield<Color4<float>>& lf, const DepthMapState& depth, int x, int y,
                                Image<Color4<float>>& output, const INoiseProfileProvider& profiles,
                                IThreadStatus& status) const {
  // Leaves before any filter is built for this lambda, and still clears the output so that the
  // caller does not read old pixels.
  if (!RenderableLambda(lf)) {
    output.Zero(status);
    return;
  }
  const ConfigurationParameters& p = GetConfiguration();
  const LightfieldLogic& logic = lf.Logic();
  // The in-focus and out-of-focus pairs differ only in the fourth argument, 1 against 0; each pair
  // holds one filter per axis.
  const std::unique_ptr<IFunction> inFocusX =
      logic.ReconstructionFilter(outputSize, *aperture, lambda, 1.0f, SubsamplingNone, AxisX);
  const std::unique_ptr<IFunction> inFocusY =
      logic.ReconstructionFilter(outputSize, *aperture, lambda, 1.0f, SubsamplingNone, AxisY);
  const std::unique_ptr<IFunction> outOfFocusX =
      logic.ReconstructionFilter(outputSize, *aperture, lambda, 0.0f, SubsamplingNone, AxisX);
  const std::unique_ptr<IFunction> outOfFocusY =
      logic.ReconstructionFilter(outputSize, *aperture, lambda, 0.0f, SubsamplingNone, AxisY);
  const SpatiallyFilterImage inFocusStep(*inFocusX, *inFocusY);
  const SpatiallyFilterImage outOfFocusStep(*outOfFocusX, *outOfFocusY);
  const DepthAwareSpatiallyFilterImage depthAwareStep(*outOfFocusX, *outOfFocusY);
  ProjectLightfield projection(outputSize, *aperture, lambda, SubsamplingNone, 0, 0, 0, 0, nullptr);
  // The projection carries a configuration of its own, so this object's parameters have to be
  // handed on.
  projection.Configure(p);
  const bool artifacts = p.ArtifactRemoval;
  // The kernel is built even with artifact removal off, at strength 0, because its support width
  // enters the border sum either way. The step itself is then skipped after the blend.
  const std::unique_ptr<IFunction> artifactKernel = logic.ArtifactRemovalFilter(
      outputSize, *aperture, lambda, artifacts ? 1.0f : 0.0f, SubsamplingNone, p.BadLambdas);
  const SpatiallyFilterImage artifactStep(*artifactKernel);
  initFinalImagePipeline(lf);

  // The in-focus and depth-aware steps do not widen the border: the blend
  // near a work-region edge leans on the out-of-focus image, whose support
  // is counted.
  const int border = (PipelineSupportWidth() + artifactStep.SupportWidth() + outOfFocusStep.SupportWidth()) / 2;
  const OutputRegion tileRegion(outputSize, RectangleI(x, y, output.Width(), output.Height()));
  // The steps run one after another, so their reaches add up, and a filter reaches about half its
  // width to each side. Support widths of 4, 8 and 20 give a border of 16.
  const OutputRegion workRegion = tileRegion.ExtendWithBorder(border);
  const RectangleI& work = workRegion.computed;
  Image<Color4<float>> image(work.width, work.height);

  Image<Color1<float>> mask = [&] {
    // The focus object lives only inside this lambda, so it is released before the projection
    // starts.
    const std::unique_ptr<ImageFocus> focus = DepthMapAlgorithm::ComputeFocusFunction(lambda, depth, status);
    return ScaledCrop(focus->Raster(), true, outputSize, work, status);
  }();
  // Has to come before the depth-aware filter, the smoothing and the blend read the mask: a filter
  // that gathers neighbours would spread one undefined weight over the pixels around it.
  ZeroUndefinedWeights(mask);

  {
    const StepTimer timer(stepTimes != nullptr ? &stepTimes->projection : nullptr);
    projection(lf, work.x, work.y, image, status);
  }
  {
    const StepTimer timer(stepTimes != nullptr ? &stepTimes->fill : nullptr);
    // Fills the projection in place before either reconstruction reads it, so both start from the
    // same filled image.
    if (bool(p.PullPushFill)) PullPushInterpolateImage(4, 1.0f)(image, image, status);
    // The out-of-focus result needs an image of its own and must be made first, because the
    // in-focus step below overwrites the projection it is computed from.
    Image<Color4<float>> outOfFocus(work.width, work.height);
    if (depthAwareness) {
      const Image<Color1<float>> depthCrop =
          ScaledCrop(DepthMapAlgorithm::GetDepthMap(depth), false, outputSize, work, status);
      depthAwareStep(image, outOfFocus, mask, depthCrop, lambda, status);
    } else {
      outOfFocusStep(image, outOfFocus, status);
    }
    const NormalizeImage normalize;
    normalize(outOfFocus, outOfFocus, status);
    // With SplatProjection set, the projection goes to normalization without the in-focus filter.
    if (!bool(p.SplatProjection)) inFocusStep(image, image, status);
    normalize(image, image, status);
    // Only the out-of-focus image is treated. It goes to Lab and back here because the mask
    // smoothing and the blend below expect RGB.
    if (bool(p.NormalizeGrain)) {
      const TransformImageColorspace toLab(TransformImageColorspace::RgbToLab);
      toLab(outOfFocus, outOfFocus, status);
      const NormalizeImageGrain grain(0.25f, true);
      const ImageGrainStatistics statistics =
          grain.CreateUpdatedGrainStatistics(logic.GrainNormalizationStatistics(lambda), static_cast<float>(lf.Iso()));
      LabImage lab(outOfFocus);
      grain(statistics, lab, lab, status);
      const TransformImageColorspace toRgb(TransformImageColorspace::LabToRgb);
      toRgb(outOfFocus, outOfFocus, status);
    }
    // The out-of-focus image guides the smoothing, so this waits until that image is normalized
    // and back in RGB. The depth-aware step above has already used the unsmoothed mask.
    if (bool(p.SmoothFocusMask)) smoothFocusMask(mask, outOfFocus, status);
    BlendImage()(mask, image, outOfFocus, image, status);
    // Runs on the blended image, so one pass treats the in-focus and out-of-focus parts together.
    if (artifacts) artifactStep(image, image, status);
  }

  const StepTimer timer(stepTimes != nullptr ? &stepTimes->pipeline : nullptr);
  // The image covers the work region while the output covers just the tile, which is why both
  // regions are passed.
  finalImagePipeline(lf, tileRegion, workRegion, image, output, profiles, status, nullptr);
}

// Smooths the mask in place with a bilateral filter steered by the guide's luminance. The mask and
// the guide must have the same size; here both cover the work region.
void RefocusBlended::smoothFocusMask(Image<Color1<float>>& mask, const Image<Color4<float>>& guide,
                                     IThreadStatus& status) const {
  // Scales with the width of the whole output, 12 for 1200 pixels, and not with the tile, so that
  // each tile is smoothed to the same extent.
  const GaussianFunction spatial(static_cast<float>(outputSize.width) * 0.01f, 2.6f);
  const GaussianFunction range(0.2f, 2.6f);
  const BilateralFilter descriptor(spatial, range, spatial, range, 1);
  const BilaterallyFilterImageLargeKernel filter(descriptor, 0.0f, 1.0f);
  Image<Color1<float>> luminance(guide.Width(), guide.Height());
  for (int y = 0; y < guide.Height(); ++y) {
    const Color4<float>* g = guide.Row(y);
    Color1<float>* l = luminance.Row(y);
    // The weights add up to 1, so a grey guide pixel of 0.5 gives a luminance of 0.5 and the fixed
    // range of 0.2 keeps its meaning.
    for (int x = 0; x < guide.Width(); ++x) l[x].v = 0.299f * g[x][0] + 0.587f * g[x][1] + 0.114f * g[x][2];
  }
  // The filter reads neighbouring mask values, so it writes to a separate image, and the mask is
  // replaced once the filter is done.
  Image<Color1<float>> smoothed(mask.Width(), mask.Height());
  filter(mask, luminance, smoothed, status);
  mask = smoothed;
}

}  // namespace LFE
