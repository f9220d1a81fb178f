/*
 * Has eight threads build a Configuration and compare it with the shared default set, twenty
 * rounds each, and expects every round to match.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lfe/foundation/configuration.h"

namespace LFE {
namespace {

// Algorithms on pool threads copy and read the default set without a lock.
TEST(ConfigurationConcurrencyTest, ThreadsCopyAndReadTheDefaultAtOnce) {
  constexpr int kThreads = 8;
  // Each thread writes only its own element and the vector keeps its size while they run, so the
  // counters need no lock.
  std::vector<int> equal(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&equal, t] {
      for (int i = 0; i < 20; ++i) {
        Configuration own;
        const ConfigurationParameters& defaults = Configuration::GetDefaultConfiguration();
        const bool same = own.GetConfiguration() == defaults && static_cast<const float&>(defaults.Saturation) == 1.3f;
        equal[t] += same ? 1 : 0;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(equal[t], 20) << "thread " << t;
}

}  // namespace
}  // namespace LFE
