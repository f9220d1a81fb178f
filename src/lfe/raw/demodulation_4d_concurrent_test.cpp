/*
 * Checks that demodulation gives the same result on a thread pool as on the calling thread alone,
 * and which statuses can cancel it. A fixture makes a reference state without a pool from a
 * generated white field. The tests compare demodulated pixels, weighed samples and whole gain
 * tables with those of runs without a pool, then block or cancel a pool to see who waits for whom.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/raw/demodulation_4d.h"
#include "lfe/raw/demosaic_test_support.h"
#include "lfe/raw/flat_field_test_support.h"

namespace LFE {
namespace {

// 600 rows: two whole bands of 256 and a short one.
constexpr int kWidth = 480;
constexpr int kHeight = 600;

using RawTest::SameRows;

// Run must use the algorithm that made the state, because creation records the colour mosaic there
// and the initial demodulation reads it. The state is declared last, since the constructor needs
// the other members ready.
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
    // A new light field for each run: the demodulation multiplies its pixels in place, so reusing
    // one would apply the gains twice.
    HexLightfield<Color1<float>> raw(flat.metadata, flat.signal);
    algorithm.PerformInitialDemodulation(state.get(), raw, flat.metadata->GetRawInfo(), pool, status);
    Image<Color4<float>> rgba(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const float v = raw.Img()(x, y).v;
        // Unequal factors let a mix-up of components show. The fourth is 1, so after mode true it
        // holds the influence itself.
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
    EXPECT_TRUE(SameRows(pooled.first, inlined.first));
    EXPECT_TRUE(SameRows(pooled.second, inlined.second));
  }
}

// The four tables of a state.
bool SameTables(const DemodulationState& a, const DemodulationState& b) {
  // A static_cast cannot go down from a virtual base, hence dynamic_cast; on references it throws
  // std::bad_cast for a state of another type.
  const auto& x = dynamic_cast<const DemodulationState4DTable&>(a);
  const auto& y = dynamic_cast<const DemodulationState4DTable&>(b);
  for (int c = 0; c < 3; ++c) {
    if (!SameRows(x.ChannelGain(c), y.ChannelGain(c))) return false;
  }
  return SameRows(x.CombinedGain(), y.CombinedGain());
}

// The state's accumulation on the pool sums every cell in the order of the
// one-thread walk, for each kind of light field.
TEST(DemodulationConcurrentTest, StatesMadeOnPoolsEqualTheInlineOneBitForBit) {
  WhiteField s;
  Image<Color1<unsigned short>> codes(kWidth, kHeight);
  Image<Color4<float>> rgba(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float v = s.flat.signal(x, y).v;
      // The scale keeps codes in range: 0.5 becomes 20000, and signals up to about 1.63 still fit
      // in 16 bits.
      codes(x, y).v = static_cast<unsigned short>(40000.0f * v);
      rgba(x, y) = Color4<float>(v, 0.5f * v, 2.0f * v, 1.0f);
    }
  }
  const HexLightfield<Color1<float>> single(s.flat.metadata, s.flat.signal);
  const HexLightfield<Color1<unsigned short>> raw(s.flat.metadata, codes);
  const HexLightfield<Color4<float>> four(s.flat.metadata, rgba);
  const auto make = [&](int kind, ThreadPool* pool) {
    // A new algorithm for each state, so no mosaic recorded by an earlier creation can carry over.
    // The state owns its tables and outlives it.
    DemodulationAlgorithm4DDerived algorithm;
    if (kind == 0) return std::unique_ptr<DemodulationState>(algorithm.CreateDemodulateState(single, pool, s.never));
    if (kind == 1) return std::unique_ptr<DemodulationState>(algorithm.CreateDemodulateState(raw, pool, s.never));
    return std::unique_ptr<DemodulationState>(algorithm.CreateDemodulateState(four, pool, s.never));
  };
  // Kind 0 takes the bounded table computation, kinds 1 and 2 the unbounded one with its two
  // inputs.
  for (int kind = 0; kind < 3; ++kind) {
    const std::unique_ptr<DemodulationState> inlined = make(kind, nullptr);
    for (const int threads : {1, 2, 8}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << threads << " threads");
      StdThreadPool pool(threads);
      EXPECT_TRUE(SameTables(*make(kind, &pool), *inlined));
    }
  }
}

// Creating a state holds none of the caller's pool: it finishes while the
// pool's only other thread is taken by a task that waits for it, and when
// it runs as a task of a pool of one thread.
TEST(DemodulationConcurrentTest, CreatingAStateHoldsNoTaskOfThePool) {
  WhiteField s;
  const HexLightfield<Color1<float>> lf(s.flat.metadata, s.flat.signal);
  {
    StdThreadPool pool(2);
    std::mutex mutex;
    std::condition_variable wake;
    bool created = false;
    struct Blocker : Task {
      std::mutex& mutex;
      std::condition_variable& wake;
      bool& created;
      Blocker(std::mutex& m, std::condition_variable& w, bool& c) : mutex(m), wake(w), created(c) {}
      void Run(ThreadStatusBoolPtr&) override {
        std::unique_lock lock(mutex);
        // The predicate also covers a task that starts after the flag is set: it returns at once
        // instead of missing the notification.
        wake.wait(lock, [&] { return created; });
      }
    };
    // The blocker ends only after the creation below has returned, so a creation that waited for
    // all the pool's tasks would hang here.
    pool.AddTask(new Blocker(mutex, wake, created), 0);
    const std::unique_ptr<DemodulationState> state(s.algorithm.CreateDemodulateState(lf, &pool, s.never));
    {
      std::lock_guard lock(mutex);
      created = true;
    }
    wake.notify_all();
    // The blocker holds references to the mutex, the condition variable and the flag, which are
    // destroyed before the pool, so it must have finished by the end of this block.
    pool.WaitForAll();
    EXPECT_TRUE(SameTables(*state, *s.state));
  }
  {
    StdThreadPool pool(1);
    std::unique_ptr<DemodulationState> state;
    struct Create : Task {
      std::function<void()> work;
      explicit Create(std::function<void()> w) : work(std::move(w)) {}
      void Run(ThreadStatusBoolPtr&) override { work(); }
    };
    // The creation occupies the pool's one thread, so waiting there for another queued task would
    // never end.
    pool.AddTask(new Create([&] { state.reset(s.algorithm.CreateDemodulateState(lf, &pool, s.never)); }), 0);
    pool.WaitForAll();
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(SameTables(*state, *s.state));
  }
  // The caller's cancellation stops the shared work too.
  StdThreadPool pool(4);
  bool cancel = true;
  ThreadStatusBoolPtr cancelled(&cancel);
  // The caller owns the returned state; delete frees it should the expected exception not come.
  EXPECT_THROW(delete s.algorithm.CreateDemodulateState(lf, &pool, cancelled), CancelException);
}

// The float demodulation and the influence never poll the caller's status:
// only the pool's cancellation stops them.
TEST(DemodulationConcurrentTest, OnlyThePoolCancelsTheBandedSteps) {
  WhiteField s;
  const auto inlined = s.Run(nullptr, s.never);
  bool cancel = true;
  ThreadStatusBoolPtr cancelled(&cancel);
  const auto ignored = s.Run(nullptr, cancelled);
  EXPECT_TRUE(SameRows(ignored.first, inlined.first));
  EXPECT_TRUE(SameRows(ignored.second, inlined.second));
  StdThreadPool pool(4);
  // The pool itself is not cancelled yet, so the bands run to the end despite the caller's status.
  const auto pooled = s.Run(&pool, cancelled);
  EXPECT_TRUE(SameRows(pooled.second, inlined.second));

  // The cancellation lasts until Reset, so the three calls below all throw; their own status never
  // cancels, which leaves the pool as the cause.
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
  // After the reset the same empty call must return normally; an exception would fail the test.
  pool.Reset();
  s.algorithm.PerformInitialDemodulation(s.state.get(), empty, s.flat.metadata->GetRawInfo(), &pool, s.never);
}

}  // namespace
}  // namespace LFE
