/*
 * Checks the generator's sequence, per-thread state and range; each test seeds first, because the
 * state carries over on its thread.
 */
#include "lfe/foundation/random.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace LFE {
namespace {

TEST(RandomTest, SeedOneGivesTheClassicSequence) {
  SRand(1);
  // From seed 1: 214013 + 2531011 = 2745024, and 2745024 >> 16 = 41.
  const std::vector<int> want = {41, 18467, 6334, 26500, 19169};
  std::vector<int> got;
  for (std::size_t k = 0; k < want.size(); ++k) got.push_back(Rand());
  EXPECT_EQ(got, want);
}

TEST(RandomTest, EachThreadStartsAtSeedOneAndKeepsItsOwnSequence) {
  SRand(12345);
  const int mainFirst = Rand();
  int workerFirst = -1;
  std::thread worker([&] { workerFirst = Rand(); });
  worker.join();
  // The worker did not seed, so 12345 must not show here.
  EXPECT_EQ(workerFirst, 41);
  SRand(12345);
  EXPECT_EQ(Rand(), mainFirst);
}

TEST(RandomTest, DrawsStayInRange) {
  SRand(7);
  for (int k = 0; k < 100000; ++k) {
    const int r = Rand();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, kRandMax);
  }
}

}  // namespace
}  // namespace LFE
