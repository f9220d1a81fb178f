#pragma once

#include <memory>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

class IAperture;
class LightfieldLambdaMap;
template <class T>
class HexLightfield;

// The all-in-focus projection of several views in one walk of the light
// field: the geometry, lambda, confidence and aperture of a sample are
// looked up once and the sample is splatted into every view, landing as
// in ProjectEdof seen from the view's position (uvs) and moved by the
// view's shift, with the depth test (139, 140) against the view's depth.
// Unlike ProjectEdof a sample whose fourth channel is 0 is not skipped: it
// adds its weighted colour and nothing to the weights. No robust queues.
//
// Built for one render and const while it projects.
class ProjectEdofMultiView : public Configuration {
 public:
  using Images = std::vector<std::shared_ptr<Image<Color4<float>>>>;
  using Depths = std::vector<std::shared_ptr<Image<Color1<float>>>>;

  // Clones the aperture. With a pool the rows go to min(threadCount, 4)
  // band tasks (none for threadCount 0 or less).
  ProjectEdofMultiView(const SizeI& outputSize, const IAperture& aperture, int threadCount);
  ProjectEdofMultiView(const ProjectEdofMultiView&) = delete;
  ProjectEdofMultiView& operator=(const ProjectEdofMultiView&) = delete;
  ~ProjectEdofMultiView() override;

  // Zeroes every output (the tile at (tileX, tileY) of the first output's
  // size, view i into output i) and projects into them. Band 0 projects
  // straight into the outputs, the others into private sets added in after
  // the wait, so no pixel is written by two threads. "Buffer size mismatch
  // (0008)", before anything is written, when a list holds fewer entries
  // than there are outputs, an image is missing, the outputs differ in
  // size, a depth is smaller than the outputs, or the lambda or confidence
  // map is smaller than the light field's image.
  void operator()(const HexLightfield<Color4<float>>& lightfield, const LightfieldLambdaMap& lambdaMap,
                  const Depths& depths, const std::vector<NormPoint2F>& uvs, const std::vector<Vector2F>& shifts,
                  int tileX, int tileY, Images& outputs, const IThreadStatus& status, ThreadPool* pool) const;

  // Zeroes the outputs and projects the light-field rows [rowBegin, rowEnd)
  // into them; the lists as checked by operator().
  void projection(const HexLightfield<Color4<float>>& lightfield, const LightfieldLambdaMap& lambdaMap,
                  const Depths& depths, const std::vector<NormPoint2F>& uvs, const std::vector<Vector2F>& shifts,
                  int rowBegin, int rowEnd, int tileX, int tileY, Images& outputs,
                  const IThreadStatus& status) const;

 private:
  SizeI outputSize;
  std::shared_ptr<IAperture> aperture;
  float supportLambda = 30.0f;
  int threadCount;
};

// One band of light-field rows of a ProjectEdofMultiView call, projected
// into its own image set, as a pool task. It keeps the addresses of its
// arguments, which the call keeps alive until the pool has finished.
class ProjectEdofMultiViewSlave : public Task {
 public:
  ProjectEdofMultiViewSlave(const ProjectEdofMultiView* owner, int rowBegin, int rowEnd, int task,
                            const HexLightfield<Color4<float>>* lightfield, const LightfieldLambdaMap* lambdaMap,
                            const ProjectEdofMultiView::Depths* depths, const std::vector<NormPoint2F>* uvs,
                            const std::vector<Vector2F>* shifts, ProjectEdofMultiView::Images outputs, int tileX,
                            int tileY);
  ~ProjectEdofMultiViewSlave() override;

  // Task 0 projects the band; "Invalid task type (0000)" for any other.
  void Run(ThreadStatusBoolPtr& status) override;

 private:
  const ProjectEdofMultiView* owner;
  int rowBegin;
  int rowEnd;
  int task;
  const HexLightfield<Color4<float>>* lightfield;
  const LightfieldLambdaMap* lambdaMap;
  const ProjectEdofMultiView::Depths* depths;
  const std::vector<NormPoint2F>* uvs;
  const std::vector<Vector2F>* shifts;
  ProjectEdofMultiView::Images outputs;
  int tileX;
  int tileY;
};

}  // namespace LFE
