/*
 * Runs a table of post filters over three small images and a two-plane depth map, with refocus
 * values and with view positions. The first test takes the result without a pool as the reference
 * and repeats the work on pools of several sizes. The second cancels partway: a pool wraps and
 * counts its tasks, and a status object watching that count makes the filter throw. Both tests
 * draw on the same factories and image helpers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lfe/filters/funhouse_post_filter.h"
#include "lfe/filters/glass_post_filter.h"
#include "lfe/filters/monochrome_post_filter.h"
#include "lfe/filters/outline_post_filter.h"
#include "lfe/filters/post_filter_test_support.h"
#include "lfe/filters/tile_post_filter.h"
#include "lfe/filters/uber_post_filter.h"
#include "lfe/foundation/std_thread_pool.h"

namespace LFE {
namespace {

using test::RandomRgb;

struct Filter {
  const char* name;
  // Shared rather than unique because the braced list in Filters() is copied into the vector.
  std::shared_ptr<IPostFilterFactory> factory;
};

// The names label failures, and the cancel test picks out "monochrome" by this exact string, so a
// new name must change in both places.
std::vector<Filter> Filters() {
  return {{"Mosaic", std::make_shared<RegularTilePostFilterFactory>(2)},
          {"Glass", std::make_shared<GlassPostFilterFactory>()},
          {"Carnival", std::make_shared<FunhousePostFilterFactory>()},
          {"Line Art", std::make_shared<OutlinePostFilterFactory>()},
          {"Crayon", std::make_shared<DesaturateOOFPostFilterFactory>()},
          {"Blur+", std::make_shared<BlurOOFPostFilterFactory>()},
          {"Pop", std::make_shared<PopPostFilterFactory>()},
          {"Film Noir", std::make_shared<FilmNoirPostFilterFactory>()},
          {"8-Track", std::make_shared<EightTrackPostFilterFactory>()},
          {"monochrome", std::make_shared<MonochromePostFilterFactory>()}};
}

// A near plane at lambda 0 on the left, a far one at 12 on the right.
Image<Color1<float>> TwoPlanes() {
  Image<Color1<float>> depth(12, 9);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 12; ++x) depth(x, y).v = x < 6 ? 0.0f : 12.0f;
  }
  return depth;
}

// The tests compare stacks from separate calls, so two calls must give equal pixels.
PostFilterImages Stack() { return {RandomRgb(48, 36, 1), RandomRgb(48, 36, 2), RandomRgb(48, 36, 3)}; }

bool SameStacks(const PostFilterImages& a, const PostFilterImages& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!test::SamePixels(*a[i], *b[i])) return false;
  }
  return true;
}

TEST(PostFiltersPoolTest, AnyNumberOfThreadsGivesTheInlineBytes) {
  ThreadStatusBoolPtr never(nullptr);
  const Image<Color1<float>> depth = TwoPlanes();
  for (const Filter& f : Filters()) {
    SCOPED_TRACE(f.name);
    // One instance serves the inline run and the pool runs, so state carried from call to call
    // would also show as a difference.
    const std::unique_ptr<IPostFilter> filter(f.factory->create());
    PostFilterImages refocusInline = Stack();
    std::vector<float> lambdasInline{-2.0f, 3.0f, 9.0f};
    (*filter)(depth, lambdasInline, refocusInline, never, nullptr);
    PostFilterImages viewsInline = Stack();
    std::vector<NormPoint2F> positions{NormPoint2F(0, 0), NormPoint2F(0.3f, -0.2f), NormPoint2F(-0.4f, 0.4f)};
    (*filter)(depth, positions, viewsInline, never, nullptr);
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      StdThreadPool pool(threads);
      PostFilterImages refocus = Stack();
      std::vector<float> lambdas{-2.0f, 3.0f, 9.0f};
      (*filter)(depth, lambdas, refocus, never, &pool);
      // Whatever a filter does to its list must come out the same with and without a pool.
      EXPECT_EQ(lambdas, lambdasInline);
      EXPECT_TRUE(SameStacks(refocus, refocusInline));
      PostFilterImages views = Stack();
      (*filter)(depth, positions, views, never, &pool);
      EXPECT_TRUE(SameStacks(views, viewsInline));
    }
  }
}

// A pool that counts the tasks it was given and those that have finished,
// running them on a StdThreadPool.
class CountingPool : public ThreadPool {
 public:
  explicit CountingPool(int threads) : pool(threads) {}
  void AddTask(Task* task, int priority) override {
    // Counted before the hand-over: a worker may finish the task at once, and `ended` must not run
    // ahead of `added`.
    ++added;
    pool.AddTask(new Counted(task, ended), priority);
  }
  void WaitForAll() override { pool.WaitForAll(); }

  std::atomic<int> added{0};
  std::atomic<int> ended{0};

 private:
  // Owns the wrapped task but only refers to the pool's counter, which must outlive it. The count
  // rises as Run is left, before the wrapped task is destroyed.
  class Counted : public Task {
   public:
    Counted(Task* task, std::atomic<int>& ended) : task(task), ended(ended) {}
    void Run(ThreadStatusBoolPtr& status) override {
      struct Count {  // a task that throws has ended too
        std::atomic<int>& ended;
        ~Count() { ++ended; }
      } count{ended};
      task->Run(status);
    }

   private:
    std::unique_ptr<Task> task;
    std::atomic<int>& ended;
  };
  // Declared last so that it is destroyed first, while the counters its tasks refer to still
  // exist.
  StdThreadPool pool;
};

// Cancels the caller's work once two tasks are queued.
class CancelAfterTwoTasks : public IThreadStatus {
 public:
  explicit CancelAfterTwoTasks(const CountingPool& pool) : pool(pool) {}
  void CheckCanceled() const override {
    if (pool.added >= 2) throw CancelException();
  }

 private:
  const CountingPool& pool;
};

TEST(PostFiltersPoolTest, CancelledStackReturnsOnlyAfterItsQueuedTasksEnded) {
  const Image<Color1<float>> depth = TwoPlanes();
  for (const Filter& f : Filters()) {
    if (std::string(f.name) == "monochrome") continue;  // queues nothing: it works on the calling thread
    SCOPED_TRACE(f.name);
    const std::unique_ptr<IPostFilter> filter(f.factory->create());
    for (bool refocus : {true, false}) {
      SCOPED_TRACE(refocus ? "refocus stack" : "perspective stack");
      CountingPool pool(2);
      CancelAfterTwoTasks status(pool);
      PostFilterImages images = Stack();
      std::vector<float> lambdas{-2.0f, 3.0f, 9.0f};
      std::vector<NormPoint2F> positions(3);
      EXPECT_THROW(refocus ? (*filter)(depth, lambdas, images, status, &pool)
                           : (*filter)(depth, positions, images, status, &pool),
                   CancelException);
      EXPECT_EQ(pool.added, 2);
      // Nothing here calls WaitForAll first, so a filter that let the exception out early could be
      // caught with a count below 2.
      EXPECT_EQ(pool.ended, 2);
    }
  }
}

}  // namespace
}  // namespace LFE
