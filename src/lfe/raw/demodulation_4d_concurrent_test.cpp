#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/raw/demodulation_4d.h"
#include "lfe/raw/flat_field_test_support.h"

namespace LFE {
namespace {

// 600 rows: two whole bands of 256 and a short one.
constexpr int kWidth = 480;
constexpr int kHeight = 600;

template <class T>
bool SamePixels(const Image<T>& a, const Image<T>& b) {
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), sizeof(T) * static_cast<std::size_t>(a.Width())) != 0) return false;
  }
  return true;
}

struct WhiteField {
  const RawTest::FlatField& flat = RawTest::GeneratedFlatField(kWidth, kHeight, {"--phase", "gr"});
  DemodulationAlgorithm4DDerived algorithm;
  ThreadStatusBoolPtr never{nullptr};
  std::unique_ptr<DemodulationState> state;

  WhiteField() {
    HexLightfield<Color1<float>> lf(flat.metadata, flat.signal);
    state.reset(algorithm.CreateDemodulateState(lf, nullptr, never));
  }
  // The white field demodulated, then as a demosaiced light field weighed.
  std::pair<Image<Color1<float>>, Image<Color4<float>>> Run(ThreadPool* pool, IThreadStatus& status) {
    HexLightfield<Color1<float>> raw(flat.metadata, flat.signal);
    algorithm.PerformInitialDemodulation(state.get(), raw, flat.metadata->GetRawInfo(), pool, status);
    Image<Color4<float>> rgba(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const float v = raw.Img()(x, y).v;
        rgba(x, y) = Color4<float>(v, 0.5f * v, 2.0f * v, 1.0f);
      }
    }
    HexLightfield<Color4<float>> weighed(flat.metadata, rgba);
    algorithm.AssignInfluence(state.get(), weighed, true, pool, status);
    return {raw.Img(), weighed.Img()};
  }
};

TEST(DemodulationConcurrentTest, PoolsOfOneTwoAndEightThreadsEqualInline) {
  WhiteField s;
  const auto inlined = s.Run(nullptr, s.never);
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    StdThreadPool pool(threads);
    const auto pooled = s.Run(&pool, s.never);
    EXPECT_TRUE(SamePixels(pooled.first, inlined.first));
    EXPECT_TRUE(SamePixels(pooled.second, inlined.second));
  }
}

// The float demodulation and the influence never poll the caller's status:
// only the pool's cancellation stops them.
TEST(DemodulationConcurrentTest, OnlyThePoolCancelsTheBandedSteps) {
  WhiteField s;
  const auto inlined = s.Run(nullptr, s.never);
  bool cancel = true;
  ThreadStatusBoolPtr cancelled(&cancel);
  const auto ignored = s.Run(nullptr, cancelled);
  EXPECT_TRUE(SamePixels(ignored.first, inlined.first));
  EXPECT_TRUE(SamePixels(ignored.second, inlined.second));
  StdThreadPool pool(4);
  const auto pooled = s.Run(&pool, cancelled);
  EXPECT_TRUE(SamePixels(pooled.second, inlined.second));

  pool.Cancel();
  HexLightfield<Color1<float>> raw(s.flat.metadata, s.flat.signal);
  EXPECT_THROW(s.algorithm.PerformInitialDemodulation(s.state.get(), raw, s.flat.metadata->GetRawInfo(), &pool, s.never),
               CancelException);
  Image<Color4<float>> rgba(kWidth, kHeight);
  rgba.Zero(s.never);
  HexLightfield<Color4<float>> weighed(s.flat.metadata, rgba);
  EXPECT_THROW(s.algorithm.AssignInfluence(s.state.get(), weighed, false, &pool, s.never), CancelException);
  // An empty light field adds no band but still waits on the pool, which
  // reports the cancellation.
  HexLightfield<Color1<float>> empty(s.flat.metadata, Image<Color1<float>>(kWidth, 0));
  EXPECT_THROW(
      s.algorithm.PerformInitialDemodulation(s.state.get(), empty, s.flat.metadata->GetRawInfo(), &pool, s.never),
      CancelException);
  pool.Reset();
  s.algorithm.PerformInitialDemodulation(s.state.get(), empty, s.flat.metadata->GetRawInfo(), &pool, s.never);
}

}  // namespace
}  // namespace LFE
