/*
 * Projects one patterned light field through ProjectEdof with the robust options on, first without
 * a pool and then on pools of 1, 2 and 8 threads, and holds the pooled images against the first
 * one. The same queue vector goes through the four calls, so a call has to leave it fit for the
 * next.
 */
#include "lfe/refocus/project_edof.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/raw/hex_lightfield.h"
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
    // Against the output depth set below, a lambda of 2.0 lies 2.0 - (-1.5) = 3.5 behind the left
    // columns and -1.5 lies level with them.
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
  // ParallelRobustProjection queues pixels whatever their edge value, so zeros serve here.
  const Image<Color1<float>> edges = Filled(size, 0.0f);
  Image<Color4<float>> inline_(size);
  std::vector<Queue> queues;
  // A null pool runs the projection on the calling thread; this image is the reference.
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
  // Two black images would also agree, so the reference must have received weight.
  EXPECT_GT(weight, 0.0);
}

}  // namespace
}  // namespace LFE
