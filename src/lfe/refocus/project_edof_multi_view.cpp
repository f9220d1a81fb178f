/*
 * Projects the samples of a light field into several output images in one walk, so that the costly
 * lookups are shared by the views. A call checks its lists, clears the outputs and then either
 * projects the rows inline or splits them into at most four band tasks. Each task calls back into
 * projection() with its own row range and image set, and the calling thread adds the private sets
 * to the outputs after the wait. Within projection() a sample passes the confidence and aperture
 * tests once, then lands and meets the depth test per view.
 */
#include "lfe/refocus/project_edof_multi_view.h"

#include <algorithm>
#include <cstddef>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/bands.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/messages.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/edof_landing.h"
#include "lfe/refocus/lightfield_walk.h"

namespace LFE {

namespace {

using RefocusDetail::Covers;
using RefocusDetail::kApertureCells;
using RefocusDetail::kNoDepthTest;

// Caps the memory as well as the tasks: three views in four bands need 3 * 3 = 9 private images.
constexpr int kMostBands = 4;
constexpr int kProjectBand = 0;

// The lists are indexed together by view: a shorter list, a missing image,
// outputs of different sizes or a depth smaller than them would be read or
// written past their ends.
void CheckViews(const HexLightfield<Color4<float>>& lightfield, const LightfieldLambdaMap& lambdaMap,
                const ProjectEdofMultiView::Depths& depths, const std::vector<NormPoint2F>& uvs,
                const std::vector<Vector2F>& shifts, const ProjectEdofMultiView::Images& outputs) {
  const std::size_t n = outputs.size();
  // Longer lists pass, and their entries beyond the number of outputs are ignored.
  if (depths.size() < n || uvs.size() < n || shifts.size() < n) Throw(Msg::kBufferSizeMismatch0008);
  const SizeI image = lightfield.Img().Size();
  if (!Covers(lambdaMap.LambdaMap().Size(), image) || !Covers(lambdaMap.ConfidenceMap().Size(), image)) {
    Throw(Msg::kBufferSizeMismatch0008);
  }
  for (std::size_t i = 0; i < n; ++i) {
    // The null tests stand first so that Size() is not called on a missing image. Front() is
    // covered too: the round for i = 0 throws on a missing first output before it is dereferenced.
    if (outputs[i] == nullptr || depths[i] == nullptr || outputs[i]->Size() != outputs.front()->Size() ||
        !Covers(depths[i]->Size(), outputs.front()->Size())) {
      Throw(Msg::kBufferSizeMismatch0008);
    }
  }
}

}  // namespace

ProjectEdofMultiView::ProjectEdofMultiView(const SizeI& outputSize, const IAperture& aperture, int threadCount)
    : outputSize(outputSize), aperture(aperture.Clone()), threadCount(threadCount) {}

ProjectEdofMultiView::~ProjectEdofMultiView() = default;

void ProjectEdofMultiView::operator()(const HexLightfield<Color4<float>>& lightfield,
                                      const LightfieldLambdaMap& lambdaMap, const Depths& depths,
                                      const std::vector<NormPoint2F>& uvs, const std::vector<Vector2F>& shifts,
                                      int tileX, int tileY, Images& outputs, const IThreadStatus& status,
                                      ThreadPool* pool) const {
  // Has to come before the zeroing, so that a refused call leaves the outputs as they were.
  CheckViews(lightfield, lambdaMap, depths, uvs, shifts, outputs);
  if (outputs.empty()) return;
  // projection() clears its images again, but with a pool and a threadCount of 0 or less no band
  // runs, and this pass alone leaves the outputs black.
  for (const auto& output : outputs) output->Zero(status);
  const int rows = lightfield.Img().Height();
  if (pool == nullptr) {
    projection(lightfield, lambdaMap, depths, uvs, shifts, 0, rows, tileX, tileY, outputs, status);
    return;
  }
  const int bands = std::min(threadCount, kMostBands);
  if (bands <= 0) return;
  // Band 0 writes the (zeroed) outputs themselves; every other band a
  // private set of its own, so that a view costs at most three more images.
  std::vector<Images> sets(static_cast<std::size_t>(bands));
  // Copies the shared pointers, not the images, so band 0 writes to the caller's own images.
  sets[0] = outputs;
  for (int b = 1; b < bands; ++b) {
    for (const auto& output : outputs) sets[b].push_back(std::make_shared<Image<Color4<float>>>(output->Size()));
  }
  AddTasksThenWait(*pool, [&] {
    for (int b = 0; b < bands; ++b) {
      // The end of one band is the begin of the next, so no row is lost or taken twice: 10 rows in
      // 4 bands start at 0, 2, 5 and 7. The product is formed in long long so that it cannot
      // overflow int.
      const int begin = static_cast<int>(static_cast<long long>(b) * rows / bands);
      const int end = std::min(static_cast<int>(static_cast<long long>(b + 1) * rows / bands), rows);
      pool->AddTask(new ProjectEdofMultiViewSlave(this, begin, end, kProjectBand, &lightfield, &lambdaMap, &depths,
                                                  &uvs, &shifts, sets[b], tileX, tileY),
                    0);
    }
  });
  const int w = outputs.front()->Width();
  const int h = outputs.front()->Height();
  // Runs on the calling thread and in band order, so the order of the additions does not depend on
  // which task finished first.
  for (int b = 1; b < bands; ++b) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const Image<Color4<float>>& from = *sets[b][i];
      Image<Color4<float>>& to = *outputs[i];
      for (int y = 0; y < h; ++y) {
        const Color4<float>* s = from.Row(y);
        Color4<float>* d = to.Row(y);
        for (int x = 0; x < w; ++x) d[x] += s[x];
      }
    }
    // Gives up this vector's hold on the band's images as soon as they are added, instead of at
    // the end of the call.
    sets[b].clear();
  }
}

