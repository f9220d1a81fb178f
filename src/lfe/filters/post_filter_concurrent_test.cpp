/*
 * Checks how the filters use a thread pool, in two ways. The first test takes the result computed
 * without a pool as the reference and requires the same bytes from pools of 1, 2 and 8 threads.
 * The second wraps a real pool in CountingPool, whose count of added tasks makes
 * CancelAfterTwoTasks throw on the calling thread. The filter may only let that exception out once
 * the tasks it queued have ended, because they work on data the caller owns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lfe/filters/post_filter_test_support.h"
#include "lfe/foundation/std_thread_pool.h"

namespace LFE {
namespace {

using Scene = test::TwoPlaneScene;

// Four images with lambdas on both planes and views around the centre.
struct Stacks {
  Scene scene;
  std::vector<float> lambdas{0.0f, 3.0f, 10.0f, -4.0f};
  std::vector<NormPoint2F> positions{{0.0f, 0.0f}, {0.4f, 0.1f}, {-0.3f, 0.3f}, {0.1f, -0.5f}};
  // Clones the scene's image once per lambda. The filters work in place, so the clones keep one
  // run from altering the input of the next.
  PostFilterImages Images() const {
    PostFilterImages images;
    for (std::size_t i = 0; i < lambdas.size(); ++i) images.emplace_back(scene.image.Clone());
    return images;
  }
};

// Byte equality leaves no tolerance, so a filter may not let the way work is split among threads
// affect its rounding or the order of its sums.
TEST(PostFilterPoolTest, AnyNumberOfThreadsGivesTheInlineBytes) {
  const Stacks stacks;
  ThreadStatusBoolPtr never(nullptr);
  for (const auto& [name, filter] : test::EveryPostFilter()) {
    SCOPED_TRACE(name);
    PostFilterImages refocusInline = stacks.Images();
    std::vector<float> lambdasInline = stacks.lambdas;
    (*filter)(stacks.scene.depth, lambdasInline, refocusInline, never, nullptr);
    PostFilterImages perspectiveInline = stacks.Images();
    std::vector<NormPoint2F> positionsInline = stacks.positions;
    (*filter)(stacks.scene.depth, positionsInline, perspectiveInline, never, nullptr);
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      StdThreadPool pool(threads);
      PostFilterImages refocus = stacks.Images();
      std::vector<float> lambdas = stacks.lambdas;
      (*filter)(stacks.scene.depth, lambdas, refocus, never, &pool);
      ASSERT_EQ(refocus.size(), refocusInline.size());
      // The filter may edit the lambda list, so the edited list must also match the one from the
      // run without a pool.
      EXPECT_EQ(lambdas, lambdasInline);
      for (std::size_t i = 0; i < refocus.size(); ++i) EXPECT_TRUE(test::SameBytes(*refocus[i], *refocusInline[i]));
      PostFilterImages perspective = stacks.Images();
      std::vector<NormPoint2F> positions = stacks.positions;
      (*filter)(stacks.scene.depth, positions, perspective, never, &pool);
      ASSERT_EQ(perspective.size(), perspectiveInline.size());
      for (std::size_t i = 0; i < perspective.size(); ++i) {
        EXPECT_TRUE(test::SameBytes(*perspective[i], *perspectiveInline[i]));
      }
    }
  }
}

// A pool over a StdThreadPool that counts the tasks it was given and the
// tasks that have ended, however they ended.
class CountingPool : public ThreadPool {
 public:
  explicit CountingPool(int threads) : inner(threads) {}
  void AddTask(Task* task, int priority) override {
    // Counted before the task is handed over, because a worker may finish it before inner.AddTask
    // returns; this way ended cannot get ahead of added.
    ++added;
    inner.AddTask(new Counted(task, ended), priority);
  }
  void WaitForAll() override { inner.WaitForAll(); }
  std::atomic<int> added{0};
  std::atomic<int> ended{0};

 private:
  class Counted : public Task {
   public:
    Counted(Task* task, std::atomic<int>& ended) : task(task), ended(ended) {}
    void Run(ThreadStatusBoolPtr& status) override {
      // The destructor does the counting, so a task that leaves Run by an exception is counted as
      // well as one that returns.
      struct Count {
        std::atomic<int>& ended;
        ~Count() { ++ended; }
      } count{ended};
      task->Run(status);
    }

   private:
    std::unique_ptr<Task> task;
    std::atomic<int>& ended;
  };
  // Declared after the counters, so it is destroyed before them; queued tasks hold a reference to
  // ended.
  StdThreadPool inner;
};

// Cancels the caller's polls once the pool holds two tasks.
class CancelAfterTwoTasks : public IThreadStatus {
 public:
  explicit CancelAfterTwoTasks(const CountingPool& pool) : pool(pool) {}
  // Reads the live counter at each poll: with 0 or 1 tasks added it returns, from the second on it
  // throws.
  void CheckCanceled() const override {
    if (pool.added >= 2) throw CancelException();
  }

 private:
  const CountingPool& pool;
};

TEST(PostFilterPoolTest, ACancelledStackReturnsAfterItsQueuedTasksEnded) {
  const Stacks stacks;
  for (const auto& [name, filter] : test::EveryPostFilter()) {
    if (name == "monochrome") continue;  // works on the calling thread only
    SCOPED_TRACE(name);
    for (bool refocus : {true, false}) {
      CountingPool pool(2);
      CancelAfterTwoTasks status(pool);
      PostFilterImages images = stacks.Images();
      std::vector<float> lambdas = stacks.lambdas;
      std::vector<NormPoint2F> positions = stacks.positions;
      try {
        if (refocus) {
          (*filter)(stacks.scene.depth, lambdas, images, status, &pool);
        } else {
          (*filter)(stacks.scene.depth, positions, images, status, &pool);
        }
        ADD_FAILURE() << "not cancelled";
      } catch (const CancelException&) {
      }
      // Exactly two means the filter polls between handing over tasks: a third one would show that
      // it went on queuing after the cancellation was due.
      EXPECT_EQ(pool.added, 2);
      // Read straight after the exception, with no WaitForAll here, so the waiting has to be done
      // by the filter itself.
      EXPECT_EQ(pool.ended, pool.added.load());
    }
  }
}

}  // namespace
}  // namespace LFE
