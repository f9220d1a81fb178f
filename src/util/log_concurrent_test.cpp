#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/log.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;

// Sends standard output to /dev/null while it lives: the log prints every line there.
class SilencedStandardOutput {
 public:
  SilencedStandardOutput() {
    std::fflush(stdout);
    m_saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~SilencedStandardOutput() {
    std::fflush(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
  }

 private:
  int m_saved;
};

TEST(LogConcurrencyTest, LinesOfManyThreadsStayWholeWhileTheFileChanges) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 10000;
  UtilTest::TempDir dir;
  const fs::path files[] = {dir.Path() / "a" / "log.txt", dir.Path() / "b" / "log.txt"};
  SetLogPath(files[0]);

  {
    SilencedStandardOutput silenced;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t, &running] {
        for (int i = 0; i < kLinesEach; ++i) LogPrintf(kLogInfo, "w", "c.cpp", 1, "%d %d", t, i);
        running.fetch_sub(1);
      });
    }
    // Moves the log back and forth while the writers run, so that they meet
    // replaced files and filters.
    std::thread mover([&] {
      for (int n = 1; running.load() > 0; ++n) SetLogPath(files[n % 2]);
    });
    for (std::thread& writer : writers) writer.join();
    mover.join();
  }

  std::set<std::pair<int, int>> seen;
  for (const fs::path& file : files) {
    if (!fs::exists(file)) continue;
    // Short lines: all of them fit below the rotation size, so none is moved aside.
    ASSERT_FALSE(fs::exists(file.parent_path() / "log.old.txt"));
    for (const std::string& text : UtilTest::SplitLines(UtilTest::ReadFile(file))) {
      const auto line = UtilTest::ParseLogLine(text);
      ASSERT_TRUE(line.has_value()) << text;
      ASSERT_EQ(line->module, "w");
      int thread = -1;
      int index = -1;
      ASSERT_EQ(std::sscanf(line->message.c_str(), "%d %d", &thread, &index), 2) << text;
      EXPECT_TRUE(seen.emplace(thread, index).second) << "twice: " << text;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLinesEach));
}

}  // namespace
