#include "lfe/refocus/project_edof.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/noise_profile_provider.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/project_edof_multi_view.h"
#include "lfe/refocus/refocus_edof_multi_view.h"
#include "lfe/refocus/refocus_test_support.h"

namespace LFE {
namespace {

using RefocusTest::Filled;
using RefocusTest::kNeverCancel;

// Robust projection with every pixel queued: the bands push into shared
// queues and the ranges resolve them on the pool. The order of a queue's
// entries changes with the threads, so sums agree to their rounding.
TEST(ProjectEdofConcurrentTest, PooledRobustProjectionEqualsTheInlineOne) {
  const std::unique_ptr<HexLightfield<Color4<float>>> lf =
      RefocusTest::PatternLightfield(RefocusTest::StandardPicture("pictures/tall16be"));
  const SizeI lfSize = lf->Img().Size();
  Image<Color1<float>> lambdas(lfSize);
  for (int y = 0; y < lfSize.height; ++y) {
    for (int x = 0; x < lfSize.width; ++x) lambdas(x, y).v = x < lfSize.width / 2 ? -1.5f : 2.0f;
  }
  const LightfieldLambdaMap map(lambdas, Filled(lfSize, 1.0f), kNeverCancel);
  const SizeI size(60, 90);
  Image<Color1<float>> depth(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) depth(x, y).v = x < 30 ? -1.5f : 9999.0f;
  }
  ProjectEdof projector(size, CircularAperture(1.0f), 0.5f, -0.5f, 0.1f, 0.0f);
  ConfigurationParameters parameters = Configuration::GetDefaultConfiguration();
  parameters.RobustProjection = true;
  parameters.ParallelRobustProjection = true;
  projector.Configure(parameters);
  const Image<Color1<float>> edges = Filled(size, 0.0f);
  Image<Color4<float>> inline_(size);
  std::vector<Queue> queues;
  projector(*lf, map, depth, edges, queues, 0, 0, inline_, kNeverCancel, nullptr);
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    StdThreadPool pool(threads);
    Image<Color4<float>> pooled(size);
    projector(*lf, map, depth, edges, queues, 0, 0, pooled, kNeverCancel, &pool);
    EXPECT_LT(RefocusTest::MaxRelativeDifference(pooled, inline_), 1e-5);
  }
  double weight = 0;
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) weight += inline_(x, y)[3];
  }
  EXPECT_GT(weight, 0.0);
}

// A pool that counts the tasks it is given.
class CountingPool : public StdThreadPool {
 public:
  explicit CountingPool(int threads) : StdThreadPool(threads) {}
  void AddTask(Task* task, int priority) override {
    ++tasks;
    StdThreadPool::AddTask(task, priority);
  }
  std::atomic<int> tasks{0};
};

// The tall picture with two lambdas side by side, seen from three views.
struct MultiViewScene {
  MultiViewScene()
      : lf(RefocusTest::PatternLightfield(RefocusTest::StandardPicture("pictures/tall16be"))),
        map(Lambdas(lf->Img().Size()), Filled(lf->Img().Size(), 1.0f), kNeverCancel) {
    for (int i = 0; i < 3; ++i) {
      auto d = std::make_shared<Image<Color1<float>>>(size);
      for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) (*d)(x, y).v = x < 30 ? -1.5f : (i == 1 ? 0.0f : 9999.0f);
      }
      depths.push_back(d);
    }
  }
  static Image<Color1<float>> Lambdas(const SizeI& lfSize) {
    Image<Color1<float>> lambdas(lfSize);
    for (int y = 0; y < lfSize.height; ++y) {
      for (int x = 0; x < lfSize.width; ++x) lambdas(x, y).v = x < lfSize.width / 2 ? -1.5f : 2.0f;
    }
    return lambdas;
  }
  static inline const SizeI size{60, 90};
  std::unique_ptr<HexLightfield<Color4<float>>> lf;
  LightfieldLambdaMap map;
  ProjectEdofMultiView::Depths depths;
  const std::vector<NormPoint2F> uvs = {{0.0f, 0.0f}, {0.25f, -0.1f}, {-0.2f, 0.3f}};
  const std::vector<Vector2F> shifts = {{0.0f, 0.0f}, {1.5f, -0.5f}, {-2.0f, 1.0f}};
};

