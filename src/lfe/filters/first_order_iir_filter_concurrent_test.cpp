#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "lfe/filters/first_order_iir_filter.h"
#include "lfe/filters/test_images.h"
#include "lfe/foundation/std_thread_pool.h"

namespace LFE {
namespace {

using test::SameBytes;

TEST(FirstOrderIirFilterPoolTest, AnyNumberOfThreadsGivesTheInlineBytes) {
  const FirstOrderIirFilterImage filter(0.7f, 2);
  // More than one band each way, and a last band cut short.
  const Image<Color4<float>> src = test::RandomImage<Color4<float>>(530, 300, 5);
  ThreadStatusBoolPtr never(nullptr);
  Image<Color1<float>> inline1(530, 300);
  filter(src, inline1, never);
  Image<Color4<float>> inline4 = test::RandomImage<Color4<float>>(530, 300, 6);
  filter(src, inline4, never);
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    StdThreadPool pool(threads);
    Image<Color1<float>> grey(530, 300);
    filter(src, grey, &pool, never);
    EXPECT_TRUE(SameBytes(grey, inline1));
    Image<Color4<float>> colour = test::RandomImage<Color4<float>>(530, 300, 6);
    filter(src, colour, &pool, never);
    EXPECT_TRUE(SameBytes(colour, inline4));
    std::unique_ptr<Image<Color4<float>>> inPlace(src.Clone());
    filter(*inPlace, *inPlace, &pool, never);
    Image<Color4<float>> inPlaceInline = *std::unique_ptr<Image<Color4<float>>>(src.Clone());
    filter(inPlaceInline, inPlaceInline, never);
    EXPECT_TRUE(SameBytes(*inPlace, inPlaceInline));
  }
}

// A pool that runs each task when it is added and records how often it
// polls its status, and how often the caller waits.
class RecordingPool : public ThreadPool {
 public:
  class CountingStatus : public ThreadStatusBoolPtr {
   public:
    CountingStatus() : ThreadStatusBoolPtr(nullptr) {}
    void CheckCanceled() const override { ++polls; }
    mutable int polls = 0;
  };
  void AddTask(Task* task, int) override {
    const std::unique_ptr<Task> owned(task);
    CountingStatus status;
    owned->Run(status);
    events.push_back(status.polls);
  }
  void WaitForAll() override { events.push_back(-1); }
  std::vector<int> events;  // polls per task in the order added; -1 per wait
};

TEST(FirstOrderIirFilterPoolTest, BandsOf256RowsThenBandsOf256Columns) {
  const FirstOrderIirFilterImage filter(0.3f, 2);
  const Image<Color1<float>> src = test::RandomImage<Color1<float>>(300, 600, 2);
  Image<Color1<float>> dst(300, 600);
  RecordingPool pool;
  ThreadStatusBoolPtr never(nullptr);
  filter(src, dst, &pool, never);
  // Rows 0-255, 256-511 and 512-599 poll once per row; columns 0-255 and
  // 256-299 once per row step down and up.
  const std::vector<int> want = {256, 256, 88, -1, 2 * 599, 2 * 599, -1};
  EXPECT_EQ(pool.events, want);
}

TEST(FirstOrderIirFilterPoolTest, CancellationArrivesThroughTheWait) {
  const FirstOrderIirFilterImage filter(0.3f, 2);
  const Image<Color1<float>> src = test::RandomImage<Color1<float>>(300, 600, 2);
  Image<Color1<float>> dst(300, 600);
  StdThreadPool pool(4);
  pool.Cancel();
  ThreadStatusBoolPtr never(nullptr);
  EXPECT_THROW(filter(src, dst, &pool, never), CancelException);
}

}  // namespace
}  // namespace LFE