void ProjectEdofMultiView::projection(const HexLightfield<Color4<float>>& lightfield,
                                      const LightfieldLambdaMap& lambdaMap, const Depths& depths,
                                      const std::vector<NormPoint2F>& uvs, const std::vector<Vector2F>& shifts,
                                      int rowBegin, int rowEnd, int tileX, int tileY, Images& outputs,
                                      const IThreadStatus& status) const {
  // Repeated because projection() is public and can be called without operator().
  CheckViews(lightfield, lambdaMap, depths, uvs, shifts, outputs);
  if (outputs.empty()) return;
  // Earlier contents are lost, so two bands cannot be gathered by projecting twice into the same
  // images.
  for (const auto& output : outputs) output->Zero(status);
  const ConfigurationParameters& parameters = GetConfiguration();
  // With the test off the comparison below still runs, only against the kNoDepthTest threshold.
  const float threshold = bool(parameters.OcclusionTest) ? float(parameters.OcclusionTolerance) : kNoDepthTest;
  const int views = static_cast<int>(outputs.size());

  // The output region whose samples can reach the tile in any view.
  RectangleI reaching(tileX, tileY, outputs.front()->Width(), outputs.front()->Height());
  // Each round starts from the region grown so far, so the result may exceed what a single view
  // needs; it serves only to choose the rows to walk.
  for (int i = 0; i < views; ++i) {
    reaching = reaching.Union(RefocusDetail::ShiftedSource(outputSize, reaching, shifts[i].x, shifts[i].y));
  }
  const RectangleI rows = RefocusDetail::BandOfSupport(lightfield, OutputRegion(outputSize, reaching), supportLambda,
                                                       rowBegin, rowEnd);
  // A band can hold no row that reaches the region; its images then stay zero.
  if (rows.height <= 0) return;

  // The aperture is sampled once into cells over [-1, 1] in both directions, so a sample costs a
  // table lookup, and a disc's rim follows the cells and not the exact circle.
  const ImageFunction table(*aperture, SizeI(kApertureCells, kApertureCells), RectangleF(-1.0f, -1.0f, 2.0f, 2.0f));
  const Image<Color1<float>>& cells = table.Raster();
  const HexLightfieldGeometry& geometry = lightfield.Geom();
  const std::vector<ProjectedPoint> deltas = geometry.MapNextDeltasX(0.0f);
  // The view-independent part of the landing: the disk centre, and the
  // parallax per unit of lambda and of view offset.
  const RefocusDetail::EdofLanding landing(lightfield.Model(), geometry.SensorAlignedRefocusingEquationRatios(),
                                           outputSize, 0.0f, 0.0f, 0.0f, 0.0f);
  const std::shared_ptr<GeometryErrorTable> correction = RefocusDetail::CorrectionTable(lightfield, parameters);
  const Image<Color1<float>>& lambdas = lambdaMap.LambdaMap();
  const Image<Color1<float>>& confidences = lambdaMap.ConfidenceMap();

  RefocusDetail::WalkLightfield(
      lightfield, rows, deltas, 0.0f, correction, SubsamplingNone, status,
      [&](const ProjectedPoint& p, const Color4<float>& c, int x, int y) LFE_HOT_INLINE_LAMBDA {
        // The negated form also turns away a confidence that is not a number; the aperture weight
        // below is tested the same way.
        if (!(confidences(x, y).v > 0.0f)) return;
        int column, row;
        if (!RefocusDetail::ApertureCell(p.point.sensorAligned.u, p.point.sensorAligned.v, column, row)) return;
        const float a = cells(column, row).v;
        if (!(a > 0.0f)) return;
        const float lambda = lambdas(x, y).v;
        float X0, Y0;
        landing(p, 0.0f, X0, Y0);
        const Color4<float> weighted = c * a;
        for (int i = 0; i < views; ++i) {
          // The parallax grows with lambda and with the distance between sample and view: lambda
          // 2, u 0.5 and a view at 0.2 move the landing by -2 * 0.3 * kx = -0.6 kx. At lambda 0
          // the views differ by their shifts alone.
          const float X = X0 + shifts[i].x - lambda * ((p.point.sensorAligned.u - uvs[i].x) * landing.kx);
          const float Y = Y0 + shifts[i].y - lambda * ((p.point.sensorAligned.v - uvs[i].y) * landing.ky);
          const Image<Color1<float>>& depth = *depths[i];
          RefocusDetail::SplatBilinearWhere(*outputs[i], tileX, tileY, X, Y, weighted,
                                            [&](int tx, int ty, float) LFE_HOT_INLINE_LAMBDA {
                                              // Decided per target pixel, so one sample may count
                                              // in one pixel of its splat and not in the next.
                                              // With a tolerance of 2, lambda 2 is dropped at
                                              // depth 0 and kept at 0.01. A difference that is not
                                              // a number compares false and keeps the sample.
                                              return !(lambda - depth(tx, ty).v >= threshold);
                                            });
        }
      });
}