// At most four bands, each into its own set: one band sums nothing and is
// exact, more agree to their summation order; no band leaves the outputs
// zeroed.
TEST(ProjectEdofConcurrentTest, AllViewsBandsOnThePoolEqualTheInlineProjection) {
  const MultiViewScene scene;
  ProjectEdofMultiView::Images inline_ = RefocusTest::FilledViews(3, MultiViewScene::size, 0.0f);
  ProjectEdofMultiView(MultiViewScene::size, CircularAperture(1.0f), 8)(
      *scene.lf, scene.map, scene.depths, scene.uvs, scene.shifts, 0, 0, inline_, kNeverCancel, nullptr);
  struct Case {
    int threadCount, bands;
    double tolerance;
  };
  for (const Case& c : {Case{1, 1, 0.0}, Case{2, 2, 1e-5}, Case{3, 3, 1e-5}, Case{8, 4, 1e-5}, Case{0, 0, 0.0}}) {
    SCOPED_TRACE(::testing::Message() << "threadCount " << c.threadCount);
    CountingPool pool(4);
    ProjectEdofMultiView::Images pooled = RefocusTest::FilledViews(3, MultiViewScene::size, 7.0f);
    ProjectEdofMultiView(MultiViewScene::size, CircularAperture(1.0f), c.threadCount)(
        *scene.lf, scene.map, scene.depths, scene.uvs, scene.shifts, 0, 0, pooled, kNeverCancel, &pool);
    EXPECT_EQ(pool.tasks.load(), c.bands);
    for (int i = 0; i < 3; ++i) {
      if (c.bands == 0) {
        EXPECT_EQ(RefocusTest::MaxRelativeDifference(*pooled[i], *RefocusTest::FilledViews(1, MultiViewScene::size, 0.0f).front()), 0.0);
      } else {
        EXPECT_LE(RefocusTest::MaxRelativeDifference(*pooled[i], *inline_[i]), c.tolerance) << "view " << i;
      }
    }
  }
}

// The renderer on the pool (all views projected at once, or view by view
// with the robust projection, and the views finished as tasks) against the
// same render on the calling thread (view by view).
TEST(ProjectEdofConcurrentTest, PooledMultiViewRenderEqualsTheInlineOne) {
  const MultiViewScene scene;
  Image<Color1<float>> depth(MultiViewScene::size);
  for (int y = 0; y < depth.Height(); ++y) {
    for (int x = 0; x < depth.Width(); ++x) depth(x, y).v = x < 30 ? -1.5f : 2.0f;
  }
  ThreadStatusBoolPtr status(nullptr);
  for (bool robust : {false, true}) {
    SCOPED_TRACE(robust ? "robust, view by view" : "all views at once");
    ConfigurationParameters p = Configuration::GetDefaultConfiguration();
    p.BypassFinalPipeline = true;
    p.RobustProjection = robust;
    p.ParallelRobustProjection = robust;
    RefocusEdofMultiView renderer(MultiViewScene::size, CircularAperture(1.0f), 30.0f, 0.5f, 8);
    renderer.Configure(p);
    std::vector<Queue> queues;
    ProjectEdofMultiView::Images inline_ = RefocusTest::FilledViews(3, MultiViewScene::size, 0.0f);
    renderer(*scene.lf, scene.map, depth, queues, scene.uvs, inline_, NoNoiseProfiles(), status, nullptr);
    StdThreadPool pool(4);
    ProjectEdofMultiView::Images pooled = RefocusTest::FilledViews(3, MultiViewScene::size, 0.0f);
    renderer(*scene.lf, scene.map, depth, queues, scene.uvs, pooled, NoNoiseProfiles(), status, &pool);
    // Sums in another order, then divided by their weights and filtered:
    // measured at most 2.6e-4.
    for (int i = 0; i < 3; ++i) {
      EXPECT_LT(RefocusTest::MaxRelativeDifference(*pooled[i], *inline_[i]), 1e-3) << "view " << i;
    }
  }
}

}  // namespace
}  // namespace LFE
