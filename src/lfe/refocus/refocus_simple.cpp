/*
 * Turns a light field into one finished tile by running a chain of steps over a single work image
 * that is larger than the tile. Each call first builds the filters, because their support widths
 * decide how large the work image must be; then it projects, filters in place and hands both
 * regions to the final pipeline. The projection object outlives the calls, while the filters and
 * the work image belong to one call.
 */
#include "lfe/refocus/refocus_simple.h"

#include <memory>

#include "lfe/filters/normalize_image.h"
#include "lfe/filters/pull_push_interpolate_image.h"
#include "lfe/foundation/aperture.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/lightfield_logic.h"
#include "lfe/refocus/project_lightfield.h"

namespace LFE {

RefocusSimple::RefocusSimple(const SizeI& outputSize, const IAperture& aperture, float lambda, float filterChoice,
                             SubsamplingPattern pattern, float shiftX, float shiftY, float offsetU, float offsetV)
    : RefocusCommon(outputSize, lambda, aperture),
      subsamplingPattern(pattern),
      filterChoice(filterChoice),
      projection(std::make_unique<ProjectLightfield>(outputSize, aperture, lambda, pattern, shiftX, shiftY, offsetU,
                                                     offsetV, nullptr)) {}

// Defined here, where ProjectLightfield is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
RefocusSimple::~RefocusSimple() = default;

void RefocusSimple::operator()(const HexLightfield<Color4<float>>& lf, Image<Color4<float>>& output,
                               const INoiseProfileProvider& profiles, IThreadStatus& status) const {
  (*this)(lf, 0, 0, output, profiles, status);
}

void RefocusSimple::operator()(const HexLightfield<Color4<float>>& lf, int x, int y, Image<Color4<float>>& output,
                               const INoiseProfileProvider& profiles, IThreadStatus& status) const {
  // Tested before any kernel or image is made, so that a NaN or 1e30 never reaches their size
  // calculations.
  if (!RenderableLambda(lf)) {
    output.Zero(status);
    return;
  }
  const ConfigurationParameters& p = GetConfiguration();
  const LightfieldLogic& logic = lf.Logic();
  const std::unique_ptr<IFunction> kernelX =
      logic.ReconstructionFilter(outputSize, *aperture, lambda, filterChoice, subsamplingPattern, AxisX);
  const std::unique_ptr<IFunction> kernelY =
      logic.ReconstructionFilter(outputSize, *aperture, lambda, filterChoice, subsamplingPattern, AxisY);
  projection->Configure(p);
  initFinalImagePipeline(lf);
  const SpatiallyFilterImage reconstruction(*kernelX, *kernelY);
  const bool artifacts = p.ArtifactRemoval;
  // With artifact removal off the filter is still built, with 0 in place of 1, because the border
  // below asks for its support width.
  const std::unique_ptr<IFunction> artifactKernel = logic.ArtifactRemovalFilter(
      outputSize, *aperture, lambda, artifacts ? 1.0f : 0.0f, SubsamplingNone, p.BadLambdas);
  const SpatiallyFilterImage artifactStep(*artifactKernel);
  // A filter reaches half its support to each side, so the reaches of a chain add up: supports of
  // 4, 5 and 12 give 21 / 2 = 10 pixels.
  const int border = (PipelineSupportWidth() + reconstruction.SupportWidth() + artifactStep.SupportWidth()) / 2;
  const OutputRegion tileRegion(outputSize, RectangleI(x, y, output.Width(), output.Height()));
  const OutputRegion workRegion = tileRegion.ExtendWithBorder(border);
  Image<Color4<float>> work = WorkImage(SizeI(workRegion.computed.width, workRegion.computed.height));
  {
    // The braces limit each timer to its own step.
    const StepTimer timer(stepTimes != nullptr ? &stepTimes->projection : nullptr);
    (*projection)(lf, workRegion.computed.x, workRegion.computed.y, work, status);
  }
  {
    const StepTimer timer(stepTimes != nullptr ? &stepTimes->fill : nullptr);
    if (bool(p.PullPushFill)) PullPushInterpolateImage(4, 1.0f)(work, work, status);
    if (!bool(p.SplatProjection)) reconstruction(work, work, status);
    NormalizeImage()(work, work, status);
    if (artifacts) artifactStep(work, work, status);
  }
  const StepTimer timer(stepTimes != nullptr ? &stepTimes->pipeline : nullptr);
  finalImagePipeline(lf, tileRegion, workRegion, work, output, profiles, status, nullptr);
}

}  // namespace LFE