ProjectEdofMultiViewSlave::ProjectEdofMultiViewSlave(const ProjectEdofMultiView* owner, int rowBegin, int rowEnd,
                                                     int task, const HexLightfield<Color4<float>>* lightfield,
                                                     const LightfieldLambdaMap* lambdaMap,
                                                     const ProjectEdofMultiView::Depths* depths,
                                                     const std::vector<NormPoint2F>* uvs,
                                                     const std::vector<Vector2F>* shifts,
                                                     ProjectEdofMultiView::Images outputs, int tileX, int tileY)
    : owner(owner),
      rowBegin(rowBegin),
      rowEnd(rowEnd),
      task(task),
      lightfield(lightfield),
      lambdaMap(lambdaMap),
      depths(depths),
      uvs(uvs),
      shifts(shifts),
      outputs(std::move(outputs)),
      tileX(tileX),
      tileY(tileY) {}

ProjectEdofMultiViewSlave::~ProjectEdofMultiViewSlave() = default;

void ProjectEdofMultiViewSlave::Run(ThreadStatusBoolPtr& status) {
  // Checked before the pointers are dereferenced, so a task with a wrong number may carry null
  // arguments.
  if (task != kProjectBand) Throw(Msg::kInvalidTaskType0000);
  owner->projection(*lightfield, *lambdaMap, *depths, *uvs, *shifts, rowBegin, rowEnd, tileX, tileY, outputs, status);
}

}  // namespace LFE
