/*
 * Renders one extended-depth-of-field image per view position from one light field and one depth
 * map. After the input checks, the depth map is warped to each view and the samples are projected,
 * either view by view or for all views in one call. A small view at one sample per microlens is
 * also projected for each position. Each view is then finished on its own: holes filled,
 * reconstructed, normalised, sharpened and sent through the final pipeline, on the calling thread
 * or as pool tasks. The views share the filter bank and the light field read-only, while the work
 * image, small view and warped depth belong to one view.
 */
#include "lfe/refocus/refocus_edof_multi_view.h"

#include <cstddef>

#include "lfe/filters/normalize_image.h"
#include "lfe/filters/pull_push_interpolate_image.h"
#include "lfe/filters/spatially_varying_filter.h"
#include "lfe/foundation/aperture.h"
#include "lfe/foundation/bands.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/image_set.h"
#include "lfe/foundation/messages.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/lightfield_logic.h"
#include "lfe/refocus/project_edof_multi_view.h"
#include "lfe/refocus/project_multi_aperture.h"
#include "lfe/refocus/refocus_common.h"
#include "lfe/refocus/refocus_edof.h"

namespace LFE {

namespace {

// Task numbers that select the branch in RefocusEdofMultiViewSlave::Run.
constexpr int kProjectView = 0;
constexpr int kProcessView = 1;

// The per-view projector of one view: seen from (u, v), moved so that
// parallaxLambda stays in place.
std::unique_ptr<ProjectEdof> ViewProjector(const HexLightfield<Color4<float>>& lightfield, const SizeI& outputSize,
                                           const IAperture& aperture, float parallaxLambda, float u, float v,
                                           const ConfigurationParameters& parameters) {
  const Vector2F ratios = lightfield.Geom().SensorAlignedRefocusingEquationRatios();
  // The offset cancels the parallax of a sample whose lambda equals parallaxLambda, matching the
  // warp, which moves a depth g in proportion to g - parallaxLambda. With u 0.5, ratios.x 0.02,
  // parallaxLambda 3 and width 1000, the x offset is -30 pixels.
  auto projector = std::make_unique<ProjectEdof>(
      outputSize, aperture, -(u * ratios.x * parallaxLambda * static_cast<float>(outputSize.width)),
      -(v * ratios.y * parallaxLambda * static_cast<float>(outputSize.height)), u, v);
  projector->Configure(parameters);
  return projector;
}

}  // namespace

// Holds a clone of the aperture, so the object does not depend on the caller's one after
// construction.
RefocusEdofMultiView::RefocusEdofMultiView(const SizeI& outputSize, const IAperture& aperture, float lambdaRange,
                                           float parallaxLambda, int threadCount)
    : lambdaRange(lambdaRange),
      parallaxLambda(parallaxLambda),
      threadCount(threadCount),
      outputSize(outputSize),
      aperture(aperture.Clone()) {}

RefocusEdofMultiView::~RefocusEdofMultiView() = default;

// Forwards to the tile form at (0, 0), the only position it accepts.
void RefocusEdofMultiView::operator()(const HexLightfield<Color4<float>>& lightfield,
                                      const LightfieldLambdaMap& lambdaMap, const Image<Color1<float>>& depthMap,
                                      std::vector<Queue>& queues, const std::vector<NormPoint2F>& uvs,
                                      Images& outputs, const INoiseProfileProvider& profiles, IThreadStatus& status,
                                      ThreadPool* pool) const {
  (*this)(lightfield, lambdaMap, depthMap, queues, uvs, 0, 0, outputs, profiles, status, pool);
}

// The checks come before any image is written. Once projection has started, an exception can leave
// outputs partly written, because an output may double as the work image.
void RefocusEdofMultiView::operator()(const HexLightfield<Color4<float>>& lightfield,
                                      const LightfieldLambdaMap& lambdaMap, const Image<Color1<float>>& depthMap,
                                      std::vector<Queue>& queues, const std::vector<NormPoint2F>& uvs, int x, int y,
                                      Images& outputs, const INoiseProfileProvider& profiles, IThreadStatus& status,
                                      ThreadPool* pool) const {
  // Views and outputs are paired by index, so their counts must agree. No views at all is a valid
  // request that does nothing.
  if (uvs.size() != outputs.size()) Throw(Msg::kBufferSizeMismatch0008);
  if (outputs.empty()) return;
  for (const auto& output : outputs) {
    if (output == nullptr || output->Size() != outputs.front()->Size()) Throw(Msg::kBufferSizeMismatch0008);
  }
  // The warped depths have the work size but are read at whole-output
  // positions: only the whole output at (0, 0) keeps those inside them.
  if (x != 0 || y != 0 || outputs.front()->Size() != outputSize) Throw(Msg::kInvalidSize);
  const SizeI grid = lightfield.Logic().MlaResolution();
  // The grid comes from the disk pitch of the picture's metadata: one sample
  // per microlens never outnumbers the sensor's pixels.
  const SizeI sensor = lightfield.Img().Size();
  // The grid sizes the small views and their shifts, so an empty or implausibly large one is
  // refused before anything is allocated from it.
  if (grid.width < 1 || grid.height < 1 || grid.width > sensor.width || grid.height > sensor.height) {
    Throw(Msg::kInvalidSize);
  }
  const ConfigurationParameters& p = GetConfiguration();
  const int n = static_cast<int>(outputs.size());
  const Vector2F ratios = lightfield.Geom().SensorAlignedRefocusingEquationRatios();
  const auto W = static_cast<float>(outputSize.width);
  const auto H = static_cast<float>(outputSize.height);
  const OutputRegion tileRegion(outputSize, RectangleI(x, y, outputs.front()->Width(), outputs.front()->Height()));
  const OutputRegion workRegion = tileRegion.ExtendWithBorder(0);
  const SizeI workSize(workRegion.computed.width, workRegion.computed.height);

  ImageSet<Color4<float>> smallViews(grid, n);
  std::vector<std::shared_ptr<IFunction>> kernelsX, kernelsY, sharpenKernels;
  std::vector<std::shared_ptr<UnsharpMask>> unsharpMasks;
  // The bank depends on lambda and not on the view, so one bank serves all views. With a range of
  // 2 and a step of 0.25 it would hold 17 entries, for lambdas -2 to 2.
  RefocusEdof::computeFilterBank(lightfield, outputSize, aperture.get(), p, lambdaRange, lambdaStep, kernelsX,
                                 kernelsY, sharpenKernels, unsharpMasks, status);

  Images work(static_cast<std::size_t>(n));
  ProjectEdofMultiView::Depths warped(static_cast<std::size_t>(n));
  std::vector<Vector2F> smallShifts;
  std::vector<std::shared_ptr<IAperture>> smallApertures;
  for (int i = 0; i < n; ++i) {
    const NormPoint2F& uv = uvs[static_cast<std::size_t>(i)];
    // An output that already has the work size is used as the work image itself, which saves a
    // second full image per view. It then holds intermediate data until the final pipeline
    // overwrites it.
    work[i] = outputs[i]->Size() == workSize ? outputs[i] : std::make_shared<Image<Color4<float>>>(workSize);
    // The same shift as in ViewProjector, scaled to the microlens grid instead of the output, so
    // that the small view lines up with the full projection once enlarged.
    smallShifts.emplace_back(-(ratios.x * uv.x * parallaxLambda * static_cast<float>(grid.width)),
                             -(ratios.y * uv.y * parallaxLambda * static_cast<float>(grid.height)));
    // A narrow aperture around the view position, cut out of the full unit aperture, gives each
    // small view little blur from depth.
    smallApertures.push_back(
        std::make_shared<ShiftedAperture>(CircularAperture(0.15f), uv.x, uv.y, CircularAperture(1.0f)));
    warped[i] = std::make_shared<Image<Color1<float>>>(workSize);
  }

  // The robust projection works on one view at a time, and without a pool the joint projection is
  // not used either. The pool reaches the per-view projector only when both robust settings are
  // on; otherwise that projector gets null.
  const bool perView = bool(p.RobustProjection) || pool == nullptr;
  ThreadPool* viewPool = bool(p.RobustProjection) && bool(p.ParallelRobustProjection) ? pool : nullptr;
  for (int i = 0; i < n; ++i) {
    const NormPoint2F& uv = uvs[static_cast<std::size_t>(i)];
    // The input depth map belongs to the centre view (0, 0). The result is needed by the
    // projection and again by the hole filling and the filter index map.
    RefocusEdof::scaleAndWarpDepthMap(depthMap, *warped[i], Vector2F(0.0f, 0.0f), Vector2F(uv.x, uv.y),
                                      parallaxLambda, lightfield, status);
    Image<Color1<float>> edges(workSize);
    RefocusEdof::createDepthEdgeMap(*warped[i], edges, float(p.DepthEdgeThreshold), status);
    if (!perView) continue;
    const std::unique_ptr<ProjectEdof> projector =
        ViewProjector(lightfield, outputSize, *aperture, parallaxLambda, uv.x, uv.y, p);
    (*projector)(lightfield, lambdaMap, *warped[i], edges, queues, workRegion.computed.x, workRegion.computed.y,
                 *work[i], status, viewPool);
  }
  // The joint projection takes the warped maps of all views at once, so it can start only after
  // the loop above has made them all.
  if (!perView) {
    std::vector<Vector2F> shifts;
    for (const NormPoint2F& uv : uvs) {
      shifts.emplace_back(-(ratios.x * uv.x * parallaxLambda * W), -(ratios.y * uv.y * parallaxLambda * H));
    }
    const ProjectEdofMultiView projector(outputSize, *aperture, threadCount);
    projector(lightfield, lambdaMap, warped, uvs, shifts, workRegion.computed.x, workRegion.computed.y, work, status,
              pool);
  }
  ProjectMultiAperture smallProjection(grid, CircularAperture(1.0f), smallApertures, 0.0f, SubsamplingNone,
                                       smallShifts);
  smallProjection.Configure(p);
  smallProjection(lightfield, 0, 0, smallViews, status);

  // Bundles pointers to locals of this call and to the caller's outputs, so a View must not be
  // used after the call returns.
  const auto view = [&](int i) {
    return RefocusEdofMultiViewSlave::View{&kernelsX,        &kernelsY,   &sharpenKernels,
                                           &unsharpMasks,    work[i].get(), &smallViews[i],
                                           warped[i].get(),  outputs[i].get(), &profiles,
                                           uvs[static_cast<std::size_t>(i)].x, uvs[static_cast<std::size_t>(i)].y};
  };
  if (pool == nullptr) {
    for (int i = 0; i < n; ++i) {
      const RefocusEdofMultiViewSlave::View v = view(i);
      processProjectedImage(lightfield, tileRegion, workRegion, kernelsX, kernelsY, sharpenKernels, unsharpMasks, v.u,
                            v.v, *v.warpedDepth, *v.work, *v.smallView, *v.output, profiles, status);
    }
    return;
  }
  // The tasks point into this stack frame, so the call has to wait for all of them before
  // returning. Each task writes only its own view's images.
  AddTasksThenWait(*pool, [&] {
    for (int i = 0; i < n; ++i) {
      pool->AddTask(
          new RefocusEdofMultiViewSlave(kProcessView, this, &lightfield, &lambdaMap, tileRegion, workRegion, view(i)),
          0);
    }
  });
}

// Turns one projected view into its final image, changing work in place. It may run for several
// views at once because what it changes belongs to its view. The view position is not needed here,
// as it is already contained in the warped depth and the small view.
void RefocusEdofMultiView::processProjectedImage(
    const HexLightfield<Color4<float>>& lightfield, const OutputRegion& tileRegion, const OutputRegion& workRegion,
    const std::vector<std::shared_ptr<IFunction>>& kernelsX, const std::vector<std::shared_ptr<IFunction>>& kernelsY,
    const std::vector<std::shared_ptr<IFunction>>& sharpenKernels,
    const std::vector<std::shared_ptr<UnsharpMask>>& unsharpMasks, float u, float v,
    const Image<Color1<float>>& warpedDepth, Image<Color4<float>>& work, Image<Color4<float>>& smallView,
    Image<Color4<float>>& output, const INoiseProfileProvider& profiles, IThreadStatus& status) const {
  (void)u;
  (void)v;
  const ConfigurationParameters& p = GetConfiguration();
  // Must run before the hole filling: it replaces only pixels that nothing reached, and the fill
  // would give those pixels a weight taken from their neighbours.
  RefocusEdof::disocclusionFilling(workRegion, smallView, warpedDepth, work, status);
  const bool pullPush = bool(p.PullPushFill);
  const PullPushInterpolateImage fill(4, 1.0f);
  if (pullPush) {
    fill(work, work, status);
  } else {
    // A hole takes the mean of its filled neighbours: with two of four filled, at 0.2 and 0.4, it
    // becomes 0.3.
    RefocusEdof::reconstructionHoleFilling(work, status);
  }
  std::unique_ptr<Image<Color1<unsigned short>>> index;
  // Picks the bank entry for each pixel. With a range of 2 and a step of 0.25, a depth of 0.6
  // takes entry 10 (lambda 0.5), 5 is clamped to entry 16, and 9999 takes entry 8 (lambda 0).
  RefocusEdof::computeFilterIndexMap(workRegion, lambdaRange, lambdaStep, warpedDepth, index, status);
  SpatiallyVaryingFilterImageIndexTable(kernelsX, kernelsY, *index, status)(work, work, status);
  if (pullPush) fill(work, work, status);
  // Normalising follows the fills and the reconstruction, since holes are recognised by their
  // weight.
  NormalizeImage()(work, work, status);
  // A pipeline object per view: its filters are working state.
  const RefocusCommon pipeline(outputSize, 0.0f, *aperture);
  const_cast<RefocusCommon&>(pipeline).Configure(p);
  pipeline.initFinalImagePipeline(lightfield);
  // Sharpening and unsharp mask use the same index map as the reconstruction, so all three follow
  // one lambda at each pixel. Both have to be set before the final pipeline runs.
  pipeline.setVariablySharpenImage(sharpenKernels, *index, status);
  pipeline.setVariablyUSMImage(unsharpMasks, *index, status);
  // Releases one index per pixel before the final pipeline starts; nothing after this point may
  // read the map.
  index.reset();
  pipeline.finalImagePipeline(lightfield, tileRegion, workRegion, work, output, profiles, status, nullptr);
}

// Keeps the pointers it is given, so the owner, light field, lambda map and images must outlive
// Run.
RefocusEdofMultiViewSlave::RefocusEdofMultiViewSlave(int task, const RefocusEdofMultiView* owner,
                                                     const HexLightfield<Color4<float>>* lightfield,
                                                     const LightfieldLambdaMap* lambdaMap,
                                                     const OutputRegion& tileRegion, const OutputRegion& workRegion,
                                                     const View& view)
    : task(task),
      owner(owner),
      lightfield(lightfield),
      lambdaMap(lambdaMap),
      tileRegion(tileRegion),
      workRegion(workRegion),
      view(view) {}

RefocusEdofMultiViewSlave::~RefocusEdofMultiViewSlave() = default;

void RefocusEdofMultiViewSlave::Run(ThreadStatusBoolPtr& status) {
  switch (task) {
    case kProcessView:
      // The same call as the branch without a pool, but with this task's own status.
      owner->processProjectedImage(*lightfield, tileRegion, workRegion, *view.kernelsX, *view.kernelsY,
                                   *view.sharpenKernels, *view.unsharpMasks, view.u, view.v, *view.warpedDepth,
                                   *view.work, *view.smallView, *view.output, *view.profiles, status);
      return;
    // Projects a single view without a pool, using a queue list local to the task so that no
    // queues are shared with other tasks.
    case kProjectView: {
      const SizeI whole = tileRegion.imageSize;
      const std::unique_ptr<ProjectEdof> projector = ViewProjector(
          *lightfield, whole, *owner->aperture, owner->parallaxLambda, view.u, view.v, owner->GetConfiguration());
      Image<Color1<float>> edges(view.work->Size());
      // Zero everywhere means that no pixel is marked as a depth edge, the value
      // createDepthEdgeMap gives away from edges.
      edges.Zero(status);
      std::vector<Queue> queues;
      (*projector)(*lightfield, *lambdaMap, *view.warpedDepth, edges, queues, workRegion.computed.x,
                   workRegion.computed.y, *view.work, status, nullptr);
      return;
    }
    default:
      Throw(Msg::kInvalidTaskType0000);
  }
}

}  // namespace LFE
