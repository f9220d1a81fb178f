/*
 * Checks that a completion port loses no packet and keeps each poster's order when four threads
 * post at once. The record's address tells which thread posted, and the key carries that thread's
 * running number.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/completion_port.h"

namespace {

TEST(CompletionPortConcurrentTest, PacketsPostedFromOtherThreadsAllArriveInTheirPostersOrder) {
  Platform::CompletionPort port;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<Platform::Overlapped> records(kThreads);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&port, &records, t] {
      for (int i = 0; i < kPerThread; ++i) port.Post(&records[t], static_cast<std::uintptr_t>(i), 0);
    });
  }
  std::vector<std::uintptr_t> next(kThreads, 0);
  for (int received = 0; received < kThreads * kPerThread; ++received) {
    const auto packet = port.Wait(std::chrono::seconds(30));
    ASSERT_TRUE(packet);
    const auto t = static_cast<std::size_t>(packet->overlapped - records.data());
    // An address before the array would turn into a huge unsigned index, so this one check covers
    // both ends.
    ASSERT_LT(t, records.size());
    EXPECT_EQ(packet->key, next[t]++);
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_FALSE(port.Wait(std::chrono::milliseconds(0)));
}

}  // namespace
