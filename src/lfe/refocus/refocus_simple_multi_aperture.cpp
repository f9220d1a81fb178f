/*
 * Renders several views of one light field together. A shift is computed for each aperture, one
 * projection pass fills a work image per view, and each view is then finished on its own, either
 * in a loop on the calling thread or as pool tasks. The kernels, the border and the pipeline's
 * filters are set up once and shared by the views, so all of that must be done before the first
 * task is added. Tasks point into the local variables of the call, which therefore does not return
 * before they are done.
 */
#include "lfe/refocus/refocus_simple_multi_aperture.h"

#include <cmath>

#include "lfe/filters/normalize_image.h"
#include "lfe/foundation/aperture.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/image_set.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/spatial_filter.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/lightfield_logic.h"
#include "lfe/refocus/project_multi_aperture.h"

namespace LFE {

namespace {

// More grid steps than any aperture domain of the lens plane needs; a domain
// beyond it (or not finite) is treated as one without weight.
constexpr float kMostCentroidSteps = 1e5f;

}  // namespace

// The main aperture is cloned, so the caller may pass a temporary. The plain pointer starts as
// null and is set in the body, once the owner holds the clone it points to.
RefocusSimpleMultiAperture::RefocusSimpleMultiAperture(const SizeI& outputSize, const IAperture& aperture,
                                                       const std::vector<std::shared_ptr<IAperture>>& apertures,
                                                       float lambda, float filterChoice, SubsamplingPattern pattern,
                                                       float referenceLambda)
    : RefocusCommon(outputSize, lambda, aperture),
      mainAperture(nullptr),
      apertures(apertures),
      filterChoice(filterChoice),
      subsamplingPattern(pattern),
      referenceLambda(referenceLambda) {
  mainApertureOwner.reset(aperture.Clone());
  mainAperture = mainApertureOwner.get();
}

RefocusSimpleMultiAperture::~RefocusSimpleMultiAperture() = default;

// The centroid is sum(w * u) / sum(w), and likewise for v. For a centroid u of 0.17, lambda 2.5,
// referenceLambda 0.5 and a width of 60, the x shift is 0.17 * 2 * 60 = 20.4 pixels times
// ratios.x.
Vector2F RefocusSimpleMultiAperture::calculateXYShift(const HexLightfieldGeometry& geometry,
                                                      const IAperture& aperture) const {
  const RectangleF d = aperture.DomainF();
  const float endX = d.StartX() + d.Width();
  const float endY = d.StartY() + d.Height();
  const float step = 0.02f;
  double sw = 0, swu = 0, swv = 0;
  // A domain 2 wide takes 100 steps. The comparison is false for NaN and for infinity, so such a
  // domain skips the loops and leaves the sums at zero.
  if (d.Width() / step < kMostCentroidSteps && d.Height() / step < kMostCentroidSteps) {
    for (float v = d.StartY(); v <= endY; v += step) {
      for (float u = d.StartX(); u <= endX; u += step) {
        const double w = aperture(u, v);
        sw += w;
        swu += w * u;
        swv += w * v;
      }
    }
  }
  // Reached with a zero sum when the loops were skipped or found no weight; going on would divide
  // 0 by 0.
  if (!(sw != 0.0)) return Vector2F(0.0f, 0.0f);
  const Vector2F ratios = geometry.SensorAlignedRefocusingEquationRatios();
  const float delta = lambda - referenceLambda;
  return Vector2F(static_cast<float>(swu / sw) * ratios.x * delta * static_cast<float>(outputSize.width),
                  static_cast<float>(swv / sw) * ratios.y * delta * static_cast<float>(outputSize.height));
}

void RefocusSimpleMultiAperture::operator()(const HexLightfield<Color4<float>>& lf, ImageSet<Color4<float>>& outputs,
                                            const INoiseProfileProvider& profiles, ThreadPool* pool,
                                            IThreadStatus& status) const {
  (*this)(lf, 0, 0, outputs, profiles, pool, status);
}

void RefocusSimpleMultiAperture::operator()(const HexLightfield<Color4<float>>& lf, int x, int y,
                                            ImageSet<Color4<float>>& outputs, const INoiseProfileProvider& profiles,
                                            ThreadPool* pool, IThreadStatus& status) const {
  const int n = outputs.Count();
  // Checked before lambda, so a set that is too large throws even when the images would be black.
  // A smaller set is accepted: one image with two apertures gets the first view.
  if (n > static_cast<int>(apertures.size())) Throw(Msg::kBufferSizeMismatch0008);
  if (n == 0) return;
  if (!RenderableLambda(lf)) {
    outputs.Zero(status);
    return;
  }
  // One shift per aperture, also for those beyond the last image, so that shifts[k] belongs to
  // apertures[k]. They depend on the light field's geometry, which is why the projection is made
  // anew in each call.
  std::vector<Vector2F> shifts;
  shifts.reserve(apertures.size());
  for (const std::shared_ptr<IAperture>& a : apertures) shifts.push_back(calculateXYShift(lf.Geom(), *a));
  ProjectMultiAperture projection(outputSize, *mainAperture, apertures, lambda, subsamplingPattern, shifts);
  projection.Configure(GetConfiguration());
  initFinalImagePipeline(lf);
  const LightfieldLogic& logic = lf.Logic();
  std::unique_ptr<IFunction> kernelX =
      logic.ReconstructionFilter(outputSize, *mainAperture, lambda, filterChoice, subsamplingPattern, AxisX);
  std::unique_ptr<IFunction> kernelY =
      logic.ReconstructionFilter(outputSize, *mainAperture, lambda, filterChoice, subsamplingPattern, AxisY);
  const SpatiallyFilterImage reconstruction(*kernelX, *kernelY);
  // The filter is used below after its kernels are gone, so it must take what it needs from them
  // in its constructor.
  kernelX.reset();
  kernelY.reset();
  // There is no artifact removal in this chain, so the border covers the pipeline and the
  // reconstruction only.
  const int border = (PipelineSupportWidth() + reconstruction.SupportWidth()) / 2;
  const OutputRegion tileRegion(outputSize, RectangleI(x, y, outputs.Width(), outputs.Height()));
  const OutputRegion workRegion = tileRegion.ExtendWithBorder(border);
  ImageSet<Color4<float>> work(workRegion.computed.width, workRegion.computed.height, n);
  projection(lf, workRegion.computed.x, workRegion.computed.y, work, status);
  // Without a pool the views are finished in order, under the caller's status; a task uses the
  // status that is handed to Run.
  if (pool == nullptr) {
    for (int k = 0; k < n; ++k) {
      RefocusSimpleMultiApertureSlave::Finish(*this, reconstruction, lf, tileRegion, workRegion, work[k], outputs[k],
                                              profiles, status);
    }
    return;
  }
  try {
    for (int k = 0; k < n; ++k) {
      pool->AddTask(new RefocusSimpleMultiApertureSlave(this, reconstruction, lf, tileRegion, workRegion, work[k],
                                                        outputs[k], profiles),
                    0);
    }
  } catch (...) {
    // The tasks already added work on this call's images: they finish first.
    try {
      // An error while waiting is dropped here, so that the throw below passes on the first one,
      // from adding a task.
      pool->WaitForAll();
    } catch (...) {
    }
    throw;
  }
  // The work images, the regions and the reconstruction filter are locals, and the tasks hold the
  // addresses of the filter and the images: leaving earlier would pull them away from running
  // tasks.
  pool->WaitForAll();
}

// The two regions are copied; everything else is kept as an address and must outlive the task.
RefocusSimpleMultiApertureSlave::RefocusSimpleMultiApertureSlave(
    const RefocusSimpleMultiAperture* owner, const SpatiallyFilterImage& reconstruction,
    const HexLightfield<Color4<float>>& lightfield, const OutputRegion& tileRegion, const OutputRegion& workRegion,
    Image<Color4<float>>& work, Image<Color4<float>>& output, const INoiseProfileProvider& profiles)
    : reconstruction(&reconstruction),
      owner(owner),
      lightfield(&lightfield),
      tileRegion(tileRegion),
      workRegion(workRegion),
      work(&work),
      output(&output),
      profiles(&profiles) {}

RefocusSimpleMultiApertureSlave::~RefocusSimpleMultiApertureSlave() = default;

void RefocusSimpleMultiApertureSlave::Run(ThreadStatusBoolPtr& status) {
  Finish(*owner, *reconstruction, *lightfield, tileRegion, workRegion, *work, *output, *profiles, status);
}

// Shared by the loop and the tasks, so both ways apply the same steps. It writes only to this
// view's work and output images, while the owner and the filter are const and may be in use by
// other views at the same time.
void RefocusSimpleMultiApertureSlave::Finish(const RefocusSimpleMultiAperture& owner,
                                             const SpatiallyFilterImage& reconstruction,
                                             const HexLightfield<Color4<float>>& lightfield,
                                             const OutputRegion& tileRegion, const OutputRegion& workRegion,
                                             Image<Color4<float>>& work, Image<Color4<float>>& output,
                                             const INoiseProfileProvider& profiles, IThreadStatus& status) {
  reconstruction(work, work, status);
  NormalizeImage()(work, work, status);
  owner.finalImagePipeline(lightfield, tileRegion, workRegion, work, output, profiles, status, nullptr);
}

}  // namespace LFE
