/*
 * Checks that renders on a thread pool give exactly the pixels of renders without one. The tests
 * cover one renderer that is handed a pool, separate tile renderers that share one light field,
 * and repeated renders on threads that have already worked on other tiles. The comparisons are
 * exact, so neither the way the work is split nor the order in which tasks finish may change a
 * floating-point result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/image_set.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/refocus/refocus_simple.h"
#include "lfe/refocus/refocus_simple_multi_aperture.h"
#include "lfe/foundation/noise_profile_provider.h"
#include "lfe/refocus/refocus_test_support.h"

namespace LFE {
namespace {

TEST(RefocusConcurrentTest, PooledMultiApertureRendersEqualInlineOnes) {
  const std::unique_ptr<HexLightfield<Color4<float>>> lf =
      RefocusTest::PatternLightfield(RefocusTest::StandardPicture("pictures/tall16be"));
  std::vector<std::shared_ptr<IAperture>> views;
  for (int k = 0; k < 9; ++k) {
    // The nine views form a 3 x 3 grid of shifts of -0.25, 0 and 0.25. For k = 5 the shift is 0.25
    // * (2 - 1) = 0.25 across and 0.25 * (1 - 1) = 0 down.
    views.push_back(std::make_shared<ShiftedAperture>(CircularAperture(0.25f), 0.25f * (k % 3 - 1),
                                                      0.25f * (k / 3 - 1), RefocusTest::AllOnesAperture()));
  }
  const RefocusSimpleMultiAperture renderer(SizeI(60, 90), CircularAperture(1.0f), views, 1.5f, 0.0f,
                                            SubsamplingNone, 0.0f);
  ThreadStatusBoolPtr status(nullptr);
  ImageSet<Color4<float>> inline_(60, 90, 9), pooled(60, 90, 9);
  // A null pool makes the renderer work on the calling thread. The same renderer object then
  // serves the pooled run, so the pool is the only difference.
  renderer(*lf, inline_, NoNoiseProfiles(), nullptr, status);
  StdThreadPool pool(4);
  renderer(*lf, pooled, NoNoiseProfiles(), &pool, status);
  for (int k = 0; k < 9; ++k) {
    for (int y = 0; y < 90; ++y) {
      for (int x = 0; x < 60; ++x) {
        for (int c = 0; c < 4; ++c) ASSERT_EQ(inline_[k](x, y)[c], pooled[k](x, y)[c]) << k;
      }
    }
  }
}

// Tiles by separate renderers on a pool, sharing one light field, equal
// the same tiles rendered one after the other.
TEST(RefocusConcurrentTest, TilesOnAPoolShareOneLightfield) {
  const std::unique_ptr<HexLightfield<Color4<float>>> lf =
      RefocusTest::PatternLightfield(RefocusTest::StandardPicture("pictures/tall16be"));
  // The result is not used. The call is made before the tasks start, so anything it sets up on
  // first use is in place when the threads share the light field.
  lf->GetMetadata().GetRawInfo();
  const SizeI size(60, 90);
  // Each task has a renderer of its own and shares only the light field. It keeps references to
  // the light field and its output image, so both must outlive the task.
  struct Tile : Task {
    Tile(const HexLightfield<Color4<float>>& lf, const SizeI& size, int x, int y, Image<Color4<float>>& out)
        : renderer(size, CircularAperture(1.0f), 2.0f, 1.0f, SubsamplingNone, 0, 0, 0, 0), lf(lf), x(x), y(y),
          out(out) {}
    void Run(ThreadStatusBoolPtr& status) override { renderer(lf, x, y, out, NoNoiseProfiles(), status); }
    RefocusSimple renderer;
    const HexLightfield<Color4<float>>& lf;
    int x, y;
    Image<Color4<float>>& out;
  };
  std::vector<Image<Color4<float>>> pooled, inline_;
  // Both vectors reach their full size before a task is made, because a later emplace_back could
  // move the images away from the references the tasks hold.
  for (int k = 0; k < 6; ++k) {
    pooled.emplace_back(30, 30);
    inline_.emplace_back(30, 30);
  }
  StdThreadPool pool(4);
  // The test keeps no pointer to the task and leaves it to the pool. Tile k = 3 starts at (30 * 1,
  // 30 * 1) = (30, 30), and the six tiles cover 60 x 90.
  for (int k = 0; k < 6; ++k) pool.AddTask(new Tile(*lf, size, 30 * (k % 2), 30 * (k / 2), pooled[k]), 0);
  // The images may be read only after this returns, since the tasks write to them until then.
  pool.WaitForAll();
  ThreadStatusBoolPtr status(nullptr);
  for (int k = 0; k < 6; ++k) {
    Tile(*lf, size, 30 * (k % 2), 30 * (k / 2), inline_[k]).Run(status);
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 30; ++x) {
        for (int c = 0; c < 4; ++c) ASSERT_EQ(pooled[k](x, y)[c], inline_[k](x, y)[c]) << k;
      }
    }
  }
}

// Renders of one click after another on the same pool, whose threads take
// their work images and filter planes from blocks the tiles before left
// behind (holding those tiles' pixels, of other sizes), equal tiles rendered
// inline on fresh threads' memory, on 1, 2 and 8 threads.
TEST(RefocusConcurrentTest, RendersAgainOnAPoolEqualInlineOnes) {
  const std::unique_ptr<HexLightfield<Color4<float>>> lf =
      RefocusTest::PatternLightfield(RefocusTest::StandardPicture("pictures/tall16be"));
  lf->GetMetadata().GetRawInfo();
  const SizeI size(60, 90);
  // Tiles of three sizes: a column of 40 x 30 and one of 20 x 30.
  const RectangleI tiles[] = {{0, 0, 40, 30},  {40, 0, 20, 30},  {0, 30, 40, 30},
                              {40, 30, 20, 30}, {0, 60, 40, 30}, {40, 60, 20, 30}};
  const auto render = [&](const RectangleI& tile, Image<Color4<float>>& out, ThreadStatusBoolPtr& status) {
    // Built for each tile, so no renderer state is carried from one tile to the next.
    const RefocusSimple renderer(size, CircularAperture(1.0f), 2.0f, 1.0f, SubsamplingNone, 0, 0, 0, 0);
    renderer(*lf, tile.x, tile.y, out, NoNoiseProfiles(), status);
  };
  std::vector<Image<Color4<float>>> want;
  for (const RectangleI& tile : tiles) {
    want.emplace_back(tile.width, tile.height);
    // The thread is joined before the loop goes on, so `want` cannot grow while the thread writes
    // to its last image.
    std::thread([&] {
      ThreadStatusBoolPtr status(nullptr);
      render(tile, want.back(), status);
    }).join();
  }
  struct Tile : Task {
    explicit Tile(std::function<void(ThreadStatusBoolPtr&)> work) : work(std::move(work)) {}
    void Run(ThreadStatusBoolPtr& status) override { work(status); }
    std::function<void(ThreadStatusBoolPtr&)> work;
  };
  for (const int threads : {1, 2, 8}) {
    // One pool serves all three clicks, so the second and third run on threads that have already
    // rendered tiles.
    StdThreadPool pool(threads);
    for (int click = 0; click < 3; ++click) {
      std::vector<Image<Color4<float>>> got;
      for (const RectangleI& tile : tiles) got.emplace_back(tile.width, tile.height);
      // Each click's tiles in another order, so that threads meet other sizes.
      for (int k = 0; k < 6; ++k) {
        // Click 1 queues the tiles in the order 2, 3, 4, 5, 0, 1 and click 2 in the order 4, 5, 0,
        // 1, 2, 3.
        const int t = (k + 2 * click) % 6;
        // `t` is captured by value because it ends with this iteration. The rest is captured by
        // reference and stays alive until WaitForAll returns.
        pool.AddTask(new Tile([&, t](ThreadStatusBoolPtr& status) { render(tiles[t], got[t], status); }), 0);
      }
      pool.WaitForAll();
      for (int t = 0; t < 6; ++t) {
        for (int y = 0; y < tiles[t].height; ++y) {
          for (int x = 0; x < tiles[t].width; ++x) {
            for (int c = 0; c < 4; ++c) {
              ASSERT_EQ(got[t](x, y)[c], want[t](x, y)[c]) << threads << " threads, click " << click << ", tile " << t;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace LFE
