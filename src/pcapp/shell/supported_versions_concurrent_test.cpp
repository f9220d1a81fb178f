/*
 * Runs a replacing writer, a merging writer and two readers on one table and counts the answers
 * that no complete table could give. Both texts support 1.1.1 and mark 2.0.1 as current, so only
 * the answer for 1.1.2, its place in the list and the number of rows may vary.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pcapp/shell/supported_versions.h"
#include "util/log.h"

namespace {

// Two threads replace and merge the table while two check cameras and read
// it: every answer is one that some whole table gives, never a torn one.
TEST(SupportedVersionsConcurrentTest, UpdatesAndChecksRunAtOnce) {
  SetLogLevel(kLogError);
  SupportedVersions table("2.0.1");
  const QString a = R"({"desktop_versions":[{"version":"2.0.1","camera_versions":["1.1.1"],"current":true}]})";
  const QString b =
      R"({"desktop_versions":[{"version":"2.0.1","camera_versions":["1.1.1","1.1.2"],"current":true},)"
      R"({"version":"2.0.0","camera_versions":["1.1.1"],"current":true}]})";
  // Loaded before the threads start, since an empty table would answer 0 for 1.0.9 and be counted
  // as wrong.
  table.SetSupportedVersions(a, false, false);
  constexpr int kRounds = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) table.SetSupportedVersions(i % 2 ? a : b, false, false);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) table.SetSupportedVersions(b, true, false);
  });
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        const int known = table.CheckCameraVersion("1.1.1");
        const int newer = table.CheckCameraVersion("1.1.2");
        const int older = table.CheckCameraVersion("1.0.9");
        // Text `a` ends at 1.1.1, so 1.1.2 is newer and gives 1; text `b` lists 1.1.2 and gives 0.
        if (known != 0 || older != -1 || (newer != 0 && newer != 1)) ++wrong;
        if (!table.AppVersionSupported() || !table.HasVersionInformation()) ++wrong;
        const auto copy = table.Table();
        const auto app = copy.find("2.0.1");
        if (copy.size() < 1 || copy.size() > 2 || app == copy.end() || app->second.cameraVersions.empty()) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
