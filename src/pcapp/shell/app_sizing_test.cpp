#include "pcapp/shell/app_sizing.h"

#include <gtest/gtest.h>

namespace {

TEST(AppSizingTest, WorkersAndPoolFollowTheHardwareThreads) {
  struct Case {
    int hardwareThreads;
    int workers;
    int poolSize;
  };
  // With the engine's twelve lambdas the memory budget allows four jobs.
  const Case cases[] = {{1, 2, 2}, {2, 2, 2}, {3, 2, 2}, {4, 3, 3}, {5, 4, 4}, {8, 4, 7}, {16, 4, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hardwareThreads << " hardware threads");
    const ProcessingSizing sizing = ComputeProcessingSizing(c.hardwareThreads, 12);
    EXPECT_EQ(sizing.workers, c.workers);
    EXPECT_EQ(sizing.poolSize, c.poolSize);
    EXPECT_EQ(sizing.budget, 2759196672);
  }
}

TEST(AppSizingTest, TheClusterCountChangesOnlyTheWorkers) {
  struct Case {
    int clusters;
    int workers;
  };
  // 7 lambdas: (2759196672 - 1415706000) / 323955600 = 4, five candidates.
  // 86 lambdas overflow a 32-bit product (802483200 + 1350387600) and leave
  // one candidate; far more put the base above the budget, where division
  // toward zero still leaves one.
  const Case cases[] = {{0, 6}, {7, 5}, {12, 4}, {13, 4}, {40, 2}, {86, 2}, {100000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clusters << " lambdas");
    const ProcessingSizing sizing = ComputeProcessingSizing(16, c.clusters);
    EXPECT_EQ(sizing.workers, c.workers);
    EXPECT_EQ(sizing.poolSize, 15);
    EXPECT_EQ(sizing.budget, 2759196672);
  }
}

}  // namespace
