#pragma once

#include <memory>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/refocus/project_edof.h"

namespace LFE {

class IAperture;
class IFunction;
class INoiseProfileProvider;
class LightfieldLambdaMap;
class UnsharpMask;
template <class T>
class HexLightfield;

// Several extended-depth-of-field views in one call: for every view
// position (u, v) the depth map is warped to the view (the depth
// parallaxLambda stays in place), the light field is projected all in
// focus as seen from there, the areas the moved view uncovers take a
// small-aperture view of the same position, and each view goes through
// the reconstruction, normalisation and final image pipeline of
// RefocusEdof. The filter bank is built once and shared by the views.
//
// Projector: all views in one walk (ProjectEdofMultiView) when a pool is
// given and RobustProjection (135) is off; otherwise view by view with
// ProjectEdof, on the pool when ParallelRobustProjection (136) is on too.
// Besides the settings of RefocusEdof's steps: DepthEdgeThreshold (138),
// PullPushFill (18).
class RefocusEdofMultiView : public Configuration {
 public:
  using Images = std::vector<std::shared_ptr<Image<Color4<float>>>>;

  // Clones the aperture; lambdaStep is 0.25.
  RefocusEdofMultiView(const SizeI& outputSize, const IAperture& aperture, float lambdaRange, float parallaxLambda,
                       int threadCount);
  RefocusEdofMultiView(const RefocusEdofMultiView&) = delete;
  RefocusEdofMultiView& operator=(const RefocusEdofMultiView&) = delete;
  ~RefocusEdofMultiView() override;

  // Renders view i, seen from uvs[i], into outputs[i]. The warped depths are
  // read at whole-output positions, so only the whole output at (0, 0) is
  // defined: another tile or an output not of the output size raises
  // "Invalid size" before anything is written. "Buffer size mismatch
  // (0008)" when uvs and outputs differ in length, an output is missing or
  // the outputs differ in size. `queues` is scratch space of the per-view
  // projector. Errors of the steps and of the pool's tasks propagate; the
  // outputs are then incomplete.
  void operator()(const HexLightfield<Color4<float>>& lightfield, const LightfieldLambdaMap& lambdaMap,
                  const Image<Color1<float>>& depthMap, std::vector<Queue>& queues,
                  const std::vector<NormPoint2F>& uvs, int x, int y, Images& outputs,
                  const INoiseProfileProvider& profiles, IThreadStatus& status, ThreadPool* pool) const;
  // The same at (0, 0).
  void operator()(const HexLightfield<Color4<float>>& lightfield, const LightfieldLambdaMap& lambdaMap,
                  const Image<Color1<float>>& depthMap, std::vector<Queue>& queues,
                  const std::vector<NormPoint2F>& uvs, Images& outputs, const INoiseProfileProvider& profiles,
                  IThreadStatus& status, ThreadPool* pool) const;

  // Finishes one projected view: disocclusion filling from its small view
  // (for every view, the centre one too), hole filling, the reconstruction
  // by the warped depth's bank entries, normalisation and the final image
  // pipeline of a pipeline object of its own, so that views may run at once.
  // u and v are not used.
  void processProjectedImage(const HexLightfield<Color4<float>>& lightfield, const OutputRegion& tileRegion,
                             const OutputRegion& workRegion, const std::vector<std::shared_ptr<IFunction>>& kernelsX,
                             const std::vector<std::shared_ptr<IFunction>>& kernelsY,
                             const std::vector<std::shared_ptr<IFunction>>& sharpenKernels,
                             const std::vector<std::shared_ptr<UnsharpMask>>& unsharpMasks, float u, float v,
                             const Image<Color1<float>>& warpedDepth, Image<Color4<float>>& work,
                             Image<Color4<float>>& smallView, Image<Color4<float>>& output,
                             const INoiseProfileProvider& profiles, IThreadStatus& status) const;

 private:
  friend class RefocusEdofMultiViewSlave;

  float lambdaRange;
  float parallaxLambda;
  float lambdaStep = 0.25f;
  int threadCount;
  SizeI outputSize;
  std::unique_ptr<IAperture> aperture;
};

// One view of a RefocusEdofMultiView call as a pool task: task 1 finishes
// the projected view (processProjectedImage), task 0 projects it with
// ProjectEdof (no edges, queues of its own, no pool). It keeps the
// addresses of its arguments, which the call keeps alive until the pool
// has finished.
class RefocusEdofMultiViewSlave : public Task {
 public:
  struct View {
    const std::vector<std::shared_ptr<IFunction>>* kernelsX;
    const std::vector<std::shared_ptr<IFunction>>* kernelsY;
    const std::vector<std::shared_ptr<IFunction>>* sharpenKernels;
    const std::vector<std::shared_ptr<UnsharpMask>>* unsharpMasks;
    Image<Color4<float>>* work;
    Image<Color4<float>>* smallView;
    const Image<Color1<float>>* warpedDepth;
    Image<Color4<float>>* output;
    const INoiseProfileProvider* profiles;
    float u;
    float v;
  };

  RefocusEdofMultiViewSlave(int task, const RefocusEdofMultiView* owner,
                            const HexLightfield<Color4<float>>* lightfield, const LightfieldLambdaMap* lambdaMap,
                            const OutputRegion& tileRegion, const OutputRegion& workRegion, const View& view);
  ~RefocusEdofMultiViewSlave() override;

  // "Invalid task type (0000)" for a task value other than 0 and 1.
  void Run(ThreadStatusBoolPtr& status) override;

 private:
  int task;
  const RefocusEdofMultiView* owner;
  const HexLightfield<Color4<float>>* lightfield;
  const LightfieldLambdaMap* lambdaMap;
  OutputRegion tileRegion;
  OutputRegion workRegion;
  View view;
};

}  // namespace LFE
