#include <gtest/gtest.h>

#include <cstring>

#include "lfe/filters/advanced_noise_filter.h"
#include "lfe/filters/test_images.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/noise_profile_provider.h"
#include "lfe/foundation/std_thread_pool.h"

namespace LFE {
namespace {

using test::SameBytes;

// The library's chunks on the caller's pool give the bytes of the calling
// thread alone, with the noise estimated and with a profile mode that finds
// no profile; several chunks of rows, the last one short.
TEST(AdvancedNoiseFilterPoolTest, PoolsOfOneTwoAndEightThreadsGiveTheInlineBytes) {
  const Image<Color4<float>> src = test::RandomImage<Color4<float>>(150, 333, 4);
  const ConfigurationParameters parameters;
  const NoNoiseProfiles profiles;
  ThreadStatusBoolPtr never(nullptr);
  for (const bool profileMode : {false, true}) {
    const AdvancedNoiseFilter filter(10, 10, 6, 10, 10, 10, 60, 1.2f, false, false, profileMode);
    // The library never writes the fourth channel: both start at zero.
    Image<Color4<float>> inlined(150, 333);
    inlined.Zero(never);
    filter(src, inlined, parameters, 30, 0, profiles, never);
    for (const int threads : {1, 2, 8}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, profile mode " << profileMode);
      StdThreadPool pool(threads);
      Image<Color4<float>> pooled(150, 333);
      pooled.Zero(never);
      filter(src, pooled, parameters, 30, 0, profiles, never, &pool);
      EXPECT_TRUE(SameBytes(pooled, inlined));
    }
  }
  // The caller's status still stops the work, asked on the calling thread.
  StdThreadPool pool(4);
  test::CancelAt second(2);
  Image<Color4<float>> dst(150, 333);
  EXPECT_THROW(AdvancedNoiseFilter()(src, dst, parameters, 30, 0, profiles, second, &pool), CancelException);
}

}  // namespace
}  // namespace LFE
